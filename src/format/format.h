// The text forms of values: the plain form ("%v"), the type label ("%T"),
// the typed form ("%T %v"), the quoted form of object keys ("%q") and the
// JSON form. They are built on the number rules (format/number.h), the JSON
// form of texts (format/json_string.h) and the key order of objects
// (format/key_order.h).
//
// Every operation appends to a buffer owned by the caller and never fails,
// except the JSON form of a value that has none. Values of any depth are
// written without recursion on the call stack. Each form is a pure function
// of the value; the functions keep no state between calls.
//
// Plain form, by kind:
//   null "<nil>"; bool "true"/"false"; integers in decimal; floating point
//   by the plain number rule ("NaN", "+Inf", "-Inf" when not finite);
//   complex "(re+imi)", both parts by the plain number rule and the
//   imaginary part always signed ("(1+2i)", "(1-2i)", "(NaN+NaNi)");
//   strings raw; arrays and fixed arrays "[a b]"; objects "map[k:v k2:v2]"
//   in key order; records "{v1 v2}" (every field in declaration order, no
//   names); channels, functions and raw addresses "0x" + lower-case hex of
//   their identity ("<nil>" for identity 0); stream values "0x" + the
//   stream's address. A type with a text conversion is written as that text.
//   References: a null one is "<nil>"; at the top level of a form, one whose
//   target type is a record, array, fixed array or object is "&" + the plain
//   form of the target; every other reference, and every reference nested
//   in another value, is "0x" + the target's address.
//   A value that holds itself has no meaningful plain form; it is still
//   written in bounded space: where a container would be entered a second
//   time on the current path its address ("0x...") is written instead.
//
// JSON form: compact, object keys in key order, strings escaped by
// AppendJsonString, numbers by the JSON number rule. Records are objects of
// their exported fields in declaration order, named after the field;
// references are their target's JSON form ("null" when null); objects with
// integer keys have the keys' decimal texts as member names, ordered by that
// text. Text conversions play no part.
#ifndef KESTREL_FORMAT_FORMAT_H_
#define KESTREL_FORMAT_FORMAT_H_

#include <string>

#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::format {

// Appends the plain form of `v` ("%v").
void AppendPlain(std::string& out, const Value& v);

// Appends the type label of `v` ("%T"): "<nil>" for null.
void AppendTypeLabel(std::string& out, const Value& v);

// Appends the typed form of `v` ("%T %v"): type label, one space, plain form.
void AppendTyped(std::string& out, const Value& v);

// Appends the quoted form of an object key ("%q"). A key whose type has a
// text conversion is that text, quoted; other text keys (kind String, plain
// or declared) are their bytes, quoted (text::AppendQuoted); keys of every
// other kind are written in their plain form, unquoted.
void AppendQuotedKey(std::string& out, const Value& key);

// Appends the JSON form of `v`. Returns the empty Error on success. For a
// value that has no JSON form returns the writer's error, and `out` may then
// hold part of the text:
//   "json: unsupported value: " + "NaN", "+Inf" or "-Inf" for a number that
//     is not finite;
//   "json: unsupported type: " + type label for complex numbers, channels,
//     functions, raw addresses, stream values, and objects whose keys are
//     neither text nor integers;
//   "json: unsupported value: encountered a cycle via " + type label for a
//     value that holds itself (the label of the container met again).
Error AppendJson(std::string& out, const Value& v);

}  // namespace kestrel::format

#endif  // KESTREL_FORMAT_FORMAT_H_
