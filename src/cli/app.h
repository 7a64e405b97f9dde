// The tool's program flow: read the configuration, decode both inputs,
// compare, and choose the exit status.
#ifndef KESTREL_CLI_APP_H_
#define KESTREL_CLI_APP_H_

#include <string>
#include <vector>

#include "cli/config.h"
#include "kestrel/builder.h"
#include "kestrel/output.h"

namespace kestrel::cli {

// Runs the tool on the argument vector and ends the process with one of the
// statuses of cli/status.h. REQUIRES: argc >= 1.
[[noreturn]] void RealMain(int argc, char** argv);

// Compares the two documents as `cfg` asks, writes the rendering or the
// report to standard output, and ends the process with the exit status:
// kIdentical, kFailure or kDiffer. (The documents and the tree are
// never freed one by one: they die with the process.)
[[noreturn]] void Compare(const config& cfg, Document lhs, Document rhs);

// The same for two values (streams, under --stream); `close_when_identical`
// are the file descriptors closed, in this order, before status 0.
[[noreturn]] void Compare(const config& cfg, const Value& lhs, const Value& rhs,
                          const std::vector<int>& close_when_identical);

// The rendering's and the report's layout as `cfg` asks for it.
diff::Output OutputOf(const config& cfg);

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_APP_H_
