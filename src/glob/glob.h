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
// Matching time is O(pattern length * text length) at worst. Runs of
// literals between stars are found by a linear-time search, so patterns of
// literals and stars take time linear in the text; runs that hold ? or
// brackets are tried at each position. Match does not allocate.
#ifndef KESTREL_GLOB_GLOB_H_
#define KESTREL_GLOB_GLOB_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/error.h"

namespace kestrel::glob {

// A compiled pattern.
//
// A pattern whose brace groups expand to a few plain sequences (every pattern
// without groups is one) is matched sequence by sequence: a byte comparison
// of its leading and trailing literals, then a linear scan with stars for the
// rest. Other patterns are matched by simulating an automaton, which keeps
// its scratch space inside the object: such a Pattern must not be matched
// from two threads at once. Copies are independent of each other.
class Pattern {
 public:
  // Patterns that expand to at most this many sequences are matched as
  // sequences; larger ones by the automaton.
  static constexpr size_t kMaxSequences = 16;

  // The empty pattern, which matches only the empty text.
  Pattern();

  // Compiles `pattern`. Returns the compiled pattern and no error, or the
  // empty pattern and one of the errors "unexpected end of input", "expected
  // close range character", "could not parse range", "hi character 'H' should
  // be greater than lo 'L'" and "could not read rune".
  static std::pair<Pattern, Error> Compile(std::string_view pattern) {
    return Compile(pattern, kMaxSequences);
  }

  // The same, matching as sequences only up to `max_sequences` of them (0:
  // always the automaton). Every limit gives the same answers; tests and
  // benchmarks use it to pick a matcher.
  static std::pair<Pattern, Error> Compile(std::string_view pattern, size_t max_sequences);

  // Returns true iff all of `text`, from its first to its last character,
  // matches the pattern. `text` may be any bytes.
  bool Match(std::string_view text) const;

 private:
  // A set reads the compiled form of its patterns.
  friend class PatternSet;
  friend class SetMatcher;

  // One element that consumes characters.
  struct Atom {
    enum Kind : uint8_t { kLiteral, kAny, kRange, kList, kStar };
    Kind kind;
    bool negated;  // brackets only
    // literal: the character; range: lower end; list: begin in set_; star of
    // a sequence: begin in literals_ of the bytes of the run that follows
    char32_t lo;
    // range: upper end; list: end in set_; star of a sequence: the length of
    // those bytes, or kNotLiteral unless a run of literals and another star
    // follow
    char32_t hi;

    // True iff the atom consumes `c`; `set` holds the characters of lists.
    bool Accepts(char32_t c, const char32_t* set) const {
      switch (kind) {
        case kLiteral:
          return c == lo;
        case kAny:
        case kStar:
          return true;
        case kRange:
          return (lo <= c && c <= hi) != negated;
        case kList:
          return std::binary_search(set + lo, set + hi, c) != negated;
      }
      return false;
    }
  };
  static constexpr char32_t kNotLiteral = 0xFFFFFFFF;

  // One alternative of the pattern with no groups left: the text starts with
  // `prefix` bytes of literals_ (from literal_begin), ends with the `suffix`
  // bytes that follow them there, and matches atoms_[atoms_begin, atoms_end)
  // in between.
  struct Sequence {
    uint32_t literal_begin = 0;
    uint32_t prefix = 0;
    uint32_t suffix = 0;
    uint32_t atoms_begin = 0;
    uint32_t atoms_end = 0;
  };

  // A node of the automaton.
  struct State {
    enum Kind : uint8_t {
      kAtom,   // consumes one character matching atoms_[arg], then goes to next
      kStar,   // consumes any character and stays, or moves on to next for free
      kSplit,  // moves for free to every state in edges_[arg, arg + count)
      kNop,    // moves for free to next (bypassed once the automaton is built)
      kMatch,  // accepts when the text is consumed
    };
    Kind kind;
    uint32_t arg = 0;
    uint32_t count = 0;
    uint32_t next = 0;
  };

  class Builder;

  bool MatchSequence(const Sequence& seq, std::string_view text) const;
  bool MatchAtoms(const Atom* atoms, size_t n, std::string_view text) const;
  // Finds the first place at or after byte `t` where atoms[0, n) (no star)
  // match; on success sets `t` to its end.
  bool FindRun(const Atom* atoms, size_t n, std::string_view text, size_t& t) const;
  // Returns true iff atoms[0, n) (no star) match the end of the text and
  // start at or after byte `t`.
  bool MatchTail(const Atom* atoms, size_t n, std::string_view text, size_t t) const;
  bool MatchAutomaton(std::string_view text) const;
  // Adds the states reachable for free from `s` (s included) to `list`,
  // which holds `size` states; returns the new size.
  uint32_t AddClosure(uint32_t s, uint32_t* list, uint32_t size, uint32_t* mark,
                      uint32_t* stack) const;

  // The atoms of the sequences, or those the automaton's states refer to.
  std::vector<Atom> atoms_;
  std::vector<char32_t> set_;  // the characters of list brackets, each sorted
  std::string literals_;
  std::vector<Sequence> sequences_;  // empty when the automaton is used
  std::vector<State> states_;
  std::vector<uint32_t> edges_;
  uint32_t start_ = 0;
  // Two state lists, the visit marks and the closure stack, each
  // states_.size() long, followed by the current mark generation.
  mutable std::vector<uint32_t> scratch_;
};

}  // namespace kestrel::glob

#endif  // KESTREL_GLOB_GLOB_H_
