/*
 * Checks the shape of a parsed patch without touching a document. CheckPatchForm walks the
 * operations in order and stops at the first fault; it finds members through Member and leaves the
 * pointer members to CheckPointer. Every error about a single operation starts with its index, and
 * once the op is known, with its name too.
 */
#include "patchcli/form.h"

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/patch.h"
#include "kestrel/type.h"
#include "text/quote.h"

namespace kestrel::patchcli {
namespace {

bool IsString(const Value& v) { return v.type() == typedesc::String(); }

// The member `key` of the object `object`, or null. Members are sorted by
// key bytes.
const Value* Member(const Value& object, std::string_view key) {
  // Binary search over the half-open range [lo, hi). Among "from", "op", "path", "value", a search
  // for "op" starts with hi = 4, meets "path" at 2, sets hi = 2 and finds "op" at 1. An empty
  // object skips the loop and yields null.
  size_t lo = 0, hi = object.ObjectSize();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    std::string_view k = object.StringKey(mid);
    if (k == key) return &object.StringValues()[mid];
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

std::string Quoted(std::string_view s) {
  std::string out;
  text::AppendQuoted(out, s);
  return out;
}

// Checks the pointer member `name` of an operation.
Error CheckPointer(const Value& op, std::string_view name, const std::string& where) {
  const Value* member = Member(op, name);
  if (member == nullptr) return Error::New(where + ": no \"" + std::string(name) + "\" member");
  if (!IsString(*member)) {
    return Error::New(where + ": \"" + std::string(name) + "\" is not a string");
  }
  // The tokens are thrown away; only whether the pointer parses matters here.
  std::vector<std::string> tokens;
  if (Error err = patch::ParsePointer(member->AsString(), &tokens)) {
    return Error::New(where + ": \"" + std::string(name) + "\" " + Quoted(member->AsString()) +
                      ": " + err.Message());
  }
  return Error();
}

}  // namespace

Error CheckPatchForm(const Value& patch) {
  if (patch.kind() != ValueKind::Array) return Error::New("a patch is an array of operations");
  // An empty array passes: a patch may hold no operations. Indexes in the messages count from 0.
  for (size_t i = 0; i < patch.Len(); ++i) {
    const Value& op = patch.Element(i);
    std::string where = "operation " + std::to_string(i);
    if (op.kind() != ValueKind::Object) return Error::New(where + ": not an object");
    const Value* name = Member(op, "op");
    if (name == nullptr) return Error::New(where + ": no \"op\" member");
    if (!IsString(*name)) return Error::New(where + ": \"op\" is not a string");
    std::string_view kind = name->AsString();
    // The op decides which further members are required: "copy" needs "from", "test" needs
    // "value", and "remove" needs only "path".
    const bool moves = kind == "move" || kind == "copy";
    const bool carries = kind == "add" || kind == "replace" || kind == "test";
    if (!moves && !carries && kind != "remove") {
      return Error::New(where + ": unknown op " + Quoted(kind));
    }
    where += " (" + std::string(kind) + ")";
    if (Error err = CheckPointer(op, "path", where)) return err;
    if (moves) {
      if (Error err = CheckPointer(op, "from", where)) return err;
    }
    // Only presence is tested. A JSON null is a valid value, and Member returns a pointer to it,
    // not a null pointer.
    if (carries && Member(op, "value") == nullptr) {
      return Error::New(where + ": no \"value\" member");
    }
  }
  return Error();
}

}  // namespace kestrel::patchcli
