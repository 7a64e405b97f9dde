#include "cli/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/status.h"
#include "term/writer.h"

namespace kestrel::cli {

void ExitWriteFailed(int error) {
  term::WriteAll(2, std::string("Error: cannot write output: ") + std::strerror(error) + "\n");
  std::exit(Code(Status::kFailure));
}

void ExitOutOfMemory() {
  // Threads decoding one file side by side may run out at once: the first
  // one says so and ends the process, the others wait for that.
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) {
    for (;;) ::pause();
  }
  term::WriteAll(2, "Error: out of memory\n");
  _exit(Code(Status::kFailure));
}

}  // namespace kestrel::cli
