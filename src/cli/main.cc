#include <new>

#include "cli/app.h"
#include "cli/fatal.h"

int main(int argc, char** argv) {
  // Memory that runs out ends the tool where the allocation fails, without
  // unwinding: freeing a large tree could itself need memory.
  std::set_new_handler(kestrel::cli::ExitOutOfMemory);
  try {
    kestrel::cli::RealMain(argc, argv);
  } catch (const std::bad_alloc&) {
    // Thrown without asking the handler (by a library, say).
    kestrel::cli::ExitOutOfMemory();
  }
}
