/*
 * Checks that EscapeControls rewrites control characters in place as visible escapes, and leaves
 * tab, line feed and other text alone. Each table row is run in both the plain and the JSON style,
 * on separate copies because the call changes its argument. A second test covers the start offset.
 */
#include "text/controls.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::text {
namespace {

TEST(EscapeControlsTest, EveryControlAndItsNeighbours) {
  struct Case {
    std::string in;
    // The styles differ only below U+0080, where plain has two hex digits and JSON four.
    std::string plain;
    std::string json;
  } cases[] = {
      {"", "", ""},
      {"plain text, é and 😀", "plain text, é and 😀", "plain text, é and 😀"},
      {"\t\n", "\t\n", "\t\n"},
      {std::string("\0\x01\x08\x0b\x0c\r\x1b\x1f", 8), "\\x00\\x01\\x08\\x0b\\x0c\\x0d\\x1b\\x1f",
       "\\u0000\\u0001\\u0008\\u000b\\u000c\\u000d\\u001b\\u001f"},
      {"~\x7f ", "~\\x7f ", "~\\u007f "},
      {"\u0080\u009b\u009f\u00a0", "\\u0080\\u009b\\u009f\u00a0", "\\u0080\\u009b\\u009f\u00a0"},
      {"\u2029\u202a\u202e\u202f", "\u2029\\u202a\\u202e\u202f", "\u2029\\u202a\\u202e\u202f"},
      {"\u2065\u2066\u2069\u206a", "\u2065\\u2066\\u2069\u206a", "\u2065\\u2066\\u2069\u206a"},
      // An OSC sequence that would set the window title.
      {"a\x1b]0;pwned\x07z", "a\\x1b]0;pwned\\x07z", "a\\u001b]0;pwned\\u0007z"},
      // Bytes that are no valid encoding of a control stay as they are.
      {"\x9b\xc2\xe2\x80", "\x9b\xc2\xe2\x80", "\x9b\xc2\xe2\x80"},
  };
  for (const Case& c : cases) {
    std::string plain = c.in, json = c.in;
    EscapeControls(plain, 0, ControlEscapes::kPlain);
    EscapeControls(json, 0, ControlEscapes::kJson);
    EXPECT_EQ(plain, c.plain) << c.in;
    EXPECT_EQ(json, c.json) << c.in;
  }
}

TEST(EscapeControlsTest, OnlyFromTheGivenByteOn) {
  std::string s = "\x1b[31m\x1b";
  // The first escape sequence fills bytes 0 to 4, so byte 5 is the second ESC, the only one
  // rewritten.
  EscapeControls(s, 5, ControlEscapes::kPlain);
  EXPECT_EQ(s, "\x1b[31m\\x1b");
}

}  // namespace
}  // namespace kestrel::text
