// kestrel-patch's program flow: read the command line, run the command,
// and end the process with its status.
#ifndef KESTREL_PATCHCLI_APP_H_
#define KESTREL_PATCHCLI_APP_H_

#include <string_view>

#include "kestrel/differ.h"
#include "patchcli/config.h"
#include "term/writer.h"

namespace kestrel::patchcli {

// Hands the pieces of a text to a file descriptor as they are made.
class FdSink : public diff::Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(std::string_view data) override { return term::WriteAll(fd_, data); }

 private:
  int fd_;
};

// Runs the program on the argument vector and ends the process with one of
// the statuses of cli/status.h. REQUIRES: argc >= 1.
[[noreturn]] void RealMain(int argc, char** argv);

// Prints the patch that turns cfg.Left into cfg.Right and ends the process:
// status 0 when they are identical (after pruning), 6 when they differ, 5
// when no merge patch expresses the change or the comparison fails, and the
// statuses of cli::ParseFiles for the inputs.
[[noreturn]] void RunDiff(const DiffConfig& cfg);

// Applies cfg.Patch to cfg.Document and writes the result to standard
// output, or in place of the document. Ends the process: status 0 when the
// patch applied, 4 when the patch is not a patch document, 5 when an
// operation does not apply or the result cannot be written, and the
// statuses of cli::ParseFiles for the inputs.
[[noreturn]] void RunApply(const ApplyConfig& cfg);

}  // namespace kestrel::patchcli

#endif  // KESTREL_PATCHCLI_APP_H_
