#include "term/term.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace kestrel::term {

bool IsTerminal(int fd) {
  struct termios attributes;
  return ioctl(fd, TCGETS, &attributes) == 0;
}

int TerminalWidth(int fd) {
  struct winsize size;
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kestrel::term
