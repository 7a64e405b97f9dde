// The JSON form of a text, as the JSON form of values writes strings and
// member names.
#ifndef KESTREL_FORMAT_JSON_STRING_H_
#define KESTREL_FORMAT_JSON_STRING_H_

#include <string>
#include <string_view>

namespace kestrel::format {

// Appends `s` as a JSON string: double quotes around it; \" \\ \n \r \t;
// other bytes below 0x20 as \u00XX; < > & as \u003c \u003e \u0026; U+2028
// and U+2029 as \u2028 and \u2029; each byte that does not begin a valid
// UTF-8 sequence as \ufffd; everything else (DEL and U+FFFD included)
// unchanged.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace kestrel::format

#endif  // KESTREL_FORMAT_JSON_STRING_H_
