// The array differ: pairs the elements of two arrays (fixed or variable) by
// position.
#ifndef KESTREL_DIFF_SLICE_H_
#define KESTREL_DIFF_SLICE_H_

#include <memory>
#include <utility>
#include <vector>

#include "diff/config.h"
#include "diff/container.h"
#include "diff/cyclic_detection.h"
#include "diff/scalar.h"

namespace kestrel::diff {

// Returns (true, error) when a side is null, else whether the kinds of the
// element types differ.
std::pair<bool, Error> sliceTypesDiffer(const Value& lhs, const Value& rhs);

// Compares two arrays position by position. Always returns a slice.
std::pair<std::unique_ptr<Differ>, Error> newSlice(const config& c, const Value& lhs,
                                                   const Value& rhs, visited& v);

// A pair of arrays: the children in output order, each with the array index
// that names it in paths.
class slice final : public Container {
 public:
  struct Entry {
    std::unique_ptr<Differ> child;  // null: identical, not built yet
    const Value* lhs;               // the elements
    const Value* rhs;
  };

  // `indices` may be empty, meaning child i has index i.
  slice(const Value& lhs, const Value& rhs, std::vector<Entry> diffs, std::vector<size_t> indices,
        Type t);
  ~slice() override { DestroyChildren(); }
  // An identical pair whose children are made when a walk asks for them.
  static std::unique_ptr<slice> Lazy(const Value& lhs, const Value& rhs);

  const Value& LHS() const { return lhs_; }
  const Value& RHS() const { return rhs_; }
  // The children, every node built, and their indices.
  const std::vector<Entry>& diffs();
  size_t index(size_t i) const { return indices_.empty() ? i : indices_[i]; }

  DifferClass Class() const override { return DifferClass::kSlice; }

  // Appends the opening line.
  void openString(RenderContext& ctx, std::string_view key) const;

  Type OwnClassification() const override;
  size_t ChildCount() const override { return diffs_.size(); }
  Differ* ChildAt(size_t i) const override { return diffs_[i].child.get(); }
  const Value& UnbuiltValue(size_t i) const override { return *diffs_[i].lhs; }
  std::unique_ptr<Differ>& SlotAt(size_t i) override {
    return BuildChild(diffs_[i].child, diffs_[i].lhs, diffs_[i].rhs);
  }
  std::unique_ptr<Differ> UnbuiltNode(size_t i) const override {
    return IdenticalNode(*diffs_[i].lhs, *diffs_[i].rhs);
  }
  void AppendRenderKey(std::string&, size_t, const Output&) const override {}
  void AppendListingKey(std::string&, size_t) const override {}
  void AppendPathSegment(std::string& path, size_t i) const override;
  void AppendOpening(RenderContext& ctx, std::string_view key) const override {
    openString(ctx, key);
  }
  char ClosingChar(const Output&) const override { return ']'; }
  std::string_view ListingBrackets() const override { return "[]"; }
  void AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const override;
  void AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                        Type t) const override;
  void Materialize() override;
  void ReleaseChildren(std::vector<std::unique_ptr<Differ>>& out) override;

 private:
  Value lhs_;
  Value rhs_;
  std::vector<Entry> diffs_;
  std::vector<size_t> indices_;
};

// An element only in the left array.
class sliceMissing final : public OneSided {
 public:
  explicit sliceMissing(const Value& v) : OneSided(v, true) {}
  DifferClass Class() const override { return DifferClass::kSliceMissing; }
  const Value& LHS() const { return value_; }
};

// An element only in the right array.
class sliceExcess final : public OneSided {
 public:
  explicit sliceExcess(const Value& v) : OneSided(v, false) {}
  DifferClass Class() const override { return DifferClass::kSliceExcess; }
  const Value& RHS() const { return value_; }
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_SLICE_H_
