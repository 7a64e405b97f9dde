#include "cli/fatal.h"

#include <unistd.h>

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
  term::WriteAll(2, "Error: out of memory\n");
  _exit(Code(Status::kFailure));
}

}  // namespace kestrel::cli
