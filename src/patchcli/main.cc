#include <new>

#include "cli/fatal.h"
#include "patchcli/app.h"

int main(int argc, char** argv) {
  // Memory that runs out ends the program where the allocation fails,
  // without unwinding, as it ends kestrel.
  std::set_new_handler(kestrel::cli::ExitOutOfMemory);
  try {
    kestrel::patchcli::RealMain(argc, argv);
  } catch (const std::bad_alloc&) {
    kestrel::cli::ExitOutOfMemory();
  }
}
