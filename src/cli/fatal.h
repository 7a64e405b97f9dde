// Ends of the tool that can come from anywhere in it: a failed write of
// standard output, memory running out.
#ifndef KESTREL_CLI_FATAL_H_
#define KESTREL_CLI_FATAL_H_

namespace kestrel::cli {

// Writes "Error: cannot write output: " and the system's text for the errno
// value `error` to standard error and ends the process with status 5: output
// that did not arrive is never reported as success.
[[noreturn]] void ExitWriteFailed(int error);

// Writes "Error: out of memory" to standard error and ends the process with
// status 5 at once: nothing buffered is written any more, so a partial
// rendering is never completed, and nothing is freed (which could need
// memory of its own). Safe to call wherever an allocation failed, also on
// several threads at once: the message is written once.
[[noreturn]] void ExitOutOfMemory();

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_FATAL_H_
