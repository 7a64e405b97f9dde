#include "diff/build.h"

#include <algorithm>

#include "diff/errors.h"
#include "diff/scalar.h"
#include "diff/slice.h"
#include "text/bytes.h"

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

// A value that the comparison settles as a leaf without dispatch: null, or
// a scalar that is neither a reference nor a stream. (Raw addresses go the
// long way: they are tracked on the path stacks.)
inline bool IsPlainLeaf(const Value& v) {
  const TypeDescriptor* t = v.type();
  return t == nullptr ||
         (IsScalarKind(t->kind) && t->kind != ValueKind::RawAddress && !t->stream);
}

// The node for a pair of plain leaves, or null when they are identical.
inline std::unique_ptr<Differ> LeafNode(const Value& a, const Value& b) {
  if (a.type() == b.type()) {
    if (a.IsNull()) return nullptr;
    switch (a.kind()) {
      case ValueKind::Float64:
        if (a.AsFloat64() == b.AsFloat64()) return nullptr;
        break;
      case ValueKind::String:
        if (a.AsString() == b.AsString()) return nullptr;
        break;
      default:
        if (ScalarEqual(a, b)) return nullptr;
        break;
    }
    return std::make_unique<scalar>(a, b);
  }
  if (a.IsNull() != b.IsNull()) return std::make_unique<types>(a, b);
  return std::make_unique<scalar>(a, b);
}

}  // namespace

// One container pair under comparison. Its children are recorded straight
// into the entry list that its node will own.
struct Builder::Frame {
  Kind kind;
  bool merged = false;  // objects: keys merged in order, else a key union
  Value lhs, rhs;
  int lpushed = 0, rpushed = 0;  // path-stack entries to pop when done
  // Whether children are being recorded. Slices and merged objects start
  // recording at their first difference (all before it were identical).
  bool recording = false;
  bool any = false;  // something differs
  size_t i = 0, j = 0;
  size_t current = 0;  // position of the child being compared
  std::vector<UnionEntry> keys;
  // The child being compared.
  Value cur_key;
  const Value* cur_lhs = nullptr;
  const Value* cur_rhs = nullptr;
  // The recorded children; the one of the frame's kind is used.
  std::vector<mapDiff::Entry> map_entries;
  std::vector<slice::Entry> slice_entries;
  std::vector<structDiff::Entry> struct_entries;

  // Records a child: an identical pair when `node` is null.
  void Record(const Value& key, const Value* l, const Value* r, std::unique_ptr<Differ> node,
              size_t index) {
    switch (kind) {
      case Kind::kMap:
        map_entries.push_back({key, std::move(node), l, r});
        break;
      case Kind::kSlice:
        slice_entries.push_back({std::move(node), l, r});
        break;
      case Kind::kStruct:
        struct_entries.push_back({lhs.type()->fields[index].name, std::move(node), l, r});
        break;
    }
  }
};

Builder::Builder(const config& c, visited& v) : cfg(c), vis(v), lazy_ok(c.sliceFn == newSlice) {}
Builder::~Builder() = default;

Built Builder::Diff(const Value& lhs, const Value& rhs) {
  size_t bottom = frames_.size();
  Built first;
  bool done = Begin(lhs, rhs, first);
  return Run(bottom, std::move(first), done);
}

Built Builder::Container(Kind kind, const Value& lhs, const Value& rhs) {
  size_t bottom = frames_.size();
  Built first;
  bool done = BeginContainer(kind, lhs, rhs, 0, 0, first);
  return Run(bottom, std::move(first), done);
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
    out = {std::make_unique<types>(lv, rv), NewErrUnsupported(lv.type(), rv.type())};
  } else if (IsScalarKind(l.kind) && IsScalarKind(r.kind)) {
    if (ScalarDiff(lv, rv) != Identical) out.node = std::make_unique<scalar>(lv, rv);
  } else if (l.kind != r.kind) {
    out.node = std::make_unique<types>(lv, rv);
  } else {
    switch (l.kind) {
      case ValueKind::FixedArray:
      case ValueKind::Array:
        if (cfg.sliceFn == newSlice) {
          return BeginContainer(Kind::kSlice, lv, rv, lpushed, rpushed, out);
        } else {
          auto [node, err] = cfg.sliceFn(cfg, lv, rv, vis);
          out = {std::move(node), std::move(err)};
        }
        break;
      case ValueKind::Object:
        return BeginContainer(Kind::kMap, lv, rv, lpushed, rpushed, out);
      case ValueKind::Record:
        return BeginContainer(Kind::kStruct, lv, rv, lpushed, rpushed, out);
      default:
        out = {std::make_unique<types>(lv, rv), NewErrUnsupported(lv.type(), rv.type())};
        break;
    }
  }
  PopSide(vis.lhs, vis.lhs_refs, lpushed);
  PopSide(vis.rhs, vis.rhs_refs, rpushed);
  return true;
}

