// What the glob tests share: a naive reference matcher and a table of
// patterns and texts with the answers they must give.
#ifndef KESTREL_TESTS_GLOB_REFERENCE_H_
#define KESTREL_TESTS_GLOB_REFERENCE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace kestrel::glob {

// A deliberately naive matcher for valid patterns: a recursive parse into a
// tree and a backtracking match over it. Exponential, fine for tiny inputs;
// it shares nothing with the real matcher but the UTF-8 decoder.
class Reference {
 public:
  // p_ has to be decoded before ParseSeq reads it. At the top level ',' and '}' are plain
  // characters, so the parse runs to the end of p_.
  explicit Reference(std::string_view pattern) : p_(Decode(pattern)) {
    size_t i = 0;
    root_ = ParseSeq(i, false);
  }

  // The final continuation accepts only at the end of the text, which makes this a whole-text
  // match: "abc" on "abcd" arrives with j = 3 while the size is 4, and fails.
  bool Match(std::string_view text) const {
    std::u32string t = Decode(text);
    return MatchSeq(root_, 0, t, 0, [&](size_t j) { return j == t.size(); });
  }

 private:
  // One element of a sequence. lo is the character of a kLit or the low end of a kRange, set holds
  // the members of a kList, and negated matters for these two bracket kinds. A kAlt keeps one
  // sequence per alternative, possibly an empty one.
  struct Node {
    enum Kind { kLit, kAny, kStar, kRange, kList, kAlt } kind = kLit;
    bool negated = false;
    char32_t lo = 0, hi = 0;
    std::u32string set;
    std::vector<std::vector<Node>> alts;
  };

  // Gives one element per code point, so that matching can step by index and '?' takes a two-byte
  // character in one step. The loop relies on r.len being at least 1.
  static std::u32string Decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
      text::DecodedRune r = text::DecodeRune(s, i);
      out.push_back(r.rune);
      i += r.len;
    }
    return out;
  }

  // i is a cursor into p_ shared by all levels of the recursion. A call inside a group returns
  // with i on the ',' or '}' that stopped it, or at the end of p_, and leaves that character to
  // the caller. Brackets are taken to be closed, so the pattern must be a valid one.
  std::vector<Node> ParseSeq(size_t& i, bool in_group) {
    std::vector<Node> seq;
    while (i < p_.size()) {
      char32_t c = p_[i];
      if (in_group && (c == ',' || c == '}')) break;
      ++i;
      Node n;
      if (c == '\\') {
        // A trailing backslash adds no node, so "a\" parses as "a".
        if (i == p_.size()) break;
        n.lo = p_[i++];
      } else if (c == '*') {
        n.kind = Node::kStar;
      } else if (c == '?') {
        n.kind = Node::kAny;
      } else if (c == '[') {
        if (p_[i] == '!') {
          n.negated = true;
          ++i;
        }
        // A '-' in second place makes a range whatever stands before it, so "[\-a]" runs from the
        // backslash to 'a' and takes '^'. In "[ab-c]" it comes third and is an ordinary member of
        // a list.
        if (p_[i + 1] == '-') {
          n.kind = Node::kRange;
          n.lo = p_[i];
          n.hi = p_[i + 2];
          i += 4;
        } else {
          n.kind = Node::kList;
          while (p_[i] != ']') {
            // The character after a backslash is added untested, so "[\]]" holds ']' instead of
            // ending at it.
            if (p_[i] == '\\') ++i;
            n.set.push_back(p_[i++]);
          }
          ++i;
        }
      } else if (c == '{') {
        n.kind = Node::kAlt;
        // Each pass reads one alternative, even an empty one: "{a,}" gives "a" and an empty
        // sequence, "{}" a single empty sequence.
        for (;;) {
          n.alts.push_back(ParseSeq(i, true));
          // An open group ends with the pattern. This test must precede the read below, which
          // would push i past the end, where the equality no longer holds.
          if (i == p_.size()) break;
          if (p_[i++] == '}') break;
        }
      } else {
        n.lo = c;
      }
      seq.push_back(std::move(n));
    }
    return seq;
  }

  // Comparing with negated flips a bracket's result: for "[!a-z]" and 'q' it is true != true,
  // hence no match. Stars and groups are handled in MatchSeq before it calls this.
  static bool One(const Node& n, char32_t c) {
    switch (n.kind) {
      case Node::kLit:
        return c == n.lo;
      case Node::kAny:
        return true;
      case Node::kRange:
        return (n.lo <= c && c <= n.hi) != n.negated;
      case Node::kList:
        return (n.set.find(c) != std::u32string::npos) != n.negated;
      default:
        return false;
    }
  }

  // Matches seq from element k against t from position i, then hands the position reached to rest.
  // When rest returns false, the search goes back to the next choice of a star or group, so the
  // result is true if some way of splitting the text works.
  static bool MatchSeq(const std::vector<Node>& seq, size_t k, const std::u32string& t, size_t i,
                       const std::function<bool(size_t)>& rest) {
    if (k == seq.size()) return rest(i);
    const Node& n = seq[k];
    if (n.kind == Node::kStar) {
      // The star first takes nothing and may take everything left, hence j <= t.size(). For "*aab"
      // on "aaab", j = 0 fails at the third character and j = 1 succeeds.
      for (size_t j = i; j <= t.size(); ++j) {
        if (MatchSeq(seq, k + 1, t, j, rest)) return true;
      }
      return false;
    }
    if (n.kind == Node::kAlt) {
      for (const auto& alt : n.alts) {
        // The elements after the group become the continuation, so a later failure can still try
        // another alternative. With "{a,ab}c" on "abc", "a" leaves 'c' facing 'b' and fails; "ab"
        // goes on from position 2 and matches.
        if (MatchSeq(alt, 0, t, i, [&](size_t j) { return MatchSeq(seq, k + 1, t, j, rest); })) {
          return true;
        }
      }
      return false;
    }
    // The bounds test comes first, so '?' fails on an empty text without reading a character.
    return i < t.size() && One(n, t[i]) && MatchSeq(seq, k + 1, t, i + 1, rest);
  }

  std::u32string p_;
  std::vector<Node> root_;
};

