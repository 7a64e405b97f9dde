/*
 * Compares two records by pairing their exported fields index by index and keeping the pairs
 * sorted by name. structTypesDiffer decides whether the two types line up; StructStep then gives
 * out one pair of fields at a time, records a child for each and sorts the entries in Finish.
 * Materialize makes the same list in the same order, but with null children. Entries point at the
 * field values rather than copying them.
 */
#include "diff/struct.h"

#include <algorithm>

#include "diff/build.h"
#include "diff/scalar.h"
#include "kestrel/errors.h"
#include "text/bytes.h"

namespace kestrel::diff {

void SortByName(EntryList<StructEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const StructEntry& a, const StructEntry& b) {
    return text::CompareBytes(a.name, b.name) < 0;
  });
}

namespace {

// Order matters: {A, B} does not convert to {B, A}. Unexported fields count here too, though they
// are never compared as children.
bool Converts(const TypeDescriptor* from, const TypeDescriptor* to) {
  if (from == to) return true;
  if (from->fields.size() != to->fields.size()) return false;
  for (size_t i = 0; i < from->fields.size(); ++i) {
    const FieldDescriptor& a = from->fields[i];
    const FieldDescriptor& b = to->fields[i];
    if (a.name != b.name || a.exported != b.exported || a.type != b.type) return false;
  }
  return true;
}

}  // namespace

// Nulls are refused before type() is read; with both sides null the error is about the left one.
std::pair<bool, Error> structTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "struct")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "struct")};
  return {!Converts(lhs.type(), rhs.type()), Error()};
}

// Indexing the right record by the left type's fields relies on Converts having matched their
// number and order.
void structDiff::Materialize() {
  const auto& fields = lhs_.type()->fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].exported) continue;
    diffs_.push_back({fields[i].name, nullptr, &lhs_.Field(i), &rhs_.Field(i)});
  }
  SortByName(diffs_);
}

namespace {

// Builds a structDiff: the exported fields in declaration order, sorted by
// name at the end. Every field is recorded.
class StructStep final : public EntryStep<StructStep, StructEntry> {
 public:
  // Records of different types always go through the type check.
  static bool SameTypes(const Value&, const Value&) { return false; }

  void Start(const Value& lhs, const Value& rhs, bool) override {
    Reset(lhs, rhs);
    // One entry per exported field: the field count bounds them.
    entries_.reserve(lhs.type()->fields.size());
  }

  // i_ moves past the field before it is returned, so field_ keeps the index that Record and
  // AppendChildSegment need for the current pair.
  bool Next(const Value*& lhs, const Value*& rhs) override {
    const auto& fields = lhs_.type()->fields;
    while (i_ < fields.size()) {
      size_t i = i_++;
      if (!fields[i].exported) continue;
      field_ = i;
      lhs = &lhs_.Field(i);
      rhs = &rhs_.Field(i);
      return true;
    }
    return false;
  }

  std::unique_ptr<Differ> Finish(Type t) override {
    // Sorting has to wait until here; each entry carries its own name and value pointers, so
    // reordering cannot mix up pairs.
    SortByName(entries_);
    return std::make_unique<structDiff>(lhs_, rhs_, TakeEntries(), t);
  }

  void AppendChildSegment(std::string& path) const override {
    AppendSegment(path, {false, 0, lhs_.type()->fields[field_].name, Value()});
  }

  void Record(std::unique_ptr<Differ> node) {
    entries_.push_back({lhs_.type()->fields[field_].name, std::move(node), &lhs_.Field(field_),
                        &rhs_.Field(field_)});
  }

 private:
  size_t field_ = 0;  // the field given last
};

const KindOf<structDiff, StructStep> kStructKind({ValueKind::Record});

}  // namespace

const ContainerKind& StructKind() { return kStructKind; }

std::pair<std::unique_ptr<Differ>, Error> newStruct(const config& c, const Value& lhs,
                                                    const Value& rhs, visited& v) {
  return NewContainer(kStructKind, c, lhs, rhs, v);
}

PathSegment structDiff::SegmentAt(size_t i) const { return {false, 0, diffs_[i].name, Value()}; }

void structDiff::openString(RenderContext& ctx, std::string_view key) const {
  AppendObjectOpening(ctx, key, lhs_);
}

}  // namespace kestrel::diff
