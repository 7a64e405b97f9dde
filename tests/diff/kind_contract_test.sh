#!/usr/bin/env bash
# A container kind registered without a member its contract asks for stops
# the build at the registration, with a message naming the contract.
#   kind_contract_test.sh CXX SRC_DIR INCLUDE_DIR GENERATED_INCLUDE_DIR
set -u
cxx=$1 src=$2 inc=$3 gen=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# check NAME CONTRACT: the kind in $tmp/NAME.cc must fail on CONTRACT.
check() {
  if "$cxx" -std=c++20 -fsyntax-only -I"$src" -I"$inc" -I"$gen" "$tmp/$1.cc" 2>"$tmp/$1.err"; then
    echo "FAIL $1: compiled"
    fail=1
  elif ! grep -q "lacks a member of $2" "$tmp/$1.err"; then
    echo "FAIL $1: not refused by $2:"
    head -20 "$tmp/$1.err"
    fail=1
  fi
}

# A step without the quick type check.
cat >"$tmp/no_same_types.cc" <<'CC'
#include "diff/build.h"
#include "diff/slice.h"
namespace kestrel::diff {
class TestStep final : public EntryStep<TestStep, SliceEntry> {
 public:
  void Start(const Value&, const Value&, bool) override {}
  bool Next(const Value*&, const Value*&) override { return false; }
  std::unique_ptr<Differ> Finish(Type) override { return nullptr; }
  void Record(std::unique_ptr<Differ>) {}
};
const KindOf<slice, TestStep> kKind({ValueKind::Array});
}  // namespace kestrel::diff
CC
check no_same_types ContainerStepFor

# A node with runs (its entries have `at`) but no entry for a child of one.
cat >"$tmp/no_run_entry.cc" <<'CC'
#include "diff/build.h"
#include "diff/slice.h"
namespace kestrel::diff {
class TestNode final : public EntryContainer<TestNode, SliceEntry> {
 public:
  using EntryContainer::EntryContainer;
  static std::pair<bool, Error> TypesDiffer(const Value&, const Value&) { return {}; }
  const Value& LeftOf(size_t) const { return lhs_; }
  const Value& RightOf(size_t) const { return rhs_; }
  void openString(RenderContext&, std::string_view) const {}
  DifferClass Class() const override { return DifferClass::kSlice; }
  void AppendRenderKey(std::string&, size_t, const Layout&) const override {}
  void AppendListingKey(std::string&, size_t) const override {}
  void AppendPathSegment(std::string&, size_t) const override {}
  char ClosingChar(const Layout&) const override { return ']'; }
  std::string_view ListingBrackets() const override { return "[]"; }
  void Materialize() override {}
};
class TestStep final : public EntryStep<TestStep, SliceEntry> {
 public:
  static bool SameTypes(const Value&, const Value&) { return true; }
  void Start(const Value&, const Value&, bool) override {}
  bool Next(const Value*&, const Value*&) override { return false; }
  std::unique_ptr<Differ> Finish(Type) override { return nullptr; }
  void Record(std::unique_ptr<Differ>) {}
};
const KindOf<TestNode, TestStep> kKind({ValueKind::Array});
}  // namespace kestrel::diff
CC
check no_run_entry ContainerNode

exit $fail
