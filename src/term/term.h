// Terminal queries on file descriptors.
#ifndef KESTREL_TERM_TERM_H_
#define KESTREL_TERM_TERM_H_

namespace kestrel::term {

// Returns true iff `fd` refers to a terminal: the terminal-attributes query
// (TCGETS) on it succeeds.
bool IsTerminal(int fd);

// Returns the column count of the terminal on `fd` (TIOCGWINSZ), or 0 when
// the query fails.
int TerminalWidth(int fd);

// True when NO_COLOR is set to a non-empty value: the user wants no colour
// on any output.
bool NoColorRequested();

// True when CLICOLOR_FORCE or FORCE_COLOR is set to a non-empty value other
// than "0": the output is meant for a terminal (behind a pager, say) even
// when standard output is not one.
bool ColorForced();

// True when colour is off for the whole process, whatever a caller asks:
// NoColorRequested(); else false when ColorForced(); else when TERM is
// "dumb" or standard output (descriptor 1) is not a terminal.
bool ColorDisabled();

}  // namespace kestrel::term

#endif  // KESTREL_TERM_TERM_H_
