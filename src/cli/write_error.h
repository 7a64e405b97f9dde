// The tool's answer to a failed write of standard output.
#ifndef KESTREL_CLI_WRITE_ERROR_H_
#define KESTREL_CLI_WRITE_ERROR_H_

namespace kestrel::cli {

// Writes "Error: cannot write output: " and the system's text for the errno
// value `error` to standard error and ends the process with status 5: output
// that did not arrive is never reported as success.
[[noreturn]] void ExitWriteFailed(int error);

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_WRITE_ERROR_H_
