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

}  // namespace kestrel::term

#endif  // KESTREL_TERM_TERM_H_
