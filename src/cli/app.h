// The tool's program flow: read the configuration, decode both inputs,
// compare, and choose the exit status.
#ifndef KESTREL_CLI_APP_H_
#define KESTREL_CLI_APP_H_

#include <string>
#include <vector>

#include "cli/config.h"
#include "kestrel/builder.h"

namespace kestrel::cli {

// Runs the tool on the argument vector and returns its exit status. Some
// outcomes (help, version, argument errors, unreadable or unparseable
// files) end the process from inside instead. REQUIRES: argc >= 1.
int RealMain(int argc, char** argv);

// Compares the two documents as `cfg` asks, writes the rendering or the
// report to standard output, and ends the process with the exit status:
// 0 identical, 5 failure, 6 different. (The documents and the tree are
// never freed one by one: they die with the process.)
[[noreturn]] void Compare(const config& cfg, Document lhs, Document rhs);

// The same for two values (streams, under --stream); `close_when_identical`
// are the file descriptors closed, in this order, before status 0.
[[noreturn]] void Compare(const config& cfg, const Value& lhs, const Value& rhs,
                          const std::vector<int>& close_when_identical);

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_APP_H_
