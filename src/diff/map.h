// The object differ: pairs the members of two objects by key.
#ifndef KESTREL_DIFF_MAP_H_
#define KESTREL_DIFF_MAP_H_

#include <memory>
#include <utility>
#include <vector>

#include "diff/config.h"
#include "diff/container.h"
#include "diff/cyclic_detection.h"
#include "diff/scalar.h"

namespace kestrel::diff {

// Returns (true, error) when a side is null, else whether the kinds of the
// element types or of the key types differ.
std::pair<bool, Error> mapTypesDiffer(const Value& lhs, const Value& rhs);

// Compares two objects. Always returns a mapDiff, also beside an error.
std::pair<std::unique_ptr<Differ>, Error> newMap(const config& c, const Value& lhs,
                                                 const Value& rhs, visited& v);

// A pair of objects: one child per key of the union, in output order (keys
// sorted by the bytes of their plain forms).
class mapDiff final : public Container {
 public:
  struct Entry {
    Value key;
    std::unique_ptr<Differ> child;  // null: identical, not built yet
    const Value* lhs;               // the member values
    const Value* rhs;
  };

  // `diffs` must be in output order; `t` is the classification they give.
  mapDiff(const Value& lhs, const Value& rhs, std::vector<Entry> diffs, Type t);
  ~mapDiff() override { DestroyChildren(); }
  // An identical pair whose children are made when a walk asks for them.
  static std::unique_ptr<mapDiff> Lazy(const Value& lhs, const Value& rhs);

  const Value& LHS() const { return lhs_; }
  const Value& RHS() const { return rhs_; }
  // The children in output order, every node built.
  const std::vector<Entry>& diffs();

  DifferClass Class() const override { return DifferClass::kMap; }

  // Appends the opening line.
  void openString(RenderContext& ctx, std::string_view key) const;
  // Appends the label of a member: "%q: " in JSON-style output, else "%v: ".
  static void mapKeyString(std::string& out, const Value& key, const Output& output);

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
  void AppendRenderKey(std::string& out, size_t i, const Output& output) const override {
    mapKeyString(out, diffs_[i].key, output);
  }
  void AppendListingKey(std::string& out, size_t i) const override;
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

// A member only in the left object.
class mapMissing final : public OneSided {
 public:
  explicit mapMissing(const Value& v) : OneSided(v, true) {}
  DifferClass Class() const override { return DifferClass::kMapMissing; }
  const Value& LHS() const { return value_; }
};

// A member only in the right object.
class mapExcess final : public OneSided {
 public:
  explicit mapExcess(const Value& v) : OneSided(v, false) {}
  DifferClass Class() const override { return DifferClass::kMapExcess; }
  const Value& RHS() const { return value_; }
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_MAP_H_
