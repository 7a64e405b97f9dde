#!/usr/bin/env bash
# A container kind registered without a member its contract asks for stops
# the build at the registration, with a message naming the contract.
#   kind_contract_test.sh CXX SRC_DIR INCLUDE_DIR GENERATED_INCLUDE_DIR
set -u
cxx=$1 src=$2 inc=$3 gen=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# compile NAME: compiles $tmp/NAME.cc, its messages in $tmp/NAME.err.
compile() {
  "$cxx" -std=c++20 -fsyntax-only -I"$src" -I"$inc" -I"$gen" "$tmp/$1.cc" 2>"$tmp/$1.err"
}
# refused NAME CONTRACT: $tmp/NAME.cc must fail on CONTRACT.
refused() {
  if compile "$1"; then
    echo "FAIL $1: compiled"
    fail=1
  elif ! grep -q "lacks a member of $2" "$tmp/$1.err"; then
    echo "FAIL $1: not refused by $2:"
    head -20 "$tmp/$1.err"
    fail=1
  fi
}

# A complete array kind with runs, registered at the end.
cat >"$tmp/complete.cc" <<'CC'
#include "diff/build.h"
#include "diff/slice.h"
namespace kestrel::diff {
class TestNode final : public EntryContainer<TestNode, SliceEntry> {
 public:
  using EntryContainer::EntryContainer;
  static std::pair<bool, Error> TypesDiffer(const Value&, const Value&) { return {}; }
  const Value& LeftOf(size_t) const { return lhs_; }
  const Value& RightOf(size_t) const { return rhs_; }
  static Entry RunEntry(size_t i) { return {nullptr, static_cast<uint32_t>(i)}; }
  void openString(RenderContext&, std::string_view) const {}
  DifferClass Class() const override { return DifferClass::kSlice; }
  void AppendRenderKey(std::string&, size_t, const Layout&) const override {}
  void AppendListingKey(std::string&, size_t) const override {}
  PathSegment SegmentAt(size_t i) const override { return {true, i, {}, Value()}; }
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
  void AppendChildSegment(std::string&) const override {}
  void Record(std::unique_ptr<Differ>) {}
};
const KindOf<TestNode, TestStep> kKind({ValueKind::Array});
}  // namespace kestrel::diff
CC
if ! compile complete; then
  echo "FAIL complete: refused:"
  head -20 "$tmp/complete.err"
  fail=1
fi

# Each case drops one member from the complete kind.
# case NAME PATTERN CONTRACT: without the line matching PATTERN.
case_without() {
  grep -v "$2" "$tmp/complete.cc" >"$tmp/$1.cc"
  refused "$1" "$3"
}
case_without no_same_types 'SameTypes' ContainerStepFor
case_without no_record 'void Record' ContainerStepFor
case_without no_run_entry 'RunEntry' ContainerNode
case_without no_left_of 'LeftOf' ContainerNode
case_without no_type_check 'TypesDiffer' ContainerNode
case_without no_opening 'openString' ContainerNode

exit $fail
