// libFuzzer target for the glob compiler and matchers. The input is a
// pattern, a line feed and a text. Both single-pattern matchers must agree,
// refuse the same patterns with the same message, and finish without memory
// errors. The set matcher must agree with them: on the whole text, on the
// text pushed in pieces cut before each '.' and '[' (as paths come) with
// every prefix checked, and on the text pushed a byte at a time with a
// budget small enough to drop its states every few steps; what it tells of
// the texts that extend a prefix by a head holds for the rest of the text. The tab-separated
// parts of the pattern line, as a set, must match where any part does.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "glob/glob.h"
#include "glob/set.h"

using kestrel::glob::Pattern;
using kestrel::glob::PatternSet;
using kestrel::glob::SetMatcher;

namespace {

void CheckSet(const Pattern& single, const PatternSet& set, std::string_view text) {
  SetMatcher whole(set);
  if (whole.Match(text) != single.Match(text)) std::abort();

  SetMatcher pieces(set);
  size_t begin = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.' && text[i] != '[') continue;
    pieces.Push(text.substr(begin, i - begin));
    begin = i;
    if (pieces.Matches() != single.Match(text.substr(0, i))) std::abort();
  }

  // What TailAfter tells of the text after each of those prefixes and a
  // head of a few bytes holds for the rest of the text as the tail.
  SetMatcher tails(set, 512);
  begin = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.' && text[i] != '[') continue;
    tails.Push(text.substr(begin, i - begin));
    begin = i;
    for (size_t h = 0; h <= 3 && i + h <= text.size(); ++h) {
      const std::string_view tail = text.substr(i + h);
      bool suffix = false;
      for (const std::string& s : tails.Suffixes()) suffix = suffix || tail.ends_with(s);
      const bool match = single.Match(text);
      switch (tails.TailAfter(text.substr(i, h))) {
        case SetMatcher::Tail::kNone:
          if (match) std::abort();
          break;
        case SetMatcher::Tail::kAll:
          if (!match) std::abort();
          break;
        case SetMatcher::Tail::kSuffixes:
          if (match != suffix) std::abort();
          break;
        case SetMatcher::Tail::kUnknown:
          break;
      }
    }
  }

  SetMatcher bytes(set, 512);
  for (char b : text) bytes.Push(std::string_view(&b, 1));
  if (bytes.Matches() != single.Match(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;  // long inputs only slow the search down
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string_view pattern = input.substr(0, cut);
  std::string_view text = cut == std::string_view::npos ? "" : input.substr(cut + 1);

  auto [sequences, err] = Pattern::Compile(pattern);
  auto [automaton, err0] = Pattern::Compile(pattern, 0);
  if (err.Message() != err0.Message()) std::abort();
  if (!err) {
    bool match = sequences.Match(text);
    if (automaton.Match(text) != match) std::abort();
    // An unclosed group around a pattern without ',' and '}' changes nothing.
    if (pattern.find_first_of(",}") == std::string_view::npos) {
      auto [grouped, gerr] = Pattern::Compile("{" + std::string(pattern));
      if (gerr || grouped.Match(text) != match) std::abort();
    }
    PatternSet set;
    if (set.Add(pattern)) std::abort();
    CheckSet(sequences, set, text);
    PatternSet automata;
    automata.Add(automaton);
    CheckSet(sequences, automata, text);
  }

  if (pattern.find('\t') == std::string_view::npos) return 0;
  PatternSet set;
  std::vector<Pattern> parts;
  for (size_t begin = 0; begin <= pattern.size();) {
    size_t end = std::min(pattern.find('\t', begin), pattern.size());
    auto [part, perr] = Pattern::Compile(pattern.substr(begin, end - begin));
    if (!perr) {
      set.Add(part);
      parts.push_back(std::move(part));
    }
    begin = end + 1;
  }
  bool any = false;
  for (const Pattern& p : parts) any = any || p.Match(text);
  if (SetMatcher(set).Match(text) != any) std::abort();
  SetMatcher pieces(set);
  size_t begin = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.' && text[i] != '[') continue;
    pieces.Push(text.substr(begin, i - begin));
    begin = i;
  }
  if (pieces.Matches() != any) std::abort();
  return 0;
}
