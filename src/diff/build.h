// Internal: building a comparison tree.
//
// Building is bottom-up and iterative: the pairs under comparison form an
// explicit stack (documents nest 10000 levels deep and more), and a pair
// found identical comes back without a node (Built::node null, no error),
// so an identical subtree costs no allocation at all. A container that
// turns out to differ records its identical children without nodes too
// (their values are enough to render them); a walk that asks for one gets
// a lazy node, which knows it is identical and makes its own children only
// when walked in turn.
#ifndef KESTREL_DIFF_BUILD_H_
#define KESTREL_DIFF_BUILD_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/config.h"
#include "diff/cyclic_detection.h"
#include "diff/differ.h"
#include "diff/map.h"
#include "diff/slice.h"
#include "diff/struct.h"
#include "value/value.h"

namespace kestrel::diff {

struct Built {
  std::unique_ptr<Differ> node;  // null with no error: identical, not built
  Error err;
};

class Builder {
 public:
  Builder(const config& c, visited& v);
  ~Builder();

  // The recursive comparison of one pair: dereference, settle nulls, guard
  // against cycles, dispatch by kind.
  Built Diff(const Value& lhs, const Value& rhs);

  // Compares a pair of the given container kind directly, as the public
  // constructors do (no dispatch, nothing pushed on the path stacks).
  enum class Kind : unsigned char { kMap, kSlice, kStruct };
  Built Container(Kind kind, const Value& lhs, const Value& rhs);

  const config& cfg;
  visited& vis;
  // False when the caller replaced the array constructor with one of its own:
  // then every node is built in full, since a lazy node could not rebuild
  // its arrays without the configuration.
  const bool lazy_ok;

 private:
  struct Frame;
  // Starts comparing a pair: either gives the result at once (true) or
  // pushes a frame for a container pair (false).
  bool Begin(const Value& lhs, const Value& rhs, Built& out);
  bool BeginContainer(Kind kind, const Value& lhs, const Value& rhs, int lpushed, int rpushed,
                      Built& out);
  // The pair failed the quick type check: the container's own check decides.
  bool BeginMismatched(Kind kind, const Value& lhs, const Value& rhs, int lpushed, int rpushed,
                       Built& out);
  void PushFrame(Kind kind, const Value& lhs, const Value& rhs, int lpushed, int rpushed);
  // Runs until the frames above `bottom` are done.
  Built Run(size_t bottom, Built first, bool have_first);
  // Records the result of the current child of `f`; true (with `err` set)
  // when the child failed and `f` must finish.
  bool Deliver(Frame& f, Built child, Error& err);
  // Advances `f` to its next child pair; false when it has none left.
  bool Next(Frame& f, const Value*& lhs, const Value*& rhs);
  void StartRecording(Frame& f, size_t upto);
  Built Finish(Frame& f, Error err);

  std::vector<Frame> frames_;
};


// The dispatched value: what the comparison sees of an input value.
struct Dispatched {
  Value value;      // handed to the differ
  ValueKind kind;   // what the kind tests see (Slot for a reference to a slot)
  const void* ref;  // the target of a reference followed, or null
};
Dispatched indirectValueOf(const Value& v);

// Key helpers shared by the object differ and the builder.

// True when both objects keep sorted, unique text keys of the same key type,
// so that the union of their keys is a merge.
bool Mergeable(const Value& lhs, const Value& rhs);
// The union of the keys of two objects that are not Mergeable: left keys in
// order, then the right keys the left lacks; the member index on each side
// or npos.
struct UnionEntry {
  size_t l, r;
};
inline constexpr size_t npos = static_cast<size_t>(-1);
std::vector<UnionEntry> getKeys(const Value& lhs, const Value& rhs);
// Puts entries of objects that are not Mergeable into output order.
void SortByPlainForm(std::vector<mapDiff::Entry>& entries);
// Puts record entries into output order.
void SortByName(std::vector<structDiff::Entry>& entries);

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_BUILD_H_