// The common case of the containers' own type checks: both sides present
// and of matching element (and key) kinds, or of one record type.
inline bool SameContainerTypes(Builder::Kind kind, const Value& lhs, const Value& rhs) {
  const TypeDescriptor* l = lhs.type();
  const TypeDescriptor* r = rhs.type();
  if (l == nullptr || r == nullptr) return false;
  if (l == r) return true;
  switch (kind) {
    case Builder::Kind::kMap:
      return l->elem->kind == r->elem->kind && l->key->kind == r->key->kind;
    case Builder::Kind::kSlice:
      return l->elem->kind == r->elem->kind;
    default:
      return false;
  }
}

bool Builder::BeginContainer(Kind kind, const Value& lhs, const Value& rhs, int lpushed,
                             int rpushed, Built& out) {
  if (!SameContainerTypes(kind, lhs, rhs)) return BeginMismatched(kind, lhs, rhs, lpushed, rpushed, out);
  PushFrame(kind, lhs, rhs, lpushed, rpushed);
  return false;
}

bool Builder::BeginMismatched(Kind kind, const Value& lhs, const Value& rhs, int lpushed,
                              int rpushed, Built& out) {
  std::pair<bool, Error> check;
  switch (kind) {
    case Kind::kMap:
      check = mapTypesDiffer(lhs, rhs);
      break;
    case Kind::kSlice:
      check = sliceTypesDiffer(lhs, rhs);
      break;
    case Kind::kStruct:
      check = structTypesDiffer(lhs, rhs);
      break;
  }
  auto& [differ, err] = check;
  if (err || differ) {
    Type t = err ? InvalidType : TypesDiffer;
    switch (kind) {
      case Kind::kMap:
        out.node = std::make_unique<mapDiff>(lhs, rhs, std::vector<mapDiff::Entry>{}, t);
        break;
      case Kind::kSlice:
        out.node = std::make_unique<slice>(lhs, rhs, std::vector<slice::Entry>{},
                                           std::vector<size_t>{}, t);
        break;
      case Kind::kStruct:
        out.node = std::make_unique<structDiff>(lhs, rhs, std::vector<structDiff::Entry>{}, t);
        break;
    }
    out.err = err;
    PopSide(vis.lhs, vis.lhs_refs, lpushed);
    PopSide(vis.rhs, vis.rhs_refs, rpushed);
    return true;
  }
  PushFrame(kind, lhs, rhs, lpushed, rpushed);
  return false;
}

void Builder::PushFrame(Kind kind, const Value& lhs, const Value& rhs, int lpushed, int rpushed) {
  Frame& f = frames_.emplace_back();
  f.kind = kind;
  f.lhs = lhs;
  f.rhs = rhs;
  f.lpushed = lpushed;
  f.rpushed = rpushed;
  if (kind == Kind::kMap) {
    f.merged = Mergeable(lhs, rhs);
    if (!f.merged) f.keys = getKeys(lhs, rhs);
  }
  // Only positional arrays and merged objects can tell which children
  // came before the first difference; the others record from the start.
  f.recording = !lazy_ok || kind == Kind::kStruct || (kind == Kind::kMap && !f.merged);
}

void Builder::StartRecording(Frame& f, size_t upto) {
  f.recording = true;
  if (f.kind == Kind::kSlice) {
    const Value* l = f.lhs.Elements();
    const Value* r = f.rhs.Elements();
    f.slice_entries.reserve(std::max(f.lhs.Len(), f.rhs.Len()));
    for (size_t t = 0; t < upto; ++t) f.slice_entries.push_back({nullptr, &l[t], &r[t]});
  } else {
    // Merged objects: every member before `upto` was paired (i == j).
    const StringMember* lm = f.lhs.StringMembers();
    const StringMember* rm = f.rhs.StringMembers();
    const TypeDescriptor* key_type = f.lhs.type()->key;
    // The union has at most this many keys; capacity never touched costs
    // no memory, while growing would briefly hold two copies.
    f.map_entries.reserve(f.lhs.ObjectSize() + f.rhs.ObjectSize());
    for (size_t t = 0; t < upto; ++t) {
      f.map_entries.push_back(
          {Value::FromPointer(key_type, lm[t].key), nullptr, &lm[t].value, &rm[t].value});
    }
  }
}

