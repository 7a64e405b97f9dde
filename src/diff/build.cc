#include "diff/build.h"

#include "diff/json_hash.h"
#include "diff/map.h"
#include "diff/rules.h"
#include "diff/scalar.h"
#include "diff/slice.h"
#include "diff/stream.h"
#include "diff/struct.h"
#include "kestrel/errors.h"
#include "kestrel/jpath.h"

namespace kestrel::diff {
namespace {

// The address that the path stacks track for a dispatched value, or null
// for values without identity (and for empty arrays and objects).
const void* Identity(const Dispatched& d) {
  switch (d.kind) {
    case ValueKind::Array:
      // A stream declared with a container kind holds the caller's stream
      // object, not elements: its identity is that object.
      if (d.value.type()->stream) return d.value.pointer();
      return d.value.Len() == 0 ? nullptr : d.value.Elements();
    case ValueKind::Object:
      if (d.value.type()->stream) return d.value.pointer();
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

// Pushes one side's entries; returns false on a cycle (what it pushed is
// recorded in `pushed` either way).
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

// A stream is compared only with a stream: the kind its type declares says
// nothing of its payload, so no differ of that kind may read it. A stream
// and a value that is not one are never of one type, so pairs of one type
// (every pair of decoded JSON) need not look.
bool StreamBesideOther(const Value& lhs, const Value& rhs) {
  return lhs.type() != rhs.type() && (lhs.IsStream() || rhs.IsStream());
}

}  // namespace

std::span<const ContainerKind* const> RegisteredKinds() {
  static const ContainerKind* const kKinds[] = {&MapKind(),
                                                &StructKind(),
                                                &SliceKind(),
                                                &MyersSliceKind(),
                                                &MyersExactSliceKind(),
                                                &MyersPairingSliceKind(),
                                                &MyersPairingExactSliceKind(),
                                                &RuledSliceKind()};
  return kKinds;
}

KindTable::KindTable(diffFn slice_fn, const ContainerKind* arrays) {
  for (const ContainerKind* kind : RegisteredKinds()) {
    if (kind->selected_by() != nullptr && kind->selected_by() != slice_fn) continue;
    for (size_t k = 0; k < kValueKinds; ++k) {
      if (kind->Compares(static_cast<ValueKind>(k))) kinds_[k] = kind;
    }
  }
  if (arrays != nullptr && kinds_[static_cast<size_t>(ValueKind::Array)] != nullptr) {
    for (ValueKind k : {ValueKind::Array, ValueKind::FixedArray}) {
      kinds_[static_cast<size_t>(k)] = arrays;
    }
  }
}

namespace {

bool Tracks(const config& c) { return c.rules != nullptr && !c.rules->rules.empty(); }

}  // namespace

Builder::Builder(const config& c, visited& v)
    : cfg(c),
      vis(v),
      kinds(c.sliceFn, Tracks(c) ? &RuledSliceKind() : nullptr),
      lazy_ok(kinds.For(ValueKind::Array) != nullptr),
      tracking(Tracks(c)),
      base_arrays(tracking ? KindTable(c.sliceFn).For(ValueKind::Array) : nullptr),
      may_split(lazy_ok && !tracking) {}
Builder::~Builder() = default;

JsonHashMemo& Builder::hash_memo() {
  if (hash_memo_ == nullptr) hash_memo_ = std::make_unique<JsonHashMemo>();
  return *hash_memo_;
}

Built Builder::Diff(const Value& lhs, const Value& rhs) {
  size_t bottom = depth_;
  Built first;
  bool done = Begin(lhs, rhs, first);
  MarkPath(done);
  return Run(bottom, std::move(first), done);
}

Built Builder::Container(const ContainerKind& kind, const Value& lhs, const Value& rhs) {
  size_t bottom = depth_;
  Built first;
  bool done = BeginContainer(kind, lhs, rhs, 0, 0, first);
  MarkPath(done);
  return Run(bottom, std::move(first), done);
}

Built Builder::DiffElement(size_t index, const Value& lhs, const Value& rhs) {
  if (!tracking) return Diff(lhs, rhs);
  size_t size = path_.size(), stripped = stripped_.size();
  AppendIndexSegment(path_, index);
  stripped_.append("[]");
  Built out = Diff(lhs, rhs);
  path_.resize(size);
  stripped_.resize(stripped);
  return out;
}

void Builder::ExtendPath(const ContainerStep& step) {
  path_.resize(step.path_size);
  stripped_.resize(step.stripped_size);
  size_t at = path_.size();
  step.AppendChildSegment(path_);
  std::string_view piece(path_.data() + at, path_.size() - at);
  if (piece.front() == '[') {
    stripped_.append("[]");
  } else if (piece.find('[') == std::string_view::npos) {
    stripped_.append(piece);
  } else {
    // A key whose plain form holds a bracket: stripped as a whole path is.
    stripped_ = jpath::StripIndices(path_);
  }
}

bool Builder::Begin(const Value& lhs, const Value& rhs, Built& out) {
  Dispatched l = indirectValueOf(lhs);
  Dispatched r = indirectValueOf(rhs);
  bool lnull = IsNullSide(l.value);
  bool rnull = IsNullSide(r.value);
  if (lnull || rnull) {
    if (!lnull || !rnull) {
      out.node = std::make_unique<types>(l.value, r.value);
    } else if (ScalarDiff(l.value, r.value) != Identical) {
      out.node = std::make_unique<scalar>(l.value, r.value);
    }
    return true;
  }

  int lpushed = 0, rpushed = 0;
  if (!PushSide(vis.lhs, vis.lhs_refs, l, lpushed) ||
      !PushSide(vis.rhs, vis.rhs_refs, r, rpushed)) {
    PopSide(vis.lhs, vis.lhs_refs, lpushed);
    PopSide(vis.rhs, vis.rhs_refs, rpushed);
    out = {std::make_unique<types>(l.value, r.value), errCircular()};
    return true;
  }

  const Value& lv = l.value;
  const Value& rv = r.value;
  if (lv.IsStream() && rv.IsStream()) {
    out = stream::Build(*this, lv, rv);
  } else if (IsScalarKind(l.kind) && IsScalarKind(r.kind)) {
    if (ScalarDiff(lv, rv) != Identical) out.node = std::make_unique<scalar>(lv, rv);
  } else if (l.kind != r.kind) {
    out.node = std::make_unique<types>(lv, rv);
  } else if (const ContainerKind* kind = kinds.For(l.kind)) {
    return BeginContainer(*kind, lv, rv, lpushed, rpushed, out);
  } else if (l.kind == ValueKind::Array || l.kind == ValueKind::FixedArray) {
    // A caller's own array differ.
    if (StreamBesideOther(lv, rv)) {
      out.node = std::make_unique<types>(lv, rv);
    } else {
      auto [node, err] = cfg.sliceFn(cfg, lv, rv, vis);
      // Its node comes back for identical arrays too.
      bool identical = !err && node != nullptr && node->Diff() == Identical;
      out = {std::move(node), std::move(err), identical};
    }
  } else {
    out = {std::make_unique<types>(lv, rv), NewErrUnsupported(lv.type(), rv.type())};
  }
  PopSide(vis.lhs, vis.lhs_refs, lpushed);
  PopSide(vis.rhs, vis.rhs_refs, rpushed);
  return true;
}

bool Builder::BeginContainer(const ContainerKind& kind, const Value& lhs, const Value& rhs,
                             int lpushed, int rpushed, Built& out) {
  // Pairs of one type (every pair of decoded JSON) skip the kind's checks,
  // and the stream test with them (see StreamBesideOther).
  if (lhs.type() != rhs.type() || lhs.type() == nullptr) {
    bool settled = false;
    if (lhs.IsStream() || rhs.IsStream()) {
      out.node = std::make_unique<types>(lhs, rhs);
      settled = true;
    } else if (!kind.SameTypes(lhs, rhs)) {
      auto [differ, err] = kind.TypesDiffer(lhs, rhs);
      if (err || differ) {
        out.node = kind.Mismatched(lhs, rhs, err ? InvalidType : TypesDiffer);
        out.err = std::move(err);
        settled = true;
      }
    }
    if (settled) {
      PopSide(vis.lhs, vis.lhs_refs, lpushed);
      PopSide(vis.rhs, vis.rhs_refs, rpushed);
      return true;
    }
  }
  Push(kind, lhs, rhs, lpushed, rpushed);
  return false;
}

void Builder::Push(const ContainerKind& kind, const Value& lhs, const Value& rhs, int lpushed,
                   int rpushed) {
  if (depth_ == steps_.size()) {
    steps_.push_back(kind.NewStep());
  } else if (steps_[depth_]->kind != &kind) {
    steps_[depth_] = kind.NewStep();
  }
  ContainerStep& step = *steps_[depth_++];
  step.kind = &kind;
  step.builder = this;
  step.lpushed = lpushed;
  step.rpushed = rpushed;
  step.Start(lhs, rhs, lazy_ok);
}

Built Builder::Finish(ContainerStep& step, Error err) {
  PopSide(vis.lhs, vis.lhs_refs, step.lpushed);
  PopSide(vis.rhs, vis.rhs_refs, step.rpushed);
  if (step.error) {
    if (!err) err = std::move(step.error);
    step.error = Error();
  }
  if (!err && !step.any && !step.keep && lazy_ok) return {};
  // After an error, or when the children were built in full, the
  // classification is left to be computed on request.
  Type t = !err && step.any ? ContentDiffer : Type{-1};
  bool identical = !err && !step.any;
  return {step.Finish(t), std::move(err), identical};
}

Built Builder::Run(size_t bottom, Built first, bool have_first) {
  return tracking ? RunLoop<true>(bottom, std::move(first), have_first)
                  : RunLoop<false>(bottom, std::move(first), have_first);
}

template <bool kTracking>
Built Builder::RunLoop(size_t bottom, Built first, bool have_first) {
  Built result = std::move(first);
  bool have = have_first;
  // `have` means `result` holds the answer for the pair most recently begun:
  // hand it to the step that asked, which may finish (and so produce the
  // answer for its own pair).
  for (;;) {
    if (have) {
      if (depth_ == bottom) return result;
      ContainerStep& step = *steps_[depth_ - 1];
      Error err;
      if (step.Deliver(std::move(result), err)) {
        // The container stops at the failing child and passes the error up.
        result = Finish(step, std::move(err));
        --depth_;
        continue;
      }
      have = false;
    }
    ContainerStep& step = *steps_[depth_ - 1];
    const Value* l;
    const Value* r;
    if (step.Next(l, r)) {
      if constexpr (kTracking) ExtendPath(step);
      have = Begin(*l, *r, result);
      if constexpr (kTracking) MarkPath(have);
      continue;
    }
    result = Finish(step, Error());
    --depth_;
    have = true;
  }
}

std::pair<std::unique_ptr<Differ>, Error> NewContainer(const ContainerKind& kind, const config& c,
                                                       const Value& lhs, const Value& rhs,
                                                       visited& v) {
  Built built = Builder(c, v).Container(kind, lhs, rhs);
  if (built.node == nullptr) built.node = kind.Lazy(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

Dispatched indirectValueOf(const Value& v) {
  if (v.IsStream()) return {v, v.kind(), nullptr};
  if (v.kind() == ValueKind::Reference && v.Target() != nullptr) {
    const Value* cell = v.Target();
    if (v.type()->elem->kind == ValueKind::Slot) return {*cell, ValueKind::Slot, cell};
    return {*cell, cell->kind(), cell};
  }
  return {v, v.kind(), nullptr};
}

}  // namespace kestrel::diff
