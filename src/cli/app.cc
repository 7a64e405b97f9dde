#include "cli/app.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "cli/streams.h"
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
  if (cfg.Stream) {
    // Both files stay open until the end; the right one is closed first.
    StreamFile lhs = parseStream(cfg.Files.LHS, cfg.StreamLines);
    StreamFile rhs = parseStream(cfg.Files.RHS, cfg.StreamLines);
    Value left = lhs.value;
    std::unique_ptr<singleValueStream> validate;
    if (cfg.StreamValidate) {
      validate = std::make_unique<singleValueStream>(*lhs.stream, *rhs.more);
      left = validate->AsValue();
    }
    Compare(cfg, left, rhs.value, {rhs.fd, lhs.fd});
  }
  Document lhs = parseFile(cfg.Files.LHS);
  Document rhs = parseFile(cfg.Files.RHS);
  Compare(cfg, std::move(lhs), std::move(rhs));
}

}  // namespace kestrel::cli
