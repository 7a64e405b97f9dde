/*
 * Converts between reference tokens and JSON Pointer text, writing "~" in a token as "~0" and "/"
 * as "~1".
 */
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/patch.h"
#include "patch/json_text.h"

namespace kestrel::patch {

void AppendPointerToken(std::string_view token, std::string& out) {
  out.push_back('/');
  size_t run = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    if (c != '~' && c != '/') continue;
    // `run` is where the uncopied bytes begin: for "a/b" this copies "a", then "~1" follows and
    // run becomes 2.
    out.append(token.substr(run, i - run));
    out.append(c == '~' ? "~0" : "~1");
    run = i + 1;
  }
  out.append(token.substr(run));
}

// Empty text gives no tokens, "/" gives one empty token, and "/a~1b/" gives "a/b" and an empty
// one. On failure the tokens are cleared.
Error ParsePointer(std::string_view text, std::vector<std::string>* tokens) {
  tokens->clear();
  if (text.empty()) return Error();
  auto fail = [&](std::string_view why) {
    tokens->clear();
    std::string m = "pointer ";
    AppendJsonString(text, m);
    m.append(why);
    return Error::New(std::move(m));
  };
  if (text[0] != '/') return fail(" does not start with \"/\"");
  std::string* token = &tokens->emplace_back();
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '/') {
      token = &tokens->emplace_back();
    } else if (c == '~') {
      // A "~" that ends the text reads as '\0' and is refused below.
      char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next != '0' && next != '1') return fail(" has a \"~\" not followed by \"0\" or \"1\"");
      token->push_back(next == '0' ? '~' : '/');
      ++i;
    } else {
      token->push_back(c);
    }
  }
  return Error();
}

}  // namespace kestrel::patch
