// The rules of applying a JSON Patch, over any document model: what a
// pointer reaches, how array indices read, which operation fails and what
// its message says. The patch library applies them to an overlay of arena
// Values (apply.cc); the Python module applies them to Python objects, so
// that both fail alike, with the same messages.
#ifndef KESTREL_PATCH_APPLIER_H_
#define KESTREL_PATCH_APPLIER_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/error.h"
#include "kestrel/patch.h"
#include "kestrel/value.h"

namespace kestrel::patch {

// One operation of a patch document, checked and with its pointers split.
// The views and the value are borrowed from the patch.
struct ParsedOp {
  OpKind op;
  std::string_view path_text;
  std::vector<std::string> path;
  std::string_view from_text;
  std::vector<std::string> from;
  Value value;
};

// Reads the patch document `patch` into *ops. Returns the first reason it
// is not a patch document (a PatchError of kind kInvalid), whatever the
// document it is to apply to.
Error ParsePatch(const Value& patch, std::vector<ParsedOp>* ops);

// The failure of operation `index` (`op`) for the reason `why`, as a
// PatchError of kind kNotApplicable.
Error NotApplicable(size_t index, const ParsedOp& op, const std::string& why);

// The pointer of the first `n` tokens, for messages; "the document" for none.
std::string PointerPrefix(const std::vector<std::string>& tokens, size_t n);

// How an array index is to be read: an element that exists, or a place to
// insert at (the end included, "-" too).
enum class Reach { kElement, kInsert };

// Reads array index `tokens[t]` over an array of `size` elements into
// *index; false with *why set when it names no such place.
bool ReadIndex(const std::vector<std::string>& tokens, size_t t, size_t size, Reach reach,
               size_t* index, std::string* why);

// Applies operations to the document a Model holds. A Model has:
//   Node                 a location in the document (cheap to copy; null
//                        converts to false)
//   Held                 a value held apart from the document (movable)
//   Node Root()
//   void SetRoot(Held)
//   void MakeMutable(Node)          before the container at Node changes
//   bool IsObject(Node), IsArray(Node)
//   Node Member(Node object, const std::string& key)   null when absent
//   size_t Size(Node array); Node Element(Node array, size_t i)
//   void SetMember(Node object, const std::string& key, Held)
//   bool RemoveMember(Node object, const std::string& key, Held* removed)
//   void Insert(Node array, size_t i, Held); Held Erase(Node array, size_t i)
//   void Assign(Node parent, Node target, const std::string& key, size_t i, Held)
//                        the value at `target`, member `key` of an object
//                        parent or element `i` of an array parent, becomes Held
//   Held Copy(Node)                 an independent copy of the value at Node
//   Held FromPatch(const Value&)    a value of the patch, for the document
//   bool Equal(Node, const Value&)  the test of a test operation
//   bool Failed()                   the model cannot go on (its own error)
// Apply returns the first operation that does not apply (NotApplicable),
// or, when the model failed, an error of its own whose message is empty.
template <typename Model>
class Applier {
 public:
  using Node = typename Model::Node;
  using Held = typename Model::Held;

  explicit Applier(Model& model) : m_(model) {}

  Error Apply(const std::vector<ParsedOp>& ops) {
    for (size_t i = 0; i < ops.size(); ++i) {
      std::string why = Run(ops[i]);
      if (m_.Failed()) return Error::New(std::string());
      if (!why.empty()) return NotApplicable(i, ops[i], why);
    }
    return Error();
  }

 private:
  using Tokens = std::vector<std::string>;

  // Applies one operation; returns why it does not apply, or "".
  std::string Run(const ParsedOp& op) {
    std::string why;
    switch (op.op) {
      case OpKind::kAdd:
        Add(op.path, m_.FromPatch(op.value), &why);
        break;
      case OpKind::kRemove: {
        Held removed;
        Remove(op.path, "path", &removed, &why);
        break;
      }
      case OpKind::kReplace:
        Replace(op.path, m_.FromPatch(op.value), &why);
        break;
      case OpKind::kMove: {
        if (op.from.size() < op.path.size() &&
            std::equal(op.from.begin(), op.from.end(), op.path.begin())) {
          return "cannot move " + PointerPrefix(op.from, op.from.size()) + " into its own child";
        }
        if (op.from == op.path) {
          // A move to where it is changes nothing, once the value exists.
          Find(op.from, "from", &why);
          break;
        }
        Held moved;
        if (Remove(op.from, "from", &moved, &why)) Add(op.path, std::move(moved), &why);
        break;
      }
      case OpKind::kCopy: {
        Node source = Find(op.from, "from", &why);
        if (source) Add(op.path, m_.Copy(source), &why);
        break;
      }
      case OpKind::kTest: {
        Node target = Find(op.path, "path", &why);
        if (target && !m_.Equal(target, op.value)) why = "test failed";
        break;
      }
    }
    return why;
  }