bool Builder::Next(Frame& f, const Value*& lhs, const Value*& rhs) {
  switch (f.kind) {
    case Kind::kSlice: {
      const Value* l = f.lhs.Elements();
      const Value* r = f.rhs.Elements();
      size_t ln = f.lhs.Len(), rn = f.rhs.Len(), n = std::max(ln, rn);
      while (f.i < n) {
        size_t i = f.i++;
        if (i < ln && i < rn) {
          if (IsPlainLeaf(l[i]) && IsPlainLeaf(r[i])) {
            std::unique_ptr<Differ> node = LeafNode(l[i], r[i]);
            if (node != nullptr || f.recording) {
              if (node != nullptr && !f.recording) StartRecording(f, i);
              f.any |= node != nullptr;
              f.slice_entries.push_back({std::move(node), &l[i], &r[i]});
            }
            continue;
          }
          f.current = i;
          f.cur_lhs = lhs = &l[i];
          f.cur_rhs = rhs = &r[i];
          return true;
        }
        if (!f.recording) StartRecording(f, i);
        f.any = true;
        if (i < rn) {
          f.slice_entries.push_back({std::make_unique<sliceExcess>(r[i]), nullptr, &r[i]});
        } else {
          f.slice_entries.push_back({std::make_unique<sliceMissing>(l[i]), &l[i], nullptr});
        }
      }
      return false;
    }
    case Kind::kMap: {
      if (!f.merged) {
        while (f.i < f.keys.size()) {
          const UnionEntry& k = f.keys[f.i++];
          if (k.l != npos && k.r != npos) {
            f.cur_lhs = lhs = &f.lhs.MemberValue(k.l);
            f.cur_rhs = rhs = &f.rhs.MemberValue(k.r);
            f.cur_key = f.lhs.MemberKey(k.l);
            return true;
          }
          f.any = true;
          if (k.l != npos) {
            const Value& v = f.lhs.MemberValue(k.l);
            f.map_entries.push_back(
                {f.lhs.MemberKey(k.l), std::make_unique<mapMissing>(v), &v, nullptr});
          } else {
            const Value& v = f.rhs.MemberValue(k.r);
            f.map_entries.push_back(
                {f.rhs.MemberKey(k.r), std::make_unique<mapExcess>(v), nullptr, &v});
          }
        }
        return false;
      }
      const StringMember* lm = f.lhs.StringMembers();
      const StringMember* rm = f.rhs.StringMembers();
      size_t ln = f.lhs.ObjectSize(), rn = f.rhs.ObjectSize();
      const TypeDescriptor* key_type = f.lhs.type()->key;
      while (f.i < ln || f.j < rn) {
        int c = f.i == ln ? 1 : (f.j == rn ? -1 : text::CompareBytes(lm[f.i].Key(), rm[f.j].Key()));
        if (c == 0) {
          const Value& a = lm[f.i].value;
          const Value& b = rm[f.j].value;
          if (IsPlainLeaf(a) && IsPlainLeaf(b)) {
            std::unique_ptr<Differ> node = LeafNode(a, b);
            if (node != nullptr || f.recording) {
              if (node != nullptr && !f.recording) StartRecording(f, f.i);
              f.any |= node != nullptr;
              f.map_entries.push_back(
                  {Value::FromPointer(key_type, lm[f.i].key), std::move(node), &a, &b});
            }
            ++f.i;
            ++f.j;
            continue;
          }
          f.current = f.i;
          f.cur_lhs = lhs = &a;
          f.cur_rhs = rhs = &b;
          f.cur_key = Value::FromPointer(key_type, lm[f.i].key);
          ++f.i;
          ++f.j;
          return true;
        }
        if (!f.recording) StartRecording(f, f.i);
        f.any = true;
        if (c < 0) {
          const Value& v = lm[f.i].value;
          f.map_entries.push_back(
              {Value::FromPointer(key_type, lm[f.i].key), std::make_unique<mapMissing>(v), &v,
               nullptr});
          ++f.i;
        } else {
          const Value& v = rm[f.j].value;
          f.map_entries.push_back(
              {Value::FromPointer(key_type, rm[f.j].key), std::make_unique<mapExcess>(v), nullptr,
               &v});
          ++f.j;
        }
      }
      return false;
    }
    case Kind::kStruct: {
      const auto& fields = f.lhs.type()->fields;
      while (f.i < fields.size()) {
        size_t i = f.i++;
        if (!fields[i].exported) continue;
        f.current = i;
        f.cur_lhs = lhs = &f.lhs.Field(i);
        f.cur_rhs = rhs = &f.rhs.Field(i);
        return true;
      }
      return false;
    }
  }
  return false;
}