struct MatchCase {
  std::string_view pattern;
  std::string_view text;
  bool match;
};

// Patterns here must be valid, since Reference reports no errors. A literal such as "a\xff" is
// split from the "b" after it because a hex escape takes in all hex digits that follow, and 'b' is
// one.
inline constexpr MatchCase kMatchCases[] = {
    // Literals, whole-text matching, case.
    {"", "", true},
    {"", "a", false},
    {"abc", "abc", true},
    {"abc", "ab", false},
    {"abc", "abcd", false},
    {"abc", "xabc", false},
    {"abc", "Abc", false},
    {"]}),!-", "]}),!-", true},
    {"a,b}", "a,b}", true},
    // Stars; no separators, so a star crosses dots, brackets and quotes.
    {"*", "", true},
    {"*", ".a[].\"b.c\"", true},
    {"**", "xyz", true},
    {"a**b", "ab", true},
    {"a***b", "axyb", true},
    {"a*", "a", true},
    {"a*", "abc", true},
    {"a*", "ba", false},
    {"*c", "abc", true},
    {"*c", "abd", false},
    {"a*c", "ac", true},
    {"a*c", "abbbc", true},
    {"a*c", "abcb", false},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "acb", false},
    {"*a*a*b", "aab", true},
    {"*a*a*b", "ab", false},
    {"*ab*ab", "abab", true},
    {"*aab", "aaab", true},
    {"*.id", ".users[].id", true},
    {"*.id", ".id", true},
    {"*.id", ".idx", false},
    {".meta*", ".meta", true},
    {".meta*", ".metadata.x", true},
    {".meta*", ".met", false},
    // Question marks.
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"??", "ab", true},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"*?", "", false},
    {"*?", "a", true},
    {"?*?", "ab", true},
    // Lists and ranges.
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[abc]", "", false},
    {"[abc]", "ab", false},
    {"[cba]x", "ax", true},
    {"[!abc]", "d", true},
    {"[!abc]", "a", false},
    {"[!abc]", "", false},
    {"[a-z]", "a", true},
    {"[a-z]", "m", true},
    {"[a-z]", "z", true},
    {"[a-z]", "A", false},
    {"[a-z]", "", false},
    {"[!a-z]", "A", true},
    {"[!a-z]", "q", false},
    {"[a-a]", "a", true},
    {"[a-a]", "b", false},
    {"[a-z]x[0-9]", "bx7", true},
    {"[-a]", "-", true},
    {"[ab-]", "-", true},
    {"[ab-c]", "b", true},
    {"[ab-c]", "-", true},
    {"[ab-c]", "c", true},
    {"[ab-c]", "B", false},
    {"[!!]", "!", false},
    {"[!!]", "a", true},
    {"[a!]", "!", true},
    {"[*?{,}]", "*", true},
    {"[*?{,}]", "}", true},
    {"[*?{,}]", "x", false},
    // Escapes in a list; range ends are taken literally.
    {"[\\]]", "]", true},
    {"[\\]a]", "a", true},
    {"[\\\\]", "\\", true},
    {"[\\a]", "a", true},
    {"[\\a]", "\\", false},
    {"[]-a]", "_", true},
    {"[]-a]", "]", true},
    {"[\\-a]", "^", true},
    {"[\\-a]", "-", false},
    {"[---]", "-", true},
    // Escapes outside brackets; a trailing backslash is dropped.
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"\\?", "?", true},
    {"\\?", "a", false},
    {"\\[a]", "[a]", true},
    {"\\{a,b}", "{a,b}", true},
    {"\\\\", "\\", true},
    {"\\a", "a", true},
    {"a\\", "a", true},
    {"a\\", "a\\", false},
    {"\\", "", true},
    // Brace groups.
    {"{a,b}", "a", true},
    {"{a,b}", "b", true},
    {"{a,b}", "c", false},
    {"{a,b}", "ab", false},
    {"{.a,.b}", ".b", true},
    {"x{a,b}y", "xby", true},
    {"x{a,b}y", "xy", false},
    {"{,a}", "", true},
    {"{,a}", "a", true},
    {"{a,}", "", true},
    {"{,}", "", true},
    {"{}", "", true},
    {"{}x", "x", true},
    {"{{{}}}", "", true},
    {"{a,{b,c}}", "c", true},
    {"{a,{b,{c,d}e}}", "de", true},
    {"{a,{b,{c,d}e}}", "d", false},
    {"{a,b}{c,d}", "bd", true},
    {"{a,b}{c,d}", "bb", false},
    {"{a*,*b}", "xb", true},
    {"{a*,*b}", "ax", true},
    {"{a*,*b}", "xa", false},
    {"{*,a}*", "abc", true},
    {"{*}", "", true},
    {"{?,??}", "ab", true},
    {"{?,??}", "abc", false},
    {"{[a-c],x}y", "by", true},
    {"{[!a],b}", "b", true},
    {"{[,}]x,y}", ",x", true},
    {"{[,}]x,y}", "}x", true},
    {"{[,}]x,y}", "y", true},
    {"{a\\,b}", "a,b", true},
    {"{a\\}b}", "a}b", true},
    {"{a,b}}", "a}", true},
    {"{a,b},{c}", "a,c", true},
    {"{a,b", "a", true},
    {"{a,b", "b", true},
    {"{a,b", "a,b", false},
    {"x{a,{b,c", "xc", true},
    {"{a\\", "a", true},
    // Code points, not bytes.
    {"?", "\xc3\xa9", true},
    {"??", "\xc3\xa9", false},
    {"[\xce\xb1-\xcf\x89]", "\xce\xbb", true},
    {"[\xce\xb1-\xcf\x89]", "a", false},
    {"[!\xce\xb1-\xcf\x89]", "a", true},
    {"[!\xce\xb1-\xcf\x89]", "\xcf\x89", false},
    {"[\xce\xb1\xce\xb2]", "\xce\xb2", true},
    {"[\xce\xb1\xce\xb2]", "\xce\xb3", false},
    {"*\xc3\x9f", "stra\xc3\x9f", true},
    {"\xe6\x97\xa5?\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", true},
    {"\\\xe6\x97\xa5", "\xe6\x97\xa5", true},
    {"?", "\xf0\x9f\x98\x80", true},
    {"[\xf0\x9f\x98\x80-\xf0\x9f\x98\x82]", "\xf0\x9f\x98\x81", true},
    {"{\xce\xb1,\xce\xb2}", "\xce\xb2", true},
    // A star gives up whole characters, never part of one.
    {"*[!\xc3\xa9]", "\xc3\xa9", false},
    {"*[!\xc3\xa9]x", "\xc3\xa9x", false},
    {"*[!\xc3\xa9]x", "a\xc3\xa9x", false},
    // Invalid UTF-8 in the text: each bad byte is one character U+FFFD.
    {"?", "\xff", true},
    {"*",
     "a\xff"
     "b",
     true},
    {"a?b",
     "a\xff"
     "b",
     true},
    {"?", "\xe2\x82", false},
    {"??", "\xe2\x82", true},
    {"???", "\xed\xa0\x80", true},
    {"[!a]", "\xff", true},
    {"[a-z]", "\xff", false},
    {"a", "\xff", false},
    {"?", "\xef\xbf\xbd", true},
    {"*\xc3\xa9", "\xff\xc3\xa9", true},
    {"{?,a}", "\xff", true},
    // Paths as the tool matches them, indices stripped.
    {".users\\[].id", ".users[].id", true},
    {".users\\[].id", ".users.id", false},
    {".list[0]", ".list0", true},
    {".list[0]", ".list[]", false},
    {"*", "", true},
};

}  // namespace kestrel::glob

#endif  // KESTREL_TESTS_GLOB_REFERENCE_H_
