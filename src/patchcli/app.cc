/*
 * Parses the command line, then dispatches. RunDiff never returns, so RunApply is reached only for
 * kApply.
 */
#include "patchcli/app.h"

namespace kestrel::patchcli {

void RealMain(int argc, char** argv) {
  Invocation inv = ReadInvocation(argc, argv);
  if (inv.command == Command::kDiff) RunDiff(inv.diff);
  RunApply(inv.apply);
}

}  // namespace kestrel::patchcli