bool Builder::Deliver(Frame& f, Built child, Error& err) {
  if (child.node != nullptr || child.err) {
    if (!f.recording) StartRecording(f, f.current);
    f.any = true;
    f.Record(f.cur_key, f.cur_lhs, f.cur_rhs, std::move(child.node), f.current);
    err = std::move(child.err);
    return static_cast<bool>(err);
  }
  if (f.recording) f.Record(f.cur_key, f.cur_lhs, f.cur_rhs, nullptr, f.current);
  return false;
}

Built Builder::Finish(Frame& f, Error err) {
  PopSide(vis.lhs, vis.lhs_refs, f.lpushed);
  PopSide(vis.rhs, vis.rhs_refs, f.rpushed);
  if (!err && !f.any && lazy_ok) return {};
  // After an error, or when the children were built in full, the
  // classification is left to be computed on request.
  Type t = !err && f.any ? ContentDiffer : Type{-1};
  Built out;
  switch (f.kind) {
    case Kind::kMap:
      if (!f.merged) SortByPlainForm(f.map_entries);
      out.node = std::make_unique<mapDiff>(f.lhs, f.rhs, std::move(f.map_entries), t);
      break;
    case Kind::kSlice:
      out.node = std::make_unique<slice>(f.lhs, f.rhs, std::move(f.slice_entries),
                                         std::vector<size_t>{}, t);
      break;
    case Kind::kStruct:
      SortByName(f.struct_entries);
      out.node = std::make_unique<structDiff>(f.lhs, f.rhs, std::move(f.struct_entries), t);
      break;
  }
  out.err = std::move(err);
  return out;
}

Built Builder::Run(size_t bottom, Built first, bool have_first) {
  Built result = std::move(first);
  bool have = have_first;
  // `have` means `result` holds the answer for the pair most recently begun:
  // hand it to the frame that asked, which may finish (and so produce the
  // answer for its own pair).
  for (;;) {
    if (have) {
      if (frames_.size() == bottom) return result;
      Frame& f = frames_.back();
      Error err;
      if (Deliver(f, std::move(result), err)) {
        // The container stops at the failing child and passes the error up.
        result = Finish(f, std::move(err));
        frames_.pop_back();
        continue;
      }
      have = false;
    }
    Frame& f = frames_.back();
    const Value* l;
    const Value* r;
    if (Next(f, l, r)) {
      have = Begin(*l, *r, result);
      continue;
    }
    result = Finish(f, Error());
    frames_.pop_back();
    have = true;
  }
}

std::pair<std::unique_ptr<Differ>, Error> newMap(const config& c, const Value& lhs,
                                                 const Value& rhs, visited& v) {
  Built built = Builder(c, v).Container(Builder::Kind::kMap, lhs, rhs);
  if (built.node == nullptr) built.node = mapDiff::Lazy(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

std::pair<std::unique_ptr<Differ>, Error> newSlice(const config& c, const Value& lhs,
                                                   const Value& rhs, visited& v) {
  Built built = Builder(c, v).Container(Builder::Kind::kSlice, lhs, rhs);
  if (built.node == nullptr) built.node = slice::Lazy(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

std::pair<std::unique_ptr<Differ>, Error> newStruct(const config& c, const Value& lhs,
                                                    const Value& rhs, visited& v) {
  Built built = Builder(c, v).Container(Builder::Kind::kStruct, lhs, rhs);
  if (built.node == nullptr) built.node = structDiff::Lazy(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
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