  // The location of token `t` in `container`, or null with *why set (and
  // *index, for an array, set to the element's index). A missing member or
  // element is "<what> not found" when it is the last token, and names the
  // missing location otherwise.
  Node Step(Node container, const Tokens& tokens, size_t t, std::string_view what, std::string* why,
            size_t* index = nullptr) {
    bool last = t + 1 == tokens.size();
    const std::string& token = tokens[t];
    if (m_.IsObject(container)) {
      Node v = m_.Member(container, token);
      if (!v) {
        *why = std::string(what) + " not found";
        if (!last) *why += ": " + PointerPrefix(tokens, t + 1) + " does not exist";
      }
      return v;
    }
    if (m_.IsArray(container)) {
      size_t i;
      if (!ReadIndex(tokens, t, m_.Size(container), Reach::kElement, &i, why)) return Node();
      if (index != nullptr) *index = i;
      return m_.Element(container, i);
    }
    *why = std::string(what) + " not found: " + PointerPrefix(tokens, t) +
           " is neither an object nor an array";
    return Node();
  }

  // The value at `tokens`, read without changing anything.
  Node Find(const Tokens& tokens, std::string_view what, std::string* why) {
    Node at = m_.Root();
    for (size_t t = 0; t < tokens.size() && at; ++t) at = Step(at, tokens, t, what, why);
    return at;
  }

  // The container that holds the last of `tokens`, made mutable with every
  // container above it. REQUIRES: tokens is not empty.
  Node Parent(const Tokens& tokens, std::string_view what, std::string* why) {
    Node at = m_.Root();
    size_t n = tokens.size() - 1;
    for (size_t t = 0;; ++t) {
      m_.MakeMutable(at);
      if (t == n) break;
      at = Step(at, tokens, t, what, why);
      if (!at) return Node();
    }
    if (!m_.IsArray(at) && !m_.IsObject(at)) {
      *why = std::string(what) + " not found: " + PointerPrefix(tokens, n) +
             " is neither an object nor an array";
      return Node();
    }
    return at;
  }

  bool Add(const Tokens& tokens, Held v, std::string* why) {
    if (tokens.empty()) {
      m_.SetRoot(std::move(v));
      return true;
    }
    Node parent = Parent(tokens, "path", why);
    if (!parent) return false;
    if (m_.IsObject(parent)) {
      m_.SetMember(parent, tokens.back(), std::move(v));
      return true;
    }
    size_t i;
    if (!ReadIndex(tokens, tokens.size() - 1, m_.Size(parent), Reach::kInsert, &i, why)) {
      return false;
    }
    m_.Insert(parent, i, std::move(v));
    return true;
  }

  bool Remove(const Tokens& tokens, std::string_view what, Held* removed, std::string* why) {
    if (tokens.empty()) {
      *why = "cannot remove the whole document";
      return false;
    }
    Node parent = Parent(tokens, what, why);
    if (!parent) return false;
    if (m_.IsObject(parent)) {
      if (m_.RemoveMember(parent, tokens.back(), removed)) return true;
      *why = std::string(what) + " not found";
      return false;
    }
    size_t i;
    if (!ReadIndex(tokens, tokens.size() - 1, m_.Size(parent), Reach::kElement, &i, why)) {
      return false;
    }
    *removed = m_.Erase(parent, i);
    return true;
  }

  bool Replace(const Tokens& tokens, Held v, std::string* why) {
    if (tokens.empty()) {
      m_.SetRoot(std::move(v));
      return true;
    }
    Node parent = Parent(tokens, "path", why);
    if (!parent) return false;
    size_t i = 0;
    Node target = Step(parent, tokens, tokens.size() - 1, "path", why, &i);
    if (!target) return false;
    m_.Assign(parent, target, tokens.back(), i, std::move(v));
    return true;
  }

  Model& m_;
};

}  // namespace kestrel::patch

#endif  // KESTREL_PATCH_APPLIER_H_
