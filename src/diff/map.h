// The object differ: pairs the members of two objects by key.
#ifndef KESTREL_DIFF_MAP_H_
#define KESTREL_DIFF_MAP_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/container.h"
#include "diff/scalar.h"
#include "kestrel/config.h"

namespace kestrel::diff {

// Returns (true, error) when a side is null, else whether the kinds of the
// element types or of the key types differ.
std::pair<bool, Error> mapTypesDiffer(const Value& lhs, const Value& rhs);

// Compares two objects. Always returns a mapDiff, also beside an error.
std::pair<std::unique_ptr<Differ>, Error> newMap(const config& c, const Value& lhs,
                                                 const Value& rhs, visited& v);

// One child of a pair of objects: the member's key and its two values.
struct MapEntry {
  Value key;
  std::unique_ptr<Differ> child;  // null: identical, not built yet
  const Value* lhs;               // the member values
  const Value* rhs;
};

// A pair of objects: one child per key of the union, in output order (keys
// sorted by the bytes of their plain forms).
class mapDiff final : public EntryContainer<mapDiff, MapEntry> {
 public:
  using EntryContainer::EntryContainer;
  static std::pair<bool, Error> TypesDiffer(const Value& lhs, const Value& rhs) {
    return mapTypesDiffer(lhs, rhs);
  }

  DifferClass Class() const override { return DifferClass::kMap; }

  // Appends the opening line.
  void openString(RenderContext& ctx, std::string_view key) const;
  // Appends the label of a member: "%q: " in JSON-style output, else "%v: ".
  static void mapKeyString(std::string& out, const Value& key, const Output& output);

  void AppendRenderKey(std::string& out, size_t i, const Output& output) const override {
    mapKeyString(out, diffs_[i].key, output);
  }
  void AppendListingKey(std::string& out, size_t i) const override;
  void AppendPathSegment(std::string& path, size_t i) const override;
  char ClosingChar(const Output& output) const override { return output.JSON ? '}' : ']'; }
  std::string_view ListingBrackets() const override { return "{}"; }
  void Materialize() override;
};

// True when both objects keep sorted, unique text keys of the same key type,
// so that the union of their keys is a merge. (The merge is in output order
// unless the key type has a text conversion.)
bool Mergeable(const Value& lhs, const Value& rhs);

// The union of the keys of two objects that are not Mergeable: left keys in
// order, then the right keys the left lacks; the member index on each side
// or npos.
struct UnionEntry {
  size_t l, r;
};
inline constexpr size_t npos = static_cast<size_t>(-1);
std::vector<UnionEntry> getKeys(const Value& lhs, const Value& rhs);

// Puts entries of objects that are not Mergeable, or whose keys have a text
// conversion, into output order.
void SortByPlainForm(std::vector<MapEntry>& entries);

// A member only in the left object, and one only in the right object.
using mapMissing = MissingOf<DifferClass::kMapMissing>;
using mapExcess = ExcessOf<DifferClass::kMapExcess>;

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_MAP_H_
