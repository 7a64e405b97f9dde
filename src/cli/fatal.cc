#include "cli/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "term/writer.h"

namespace kestrel::cli {

void ExitWriteFailed(int error) {
  term::WriteAll(2, std::string("Error: cannot write output: ") + std::strerror(error) + "\n");
  std::exit(5);
}

void ExitOutOfMemory() {
  term::WriteAll(2, "Error: out of memory\n");
  _exit(5);
}

}  // namespace kestrel::cli
