// The record differ: compares the exported fields of two records.
#ifndef KESTREL_DIFF_STRUCT_H_
#define KESTREL_DIFF_STRUCT_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/config.h"
#include "diff/container.h"

namespace kestrel::diff {

// Returns (true, error) when a side is null, else whether the left record's
// type does not convert to the right one's (the same fields in the same
// order: names, exported flags and field types).
std::pair<bool, Error> structTypesDiffer(const Value& lhs, const Value& rhs);

// Compares two records field by field. Always returns a structDiff.
std::pair<std::unique_ptr<Differ>, Error> newStruct(const config& c, const Value& lhs,
                                                    const Value& rhs, visited& v);

// One child of a pair of records: an exported field's name and its values.
struct StructEntry {
  std::string_view name;          // points into the record type, which lives forever
  std::unique_ptr<Differ> child;  // null: identical, not built yet
  const Value* lhs;               // the field values
  const Value* rhs;
};

// A pair of records: one child per exported field, in output order (field
// names sorted by their bytes).
class structDiff final : public EntryContainer<structDiff, StructEntry> {
 public:
  using EntryContainer::EntryContainer;
  static std::pair<bool, Error> TypesDiffer(const Value& lhs, const Value& rhs) {
    return structTypesDiffer(lhs, rhs);
  }

  DifferClass Class() const override { return DifferClass::kStruct; }

  const Value& LeftOf(size_t i) const { return *diffs_[i].lhs; }
  const Value& RightOf(size_t i) const { return *diffs_[i].rhs; }

  // Appends the opening line.
  void openString(RenderContext& ctx, std::string_view key) const;

  // Field names are bare in every mode.
  void AppendRenderKey(std::string& out, size_t i, const Layout&) const override {
    AppendListingKey(out, i);
  }
  void AppendListingKey(std::string& out, size_t i) const override {
    out.append(diffs_[i].name);
    out.append(": ");
  }
  PathSegment SegmentAt(size_t i) const override;
  char ClosingChar(const Layout& layout) const override { return layout.object_close; }
  std::string_view ListingBrackets() const override { return "{}"; }
  void Materialize() override;
};

// Puts record entries into output order.
void SortByName(EntryList<StructEntry>& entries);

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_STRUCT_H_
