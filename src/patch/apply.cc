#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/number.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "patch/json_text.h"
#include "patch/overlay.h"
#include "patch/values.h"

namespace kestrel::patch {
namespace {

using Kind = PatchError::Kind;

struct ParsedOp {
  OpKind op;
  std::string_view path_text;
  std::vector<std::string> path;
  std::string_view from_text;
  std::vector<std::string> from;
  Value value;
};

// "operation 3 (remove /a/b): ", with as much of the operation as is known.
std::string Lead(size_t index, const std::string_view* op, const std::string_view* path) {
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

bool IsText(const Value& v) { return v.type() == typedesc::String(); }

// Reads operation `index` of the patch into *op.
Error ParseOp(const Value& v, size_t index, ParsedOp* op) {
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
  if (op->op == OpKind::kAdd || op->op == OpKind::kReplace || op->op == OpKind::kTest) {
    const Value* value = FindMember(v, "value");
    if (value == nullptr) {
      return Fail(Kind::kInvalid, index, Lead(index, &op_name, &lead_path) + "missing \"value\"");
    }
    op->value = *value;
  }
  return Error();
}

// The pointer of the first `n` tokens, for messages; "the document" for none.
std::string Prefix(const std::vector<std::string>& tokens, size_t n) {
  if (n == 0) return "the document";
  std::string s;
  for (size_t i = 0; i < n; ++i) AppendPointerToken(tokens[i], s);
  return s;
}

// How an array index is to be read: an element that exists, or a place to
// insert at (the end included, "-" too).
enum class Reach { kElement, kInsert };

class Applier {
 public:
  explicit Applier(Arena& arena) : overlay_(arena) {}

  Error Apply(const Value& document, const std::vector<ParsedOp>& ops, Value* out) {
    root_ = document;
    for (size_t i = 0; i < ops.size(); ++i) {
      const ParsedOp& op = ops[i];
      std::string why = Run(op);
      if (!why.empty()) {
        std::string_view name = OpName(op.op);
        return Fail(Kind::kNotApplicable, i, Lead(i, &name, &op.path_text) + why);
      }
    }
    *out = overlay_.Materialize(root_);
    return Error();
  }

 private:
  // Applies one operation; returns why it does not apply, or "".
  std::string Run(const ParsedOp& op) {
    std::string why;
    switch (op.op) {
      case OpKind::kAdd:
        Add(op.path, op.value, &why);
        break;
      case OpKind::kRemove: {
        Value removed;
        Remove(op.path, "path", &removed, &why);
        break;
      }
      case OpKind::kReplace:
        Replace(op.path, op.value, &why);
        break;
      case OpKind::kMove: {
        if (op.from.size() < op.path.size() &&
            std::equal(op.from.begin(), op.from.end(), op.path.begin())) {
          return "cannot move " + Prefix(op.from, op.from.size()) + " into its own child";
        }
        if (op.from == op.path) {
          // A move to where it is changes nothing, once the value exists.
          Find(op.from, "from", &why);
          break;
        }
        Value moved;
        if (Remove(op.from, "from", &moved, &why)) Add(op.path, moved, &why);
        break;
      }
      case OpKind::kCopy: {
        const Value* source = Find(op.from, "from", &why);
        if (source != nullptr) Add(op.path, overlay_.Materialize(*source), &why);
        break;
      }
      case OpKind::kTest: {
        const Value* target = Find(op.path, "path", &why);
        if (target != nullptr && !ValuesEqual(*target, op.value)) why = "test failed";
        break;
      }
    }
    return why;
  }

  // Reads array index `token` (token `t` of `tokens`, over an array of
  // `size` elements) into *index.
  static bool Index(const std::vector<std::string>& tokens, size_t t, size_t size, Reach reach,
                    size_t* index, std::string* why) {
    const std::string& token = tokens[t];
    if (token == "-") {
      if (reach == Reach::kInsert) {
        *index = size;
        return true;
      }
      *why = "index \"-\" names no element of " + Prefix(tokens, t);
      return false;
    }
    bool digits = !token.empty();
    for (char c : token) digits = digits && c >= '0' && c <= '9';
    if (!digits) {
      *why = "index ";
      AppendJsonString(token, *why);
      *why += " of " + Prefix(tokens, t) + " is not a decimal number";
      return false;
    }
    if (token.size() > 1 && token[0] == '0') {
      *why = "index ";
      AppendJsonString(token, *why);
      *why += " of " + Prefix(tokens, t) + " has a leading zero";
      return false;
    }
    size_t limit = reach == Reach::kInsert ? size : size - 1;
    bool in_range = size > 0 || reach == Reach::kInsert;
    size_t i = 0;
    for (char c : token) {
      if (i > (SIZE_MAX - 9) / 10) {
        in_range = false;
        break;
      }
      i = i * 10 + (c - '0');
    }
    if (!in_range || i > limit) {
      *why = "index " + token + " is out of range: " + Prefix(tokens, t) + " has ";
      format::AppendDecimal(*why, size);
      *why += size == 1 ? " element" : " elements";
      return false;
    }
    *index = i;
    return true;
  }

  // The location of token `t` in `container`, or null with *why set. A
  // missing member or element is "<what> not found" when it is the last
  // token, and names the missing location otherwise.
  Value* Step(Value& container, const std::vector<std::string>& tokens, size_t t,
              std::string_view what, std::string* why) {
    bool last = t + 1 == tokens.size();
    auto missing = [&]() -> Value* {
      *why = std::string(what) + " not found";
      if (!last) *why += ": " + Prefix(tokens, t + 1) + " does not exist";
      return nullptr;
    };
    const std::string& token = tokens[t];
    if (IsMutableObject(container)) {
      Value* v = AsMutableObject(container)->Find(token);
      return v != nullptr ? v : missing();
    }
    if (container.kind() == ValueKind::Object && container.HasStringKeys()) {
      const Value* v = FindMember(container, token);
      return v != nullptr ? const_cast<Value*>(v) : missing();
    }
    if (IsMutableArray(container) || container.kind() == ValueKind::Array) {
      ChunkedArray* mutable_array = IsMutableArray(container) ? AsMutableArray(container) : nullptr;
      size_t size = mutable_array ? mutable_array->size() : container.Len();
      size_t i;
      if (!Index(tokens, t, size, Reach::kElement, &i, why)) return nullptr;
      return mutable_array ? &mutable_array->At(i) : const_cast<Value*>(&container.Element(i));
    }
    *why = std::string(what) + " not found: " + Prefix(tokens, t) +
           " is neither an object nor an array";
    return nullptr;
  }

  // The value at `tokens`, read without changing anything.
  const Value* Find(const std::vector<std::string>& tokens, std::string_view what,
                    std::string* why) {
    Value* at = &root_;
    for (size_t t = 0; t < tokens.size(); ++t) {
      at = Step(*at, tokens, t, what, why);
      if (at == nullptr) return nullptr;
    }
    return at;
  }

  // The container that holds the last of `tokens`, made mutable with every
  // container above it. REQUIRES: tokens is not empty.
  Value* Parent(const std::vector<std::string>& tokens, std::string_view what, std::string* why) {
    Value* at = &root_;
    size_t n = tokens.size() - 1;
    for (size_t t = 0;; ++t) {
      *at = overlay_.Mutable(*at);
      if (t == n) break;
      at = Step(*at, tokens, t, what, why);
      if (at == nullptr) return nullptr;
    }
    if (!IsMutableArray(*at) && !IsMutableObject(*at)) {
      *why = std::string(what) + " not found: " + Prefix(tokens, n) +
             " is neither an object nor an array";
      return nullptr;
    }
    return at;
  }

  bool Add(const std::vector<std::string>& tokens, const Value& v, std::string* why) {
    if (tokens.empty()) {
      root_ = v;
      return true;
    }
    Value* parent = Parent(tokens, "path", why);
    if (parent == nullptr) return false;
    if (IsMutableObject(*parent)) {
      AsMutableObject(*parent)->Set(tokens.back(), v);
      return true;
    }
    ChunkedArray* array = AsMutableArray(*parent);
    size_t i;
    if (!Index(tokens, tokens.size() - 1, array->size(), Reach::kInsert, &i, why)) return false;
    array->Insert(i, v);
    return true;
  }

  bool Remove(const std::vector<std::string>& tokens, std::string_view what, Value* removed,
              std::string* why) {
    if (tokens.empty()) {
      *why = "cannot remove the whole document";
      return false;
    }
    Value* parent = Parent(tokens, what, why);
    if (parent == nullptr) return false;
    if (IsMutableObject(*parent)) {
      if (AsMutableObject(*parent)->Remove(tokens.back(), removed)) return true;
      *why = std::string(what) + " not found";
      return false;
    }
    ChunkedArray* array = AsMutableArray(*parent);
    size_t i;
    if (!Index(tokens, tokens.size() - 1, array->size(), Reach::kElement, &i, why)) return false;
    *removed = array->Erase(i);
    return true;
  }

  bool Replace(const std::vector<std::string>& tokens, const Value& v, std::string* why) {
    if (tokens.empty()) {
      root_ = v;
      return true;
    }
    Value* parent = Parent(tokens, "path", why);
    if (parent == nullptr) return false;
    Value* target = Step(*parent, tokens, tokens.size() - 1, "path", why);
    if (target == nullptr) return false;
    *target = v;
    return true;
  }

  Overlay overlay_;
  Value root_;
};

}  // namespace

Error ApplyPatch(const Value& document, const Value& patch, Arena& arena, Value* out) {
  if (patch.kind() != ValueKind::Array) {
    return Fail(Kind::kInvalid, 0, "the patch is not an array of operations");
  }
  std::vector<ParsedOp> ops(patch.Len());
  for (size_t i = 0; i < ops.size(); ++i) {
    if (Error e = ParseOp(patch.Element(i), i, &ops[i])) return e;
  }
  Value result;
  if (Error e = Applier(arena).Apply(document, ops, &result)) return e;
  *out = result;
  return Error();
}

}  // namespace kestrel::patch
