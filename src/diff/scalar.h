// The leaf differs: a pair of scalars (or of nulls), a pair that cannot be
// compared as one kind, and a node removed by pruning.
#ifndef KESTREL_DIFF_SCALAR_H_
#define KESTREL_DIFF_SCALAR_H_

#include <memory>

#include "diff/node.h"
#include "kestrel/differ.h"
#include "kestrel/value.h"

namespace kestrel::diff {

// Returns the classification of a scalar pair: TypesDiffer when the kinds
// differ (null is a kind of its own), Identical when of the same type and
// equal, ContentDiffer otherwise.
Type ScalarDiff(const Value& lhs, const Value& rhs);

// A pair of scalar values, or a pair of nulls.
class scalar final : public Node {
 public:
  scalar(const Value& lhs, const Value& rhs) : lhs_(lhs), rhs_(rhs) {}
  Type Diff() const override { return ScalarDiff(lhs_, rhs_); }
  void AppendIndent(RenderContext& ctx, std::string_view key) const override;
  void AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const override;
  DifferClass Class() const override { return DifferClass::kScalar; }
  const Value& LHS() const override { return lhs_; }
  const Value& RHS() const override { return rhs_; }

 private:
  Value lhs_;
  Value rhs_;
};

// A pair of different kinds not both scalar, a null beside a non-null, or a
// pair that cannot be compared. Always TypesDiffer.
class types final : public Node {
 public:
  types(const Value& lhs, const Value& rhs) : lhs_(lhs), rhs_(rhs) {}
  Type Diff() const override { return TypesDiffer; }
  void AppendIndent(RenderContext& ctx, std::string_view key) const override;
  void AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const override;
  DifferClass Class() const override { return DifferClass::kTypes; }
  const Value& LHS() const override { return lhs_; }
  const Value& RHS() const override { return rhs_; }

 private:
  Value lhs_;
  Value rhs_;
};

// A node removed by pruning: Identical, renders and lists nothing.
class ignore final : public Node {
 public:
  Type Diff() const override { return Identical; }
  void AppendIndent(RenderContext&, std::string_view) const override {}
  void AppendStrings(std::vector<std::string>&, std::string_view) const override {}
  DifferClass Class() const override { return DifferClass::kIgnore; }
};

// A value present on one side only: its line is "-" and red for the left
// side, "+" and green for the right side. The missing and excess classes of
// objects, arrays and streams are this, each with its own class tag.
class OneSided : public Node {
 public:
  Type Diff() const override { return ContentDiffer; }
  void AppendIndent(RenderContext& ctx, std::string_view key) const override;
  void AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const override;

 protected:
  explicit OneSided(const Value& v) : value_(v) {}
  // Whether the value is the left side's. (A virtual call rather than a
  // field: the node then takes 24 bytes, and a tree may hold many.)
  virtual bool IsLeft() const = 0;
  Value value_;
};

// The missing and excess classes of the container kinds: one class per
// kind, so that the class tells objects, arrays and streams apart.
template <DifferClass kClass>
class MissingOf final : public OneSided {
 public:
  explicit MissingOf(const Value& v) : OneSided(v) {}
  DifferClass Class() const override { return kClass; }
  const Value& LHS() const override { return value_; }

 private:
  bool IsLeft() const override { return true; }
};

template <DifferClass kClass>
class ExcessOf final : public OneSided {
 public:
  explicit ExcessOf(const Value& v) : OneSided(v) {}
  DifferClass Class() const override { return kClass; }
  const Value& RHS() const override { return value_; }

 private:
  bool IsLeft() const override { return false; }
};

// A differing pair of plain leaves (see IsPlainLeaf in build.h) has the
// node LeafNode gives it: `types` for a null beside a value of another
// type, else `scalar`. A container may keep such a pair without a node
// (an entry marked as a leaf): the node is made again from the two values
// when one is needed, on the stack while the pair is only read.
//
// Whether a pair of plain leaves gets a node: false when identical.
inline bool LeafPairDiffers(const Value& a, const Value& b) {
  if (a.type() != b.type()) return true;
  if (a.IsNull()) return false;
  switch (a.kind()) {
    case ValueKind::Float64:
      return a.AsFloat64() != b.AsFloat64();
    case ValueKind::String:
      return a.AsString() != b.AsString();
    default:
      return !ScalarEqual(a, b);
  }
}

// Whether that node is `types`.
inline bool LeafPairIsTypes(const Value& lhs, const Value& rhs) {
  return lhs.type() != rhs.type() && lhs.IsNull() != rhs.IsNull();
}
std::unique_ptr<Differ> NewLeafPair(const Value& lhs, const Value& rhs);
// Calls `f` with the node of the pair, made on the stack, and returns
// what it returns.
template <class F>
decltype(auto) WithLeafPair(const Value& lhs, const Value& rhs, F&& f) {
  if (LeafPairIsTypes(lhs, rhs)) {
    types node(lhs, rhs);
    return f(node);
  }
  scalar node(lhs, rhs);
  return f(node);
}

// Helpers shared by the differ classes.

// Appends marker + prefix + key + the value's text in `color`.
void AppendLeafLine(RenderContext& ctx, char marker, std::string_view key, const Value& v,
                    Colorizer color);
// Appends the "-" line of `lhs`, the separator and the "+" line of `rhs`.
void AppendPairLines(RenderContext& ctx, std::string_view key, const Value& lhs, const Value& rhs);
// Appends one listing line: line_prefix + head ("- ", "+ " or "  ") + "%T %v".
void AppendTypedLine(std::vector<std::string>& lines, std::string_view line_prefix,
                     std::string_view head, const Value& v);
// A container pair that does not differ in content renders (and lists) as a
// leaf: the two values when their types differ, the left one whole when
// identical, nothing otherwise.
void AppendContainerAsLeaf(RenderContext& ctx, std::string_view key, Type t, const Value& lhs,
                           const Value& rhs);
void AppendContainerAsLeafStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                                  Type t, const Value& lhs, const Value& rhs);
// The opening line of a differing object or record: the type label of
// `lhs` and a space when the layout shows type labels, then the layout's
// object opening.
void AppendObjectOpening(RenderContext& ctx, std::string_view key, const Value& lhs);
// The opening line of a differing array or stream: `type_label` and a space
// when the layout shows type labels, then the layout's array opening.
void AppendArrayOpening(RenderContext& ctx, std::string_view key, std::string_view type_label);

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_SCALAR_H_
