// libFuzzer target for the glob compiler and matchers. The input is a
// pattern, a line feed and a text. Both matchers must agree, refuse the same
// patterns with the same message, and finish without memory errors.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "glob/glob.h"

using kestrel::glob::Pattern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;  // long inputs only slow the search down
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string_view pattern = input.substr(0, cut);
  std::string_view text = cut == std::string_view::npos ? "" : input.substr(cut + 1);

  auto [sequences, err] = Pattern::Compile(pattern);
  auto [automaton, err0] = Pattern::Compile(pattern, 0);
  if (err.Message() != err0.Message()) std::abort();
  if (err) return 0;
  bool match = sequences.Match(text);
  if (automaton.Match(text) != match) std::abort();
  // An unclosed group around a pattern without ',' and '}' changes nothing.
  if (pattern.find_first_of(",}") == std::string_view::npos) {
    auto [grouped, gerr] = Pattern::Compile("{" + std::string(pattern));
    if (gerr || grouped.Match(text) != match) std::abort();
  }
  return 0;
}
