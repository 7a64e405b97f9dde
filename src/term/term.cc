/*
 * Answers terminal and colour questions from ioctl results and environment variables, which are
 * read afresh on every call.
 */
#include "term/term.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cstdlib>
#include <string_view>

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

namespace {

// The value of the environment variable `name`, empty when it is unset.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// Any other text counts, so "false" forces colour just as "1" does.
bool Forces(std::string_view value) { return !value.empty() && value != "0"; }

}  // namespace

bool NoColorRequested() { return !Env("NO_COLOR").empty(); }

bool ColorForced() { return Forces(Env("CLICOLOR_FORCE")) || Forces(Env("FORCE_COLOR")); }

bool ColorDisabled() {
  if (NoColorRequested()) return true;
  // Asked before TERM and the terminal test, so FORCE_COLOR=1 keeps colour through a pipe, while
  // NO_COLOR=1 still wins.
  if (ColorForced()) return false;
  return Env("TERM") == "dumb" || !IsTerminal(1);
}

}  // namespace kestrel::term
