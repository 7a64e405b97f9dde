// Glob patterns matched against whole texts, with no separator characters.
//
// Syntax:
//   *  **        any run of characters, the empty one included
//   ?            exactly one character
//   [abc] [!abc] one character in / not in the list
//   [a-z] [!a-z] one character inside / outside the range, both ends included
//   {p1,p2,...}  any one of the alternatives; alternatives may be empty and
//                may hold further groups; a group never closed runs to the
//                end of the pattern
//   \c           the character c itself; a trailing backslash is dropped
// Outside brackets and braces only ? * [ { and the backslash are special;
// inside braces , and } are too. In a bracket whose second character (after
// an optional !) is '-', the bracket is exactly one range "lo-hi]" with both
// ends taken literally; otherwise it is a list of one or more characters up
// to the next unescaped ']', in which the backslash escapes.
//
// Characters are Unicode code points decoded from UTF-8 and compared exactly.
// A pattern must be valid UTF-8 and must not hold U+FFFD. In a text, each
// byte that does not begin a valid UTF-8 sequence is one character U+FFFD:
// ?, * and brackets that admit U+FFFD match it, no literal does.
//
// Matching time is O(pattern length * text length) at worst; usual patterns
// (literals and stars) take time close to linear in the text. Match does not
// allocate.
#ifndef KESTREL_GLOB_GLOB_H_
#define KESTREL_GLOB_GLOB_H_

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kestrel::glob {

// A compiled pattern. A pattern with brace groups keeps scratch space for its
// matcher inside the object, so one Pattern must not be matched from two
// threads at once; copies are independent of each other.
class Pattern {
 public:
  // The empty pattern, which matches only the empty text.
  Pattern() = default;

  // Compiles `pattern`. Returns the compiled pattern and no error, or the
  // empty pattern and one of the errors "unexpected end of input", "expected
  // close range character", "could not parse range", "hi character 'H' should
  // be greater than lo 'L'" and "could not read rune".
  static std::pair<Pattern, Error> Compile(std::string_view pattern);

  // Returns true iff all of `text`, from its first to its last character,
  // matches the pattern. `text` may be any bytes.
  bool Match(std::string_view text) const;

 private:
  // One element that consumes characters.
  struct Atom {
    enum Kind : uint8_t { kLiteral, kAny, kRange, kList, kStar };
    Kind kind;
    bool negated;  // brackets only
    char32_t lo;   // literal: the character; range: lower end; list: begin in set_
    char32_t hi;   // range: upper end; list: end in set_
  };

  // A node of the automaton built for patterns with brace groups.
  struct State {
    enum Kind : uint8_t {
      kAtom,   // consumes one character matching atoms_[arg], then goes to next
      kStar,   // consumes any character and stays, or moves on to next for free
      kSplit,  // moves for free to every state in edges_[arg, arg + count)
      kNop,    // moves for free to next (removed from reachable paths)
      kMatch,  // accepts when the text is consumed
    };
    Kind kind;
    uint32_t arg = 0;
    uint32_t count = 0;
    uint32_t next = 0;
  };

  class Builder;

  bool MatchFlat(std::string_view text) const;
  bool MatchAutomaton(std::string_view text) const;
  bool Matches(const Atom& atom, char32_t c) const;
  // Adds the states reachable for free from `s` (s included) to `list`,
  // which holds `size` states; returns the new size.
  uint32_t AddClosure(uint32_t s, uint32_t* list, uint32_t size, uint32_t* mark,
                      uint32_t* stack) const;

  // Without brace groups: the pattern as a sequence of atoms, stars merged.
  // With brace groups: the atoms the automaton's states refer to.
  std::vector<Atom> atoms_;
  std::vector<char32_t> set_;  // the characters of list brackets, each sorted
  std::vector<State> states_;  // empty for patterns without brace groups
  std::vector<uint32_t> edges_;
  uint32_t start_ = 0;
  // Two state lists, the visit marks and the closure stack, each
  // states_.size() long, followed by the current mark generation.
  mutable std::vector<uint32_t> scratch_;
};

}  // namespace kestrel::glob

#endif  // KESTREL_GLOB_GLOB_H_
