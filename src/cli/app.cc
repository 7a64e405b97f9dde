#include "cli/app.h"

#include <cstdlib>
#include <utility>

#include "cli/inputs.h"
#include "kestrel/json.h"

namespace kestrel::cli {

Document parseFile(const std::string& path) { return DocumentOf(path, json::DecodeFile(path)); }

int RealMain(int argc, char** argv) {
  config cfg = readConfig(argc, argv);
  // Stream inputs (--stream) are not handled yet: both files are read as
  // whole documents.
  auto [lhs, rhs] = parseFiles(cfg.Files.LHS, cfg.Files.RHS);
  Compare(cfg, std::move(lhs), std::move(rhs));
}

}  // namespace kestrel::cli
