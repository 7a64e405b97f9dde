// The record differ: compares the exported fields of two records.
#ifndef KESTREL_DIFF_STRUCT_H_
#define KESTREL_DIFF_STRUCT_H_

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/config.h"
#include "diff/container.h"
#include "diff/cyclic_detection.h"

namespace kestrel::diff {

// Returns (true, error) when a side is null, else whether the left record's
// type does not convert to the right one's (the same fields in the same
// order: names, exported flags and field types).
std::pair<bool, Error> structTypesDiffer(const Value& lhs, const Value& rhs);

// Compares two records field by field. Always returns a structDiff.
std::pair<std::unique_ptr<Differ>, Error> newStruct(const config& c, const Value& lhs,
                                                    const Value& rhs, visited& v);

// A pair of records: one child per exported field, in output order (field
// names sorted by their bytes).
class structDiff final : public Container {
 public:
  struct Entry {
    std::string_view name;  // points into the record type, which lives forever
    std::unique_ptr<Differ> child;  // null: identical, not built yet
    const Value* lhs;               // the field values
    const Value* rhs;
  };

  // `diffs` in output order; `t` is the classification they give.
  structDiff(const Value& lhs, const Value& rhs, std::vector<Entry> diffs, Type t);
  ~structDiff() override { DestroyChildren(); }
  // An identical pair whose children are made when a walk asks for them.
  static std::unique_ptr<structDiff> Lazy(const Value& lhs, const Value& rhs);

  const Value& LHS() const { return lhs_; }
  const Value& RHS() const { return rhs_; }
  const std::vector<Entry>& diffs();

  DifferClass Class() const override { return DifferClass::kStruct; }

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
  // Field names are bare in every mode.
  void AppendRenderKey(std::string& out, size_t i, const Output&) const override {
    AppendListingKey(out, i);
  }
  void AppendListingKey(std::string& out, size_t i) const override {
    out.append(diffs_[i].name);
    out.append(": ");
  }
  void AppendPathSegment(std::string& path, size_t i) const override;
  void AppendOpening(RenderContext& ctx, std::string_view key) const override {
    openString(ctx, key);
  }
  char ClosingChar(const Output& output) const override { return output.JSON ? '}' : ']'; }
  std::string_view ListingBrackets() const override { return "{}"; }
  void AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const override;
  void AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                        Type t) const override;
  void Materialize() override;
  void ReleaseChildren(std::vector<std::unique_ptr<Differ>>& out) override;

 private:

  Value lhs_;
  Value rhs_;
  std::vector<Entry> diffs_;
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_STRUCT_H_
