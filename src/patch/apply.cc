/*
 * Applies a patch, itself a document value holding an array of operations, to another document.
 * The whole patch is parsed before the model of the document is built, so a malformed operation at
 * the end stops the work before an earlier one runs. The applier then works on that model, which
 * turns containers into mutable nodes on request, and a plain value is read back from it only
 * after success. Each failure carries a kind, the operation's index and a message whose lead grows
 * as more of the operation becomes known.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/number.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "patch/applier.h"
#include "patch/json_text.h"
#include "patch/overlay.h"
#include "patch/values.h"

namespace kestrel::patch {
namespace {

using Kind = PatchError::Kind;

// "operation 3 (remove /a/b): ", with as much of the operation as is known.
std::string Lead(size_t index, const std::string_view* op, const std::string_view* path) {
  // Both pointers may be null. The path is printed only together with the op name, and an empty
  // path, which names the whole document, shows as "" so that it stays visible.
  std::string m = "operation ";
  format::AppendDecimal(m, index);
  if (op != nullptr) {
    m.append(" (");
    m.append(*op);
    if (path != nullptr) {
      m.push_back(' ');
      if (path->empty()) {
        m.append("\"\"");
      } else {
        m.append(*path);
      }
    }
    m.push_back(')');
  }
  m.append(": ");
  return m;
}

Error Fail(Kind kind, size_t index, std::string message) {
  return Error::FromDetail(std::make_shared<PatchError>(kind, index, std::move(message)));
}

// Compares the type, not the kind, so a value of another type is not taken as text even if it is
// stored as a string.
bool IsText(const Value& v) { return v.type() == typedesc::String(); }

// Reads operation `index` of the patch into *op.
Error ParseOp(const Value& v, size_t index, ParsedOp* op) {
  // The checks run in the order op, path, then from or value, so that each message can name what
  // was already read. Members that the operation does not use are ignored. On failure *op may be
  // partly filled.
  if (v.kind() != ValueKind::Object || !v.HasStringKeys()) {
    return Fail(Kind::kInvalid, index, Lead(index, nullptr, nullptr) + "not an object");
  }
  const Value* name = FindMember(v, "op");
  if (name == nullptr) {
    return Fail(Kind::kInvalid, index, Lead(index, nullptr, nullptr) + "missing \"op\"");
  }
  if (!IsText(*name)) {
    return Fail(Kind::kInvalid, index, Lead(index, nullptr, nullptr) + "\"op\" is not a string");
  }
  std::string_view op_name = name->AsString();
  static constexpr OpKind kOps[] = {OpKind::kAdd,  OpKind::kRemove, OpKind::kReplace,
                                    OpKind::kMove, OpKind::kCopy,   OpKind::kTest};
  bool known = false;
  for (OpKind k : kOps) {
    if (OpName(k) == op_name) {
      op->op = k;
      known = true;
    }
  }
  if (!known) {
    // The name comes from the patch, so it is quoted and escaped, unlike the known names that Lead
    // prints raw.
    std::string m = Lead(index, nullptr, nullptr) + "unknown op ";
    AppendJsonString(op_name, m);
    return Fail(Kind::kInvalid, index, std::move(m));
  }
  const Value* path = FindMember(v, "path");
  if (path == nullptr || !IsText(*path)) {
    return Fail(Kind::kInvalid, index,
                Lead(index, &op_name, nullptr) +
                    (path == nullptr ? "missing \"path\"" : "\"path\" is not a string"));
  }
  // This is a view of the patch's text, not a copy, so the patch must outlive the parsed
  // operations.
  op->path_text = path->AsString();
  std::string_view lead_path = op->path_text;
  if (Error e = ParsePointer(op->path_text, &op->path)) {
    return Fail(Kind::kInvalid, index, Lead(index, &op_name, &lead_path) + e.Message());
  }
  if (op->op == OpKind::kMove || op->op == OpKind::kCopy) {
    const Value* from = FindMember(v, "from");
    if (from == nullptr || !IsText(*from)) {
      return Fail(Kind::kInvalid, index,
                  Lead(index, &op_name, &lead_path) +
                      (from == nullptr ? "missing \"from\"" : "\"from\" is not a string"));
    }
    op->from_text = from->AsString();
    if (Error e = ParsePointer(op->from_text, &op->from)) {
      return Fail(Kind::kInvalid, index,
                  Lead(index, &op_name, &lead_path) + "\"from\": " + e.Message());
    }
  }
  // Only absence is an error here: an explicit null is found as a member and becomes the value.
  if (op->op == OpKind::kAdd || op->op == OpKind::kReplace || op->op == OpKind::kTest) {
    const Value* value = FindMember(v, "value");
    if (value == nullptr) {
      return Fail(Kind::kInvalid, index, Lead(index, &op_name, &lead_path) + "missing \"value\"");
    }
    op->value = *value;
  }
  return Error();
}

// The document as an overlay of arena Values: the containers an operation
// changes become mutable nodes, everything else stays shared.
class ValueModel {
 public:
  using Node = Value*;
  using Held = Value;

  ValueModel(const Value& document, Arena& arena) : overlay_(arena), root_(document) {}

  Node Root() { return &root_; }
  void SetRoot(Held v) { root_ = v; }
  // Writes the mutable form back into the slot that held the container. That slot must itself
  // belong to the model, so containers are made mutable from the root down.
  void MakeMutable(Node at) { *at = overlay_.Mutable(*at); }
  static bool IsObject(Node v) {
    return IsMutableObject(*v) || (v->kind() == ValueKind::Object && v->HasStringKeys());
  }
  static bool IsArray(Node v) { return IsMutableArray(*v) || v->kind() == ValueKind::Array; }
  // In an unchanged object the result points into shared storage, and the cast only gives both
  // branches one type. Writing through it before the parent is mutable would alter the original
  // document.
  static Node Member(Node object, const std::string& key) {
    if (IsMutableObject(*object)) return AsMutableObject(*object)->Find(key);
    return const_cast<Value*>(FindMember(*object, key));
  }
  static size_t Size(Node array) {
    return IsMutableArray(*array) ? AsMutableArray(*array)->size() : array->Len();
  }
  static Node Element(Node array, size_t i) {
    if (IsMutableArray(*array)) return &AsMutableArray(*array)->At(i);
    return const_cast<Value*>(&array->Element(i));
  }
  // This and the other member and element edits expect a node already passed to MakeMutable.
  static void SetMember(Node object, const std::string& key, Held v) {
    AsMutableObject(*object)->Set(key, v);
  }
  static bool RemoveMember(Node object, const std::string& key, Held* removed) {
    return AsMutableObject(*object)->Remove(key, removed);
  }
  static void Insert(Node array, size_t i, Held v) { AsMutableArray(*array)->Insert(i, v); }
  static Held Erase(Node array, size_t i) { return AsMutableArray(*array)->Erase(i); }
  // The target pointer already is the slot, so the parent, key and index go unused.
  static void Assign(Node, Node target, const std::string&, size_t, Held v) { *target = v; }
  // Copies the materialized value, because *source may be a mutable node that later operations
  // still change.
  Held Copy(Node source) { return overlay_.Materialize(*source); }
  static Held FromPatch(const Value& v) { return v; }
  static bool Equal(Node target, const Value& v) { return ValuesEqual(*target, v); }
  static bool Failed() { return false; }

  Value Result() { return overlay_.Materialize(root_); }

 private:
  Overlay overlay_;
  Value root_;
};

}  // namespace

Error ParsePatch(const Value& patch, std::vector<ParsedOp>* ops) {
  if (patch.kind() != ValueKind::Array) {
    return Fail(Kind::kInvalid, 0, "the patch is not an array of operations");
  }
  // Drops earlier contents of *ops. An empty patch leaves it empty and succeeds.
  ops->assign(patch.Len(), ParsedOp{});
  for (size_t i = 0; i < ops->size(); ++i) {
    if (Error e = ParseOp(patch.Element(i), i, &(*ops)[i])) return e;
  }
  return Error();
}

Error NotApplicable(size_t index, const ParsedOp& op, const std::string& why) {
  std::string_view name = OpName(op.op);
  return Fail(Kind::kNotApplicable, index, Lead(index, &name, &op.path_text) + why);
}

// Names the container that holds tokens[n], for messages; n must not exceed the number of tokens.
std::string PointerPrefix(const std::vector<std::string>& tokens, size_t n) {
  if (n == 0) return "the document";
  std::string s;
  for (size_t i = 0; i < n; ++i) AppendPointerToken(tokens[i], s);
  return s;
}

// Sets *index only on success and *why only on failure. With kInsert the position just past the
// end is valid, as a number or as "-".
bool ReadIndex(const std::vector<std::string>& tokens, size_t t, size_t size, Reach reach,
               size_t* index, std::string* why) {
  const std::string& token = tokens[t];
  if (token == "-") {
    if (reach == Reach::kInsert) {
      *index = size;
      return true;
    }
    *why = "index \"-\" names no element of " + PointerPrefix(tokens, t);
    return false;
  }
  // An empty token counts as no number, and so does one with a sign, such as "+1".
  bool digits = !token.empty();
  for (char c : token) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    *why = "index ";
    AppendJsonString(token, *why);
    *why += " of " + PointerPrefix(tokens, t) + " is not a decimal number";
    return false;
  }
  if (token.size() > 1 && token[0] == '0') {
    *why = "index ";
    AppendJsonString(token, *why);
    *why += " of " + PointerPrefix(tokens, t) + " has a leading zero";
    return false;
  }
  // For an empty array size - 1 wraps around, but in_range is then false and limit is never
  // consulted. With 3 elements, "3" passes for kInsert and fails otherwise, where the limit is 2.
  size_t limit = reach == Reach::kInsert ? size : size - 1;
  bool in_range = size > 0 || reach == Reach::kInsert;
  size_t i = 0;
  for (char c : token) {
    // Stops before i * 10 + 9 could overflow and wrap to a small index that looks valid. The
    // message prints the token, not i.
    if (i > (SIZE_MAX - 9) / 10) {
      in_range = false;
      break;
    }
    i = i * 10 + (c - '0');
  }
  if (!in_range || i > limit) {
    *why = "index " + token + " is out of range: " + PointerPrefix(tokens, t) + " has ";
    format::AppendDecimal(*why, size);
    *why += size == 1 ? " element" : " elements";
    return false;
  }
  *index = i;
  return true;
}

// On any error *out is left untouched, so a patch that fails halfway shows none of its changes.
Error ApplyPatch(const Value& document, const Value& patch, Arena& arena, Value* out) {
  std::vector<ParsedOp> ops;
  if (Error e = ParsePatch(patch, &ops)) return e;
  ValueModel model(document, arena);
  if (Error e = Applier<ValueModel>(model).Apply(ops)) return e;
  *out = model.Result();
  return Error();
}

}  // namespace kestrel::patch
