#include "cli/app.h"

#include <cstdlib>
#include <utility>

#include "kestrel/json.h"
#include "term/writer.h"

namespace kestrel::cli {

Document parseFile(const std::string& path) {
  json::FileResult result = json::DecodeFile(path);
  if (result.read_failed) {
    term::Writer err(2);
    err.Write("Error: cannot read " + path + "\n");
    err.Flush();
    std::exit(3);
  }
  if (result.error) {
    term::Writer err(2);
    err.Write("Error: cannot parse " + path + ": " + result.error.Message() + "\n");
    err.Flush();
    std::exit(4);
  }
  return std::move(result.doc);
}

int RealMain(int argc, char** argv) {
  config cfg = readConfig(argc, argv);
  // Stream inputs (--stream) are not handled yet: both files are read as
  // whole documents.
  Document lhs = parseFile(cfg.Files.LHS);
  Document rhs = parseFile(cfg.Files.RHS);
  Compare(cfg, std::move(lhs), std::move(rhs));
}

}  // namespace kestrel::cli
