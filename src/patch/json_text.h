// The pieces of JSON text that the writer and the messages of the patch
// layer share.
#ifndef KESTREL_PATCH_JSON_TEXT_H_
#define KESTREL_PATCH_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace kestrel::patch {

// Appends `s` as a JSON string with minimal escaping: '"', '\\', the short
// escapes \b \f \n \r \t, and the other control characters as \u00XX.
// Every other byte is copied as it is (decoded text is valid UTF-8).
void AppendJsonString(std::string_view s, std::string& out);

}  // namespace kestrel::patch

#endif  // KESTREL_PATCH_JSON_TEXT_H_
