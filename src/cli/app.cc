/*
 * Reads the configuration, then opens both inputs as streams or parses them as files, and hands
 * the pair to Compare, which ends the process.
 */
#include "cli/app.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "cli/inputs.h"
#include "cli/streams.h"

namespace kestrel::cli {

void RealMain(int argc, char** argv) {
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
    if (ParallelStreamsApply(cfg)) RunParallelStreams(cfg, lhs, rhs);
    // Compare does not return, so the file path below is skipped and its exit runs no destructors
    // for these locals.
    Compare(cfg, left, rhs.value, {rhs.fd, lhs.fd});
  }
  auto [lhs, rhs] = ParseFiles(cfg.Files.LHS, cfg.Files.RHS);
  Compare(cfg, std::move(lhs), std::move(rhs));
}

}  // namespace kestrel::cli
