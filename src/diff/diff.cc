#include "diff/diff.h"

#include "diff/build.h"

namespace kestrel::diff {
namespace {

bool IsNullSide(const Value& v) {
  return v.IsNull() || (v.kind() == ValueKind::Reference && v.Target() == nullptr);
}

// The address that the path stacks track for a dispatched value, or null
// for values without identity (and for empty arrays and objects).
const void* Identity(const Dispatched& d) {
  switch (d.kind) {
    case ValueKind::Array:
      return d.value.Len() == 0 ? nullptr : d.value.Elements();
    case ValueKind::Object:
      return d.value.ObjectSize() == 0 ? nullptr : d.value.pointer();
    case ValueKind::Reference:
      return d.value.Target();
    case ValueKind::Channel:
    case ValueKind::Function:
    case ValueKind::RawAddress:
      return d.value.pointer();
    default:
      return nullptr;
  }
}

// Pushes one side's entries; returns false (pushing nothing more) on a cycle.
bool PushSide(AddressStack& stack, AddressStack& refs, const Dispatched& d, int& pushed) {
  if (const void* a = Identity(d)) {
    if (stack.Contains(a)) return false;
    stack.Push(a);
    pushed |= 1;
  }
  if (d.ref != nullptr) {
    if (refs.Contains(d.ref)) return false;
    refs.Push(d.ref);
    pushed |= 2;
  }
  return true;
}

void PopSide(AddressStack& stack, AddressStack& refs, int pushed) {
  if (pushed & 1) stack.Pop();
  if (pushed & 2) refs.Pop();
}

Built diffValues(Builder& b, const Dispatched& l, const Dispatched& r) {
  const Value& lv = l.value;
  const Value& rv = r.value;
  if (lv.IsStream() && rv.IsStream()) {
    return {std::make_unique<types>(lv, rv), NewErrUnsupported(lv.type(), rv.type())};
  }
  if (IsScalarKind(l.kind) && IsScalarKind(r.kind)) {
    if (ScalarDiff(lv, rv) == Identical) return {};
    return {std::make_unique<scalar>(lv, rv), Error()};
  }
  if (l.kind == r.kind) {
    switch (l.kind) {
      case ValueKind::FixedArray:
      case ValueKind::Array:
        if (b.cfg.sliceFn == newSlice) return buildSlice(b, lv, rv);
        {
          auto [node, err] = b.cfg.sliceFn(b.cfg, lv, rv, b.vis);
          return {std::move(node), std::move(err)};
        }
      case ValueKind::Object:
        return buildMap(b, lv, rv);
      case ValueKind::Record:
        return buildStruct(b, lv, rv);
      default:
        return {std::make_unique<types>(lv, rv), NewErrUnsupported(lv.type(), rv.type())};
    }
  }
  return {std::make_unique<types>(lv, rv), Error()};
}

}  // namespace

Dispatched indirectValueOf(const Value& v) {
  if (v.IsStream()) return {v, v.kind(), nullptr};
  if (v.kind() == ValueKind::Reference && v.Target() != nullptr) {
    const Value* cell = v.Target();
    if (v.type()->elem->kind == ValueKind::Slot) return {*cell, ValueKind::Slot, cell};
    return {*cell, cell->kind(), cell};
  }
  return {v, v.kind(), nullptr};
}

Builder::Builder(const config& c, visited& v) : cfg(c), vis(v), lazy_ok(c.sliceFn == newSlice) {}

Built Builder::Diff(const Value& lhs, const Value& rhs) {
  Dispatched l = indirectValueOf(lhs);
  Dispatched r = indirectValueOf(rhs);
  bool lnull = IsNullSide(l.value);
  bool rnull = IsNullSide(r.value);
  if (lnull && rnull) {
    if (ScalarDiff(l.value, r.value) == Identical) return {};
    return {std::make_unique<scalar>(l.value, r.value), Error()};
  }
  if (lnull || rnull) return {std::make_unique<types>(l.value, r.value), Error()};

  int lpushed = 0, rpushed = 0;
  if (!PushSide(vis.lhs, vis.lhs_refs, l, lpushed) ||
      !PushSide(vis.rhs, vis.rhs_refs, r, rpushed)) {
    PopSide(vis.lhs, vis.lhs_refs, lpushed);
    PopSide(vis.rhs, vis.rhs_refs, rpushed);
    return {std::make_unique<types>(l.value, r.value), errCircular()};
  }
  Built result = diffValues(*this, l, r);
  PopSide(vis.lhs, vis.lhs_refs, lpushed);
  PopSide(vis.rhs, vis.rhs_refs, rpushed);
  return result;
}

std::unique_ptr<Differ> IdenticalNode(const Value& lhs, const Value& rhs) {
  Dispatched l = indirectValueOf(lhs);
  Dispatched r = indirectValueOf(rhs);
  if (IsNullSide(l.value) || IsScalarKind(l.kind)) {
    return std::make_unique<scalar>(l.value, r.value);
  }
  switch (l.kind) {
    case ValueKind::FixedArray:
    case ValueKind::Array:
      return slice::Lazy(l.value, r.value);
    case ValueKind::Object:
      return mapDiff::Lazy(l.value, r.value);
    case ValueKind::Record:
      return structDiff::Lazy(l.value, r.value);
    default:
      return std::make_unique<types>(l.value, r.value);
  }
}

std::unique_ptr<Differ> MakePendingNode(Pending& p, DifferClass missing, DifferClass excess) {
  if (p.node) return std::move(p.node);
  switch (p.what) {
    case Pending::kMissing:
      if (missing == DifferClass::kMapMissing) return std::make_unique<mapMissing>(*p.lhs);
      return std::make_unique<sliceMissing>(*p.lhs);
    case Pending::kExcess:
      if (excess == DifferClass::kMapExcess) return std::make_unique<mapExcess>(*p.rhs);
      return std::make_unique<sliceExcess>(*p.rhs);
    default:
      return IdenticalNode(*p.lhs, *p.rhs);
  }
}

std::pair<std::unique_ptr<Differ>, Error> diff(const config& c, const Value& lhs,
                                               const Value& rhs, visited& v) {
  Builder b(c, v);
  Built built = b.Diff(lhs, rhs);
  if (built.node == nullptr) built.node = IdenticalNode(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

std::pair<std::unique_ptr<Differ>, Error> Diff(const Value& lhs, const Value& rhs,
                                               const std::vector<ConfigOpt>& opts) {
  config c{newSlice};
  for (const ConfigOpt& opt : opts) c = opt(c);
  visited v;
  return diff(c, lhs, rhs, v);
}

}  // namespace kestrel::diff
