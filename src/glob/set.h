// Glob patterns (the syntax of glob.h) matched together: a text matches a
// set when it matches any of its patterns as a whole. A SetMatcher reads each
// character once, whatever the number and the length of the patterns, and
// can carry its work on a text over to longer texts that extend it, such as
// the paths of a depth-first walk.
#ifndef KESTREL_GLOB_SET_H_
#define KESTREL_GLOB_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "glob/glob.h"
#include "kestrel/error.h"

namespace kestrel::glob {

// The compiled patterns of a set. Copies share the compiled form; adding to
// one copy leaves the others as they were.
class PatternSet {
 public:
  PatternSet();

  // Compiles `pattern` and adds it. On failure adds nothing and returns the
  // error that Pattern::Compile gives for it.
  Error Add(std::string_view pattern);
  // Adds a compiled pattern, whatever limit on sequences it was compiled with.
  void Add(const Pattern& pattern);

  // Returns the number of patterns added.
  size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  friend class SetMatcher;
  struct Compiled;
  std::shared_ptr<Compiled> compiled_;
};

// Matches texts against a PatternSet (of the moment it was made; later
// additions to the set are not seen).
//
// The patterns are read as one automaton whose states are built on demand,
// as texts need them, and kept: a character costs one table look-up once the
// states it passes through exist, and building a state costs time linear in
// the parts of the patterns that are still live there (runs of literals are
// followed by their longest partial match only). The states take at most
// about `budget_bytes`; beyond that they are dropped and built again as
// needed, which changes no answer.
//
// Besides whole texts, a matcher holds a stack of texts, each one extending
// the one below it by a piece; a text pushed reuses the work done for the
// text below it, so that a walk over a tree of paths costs the length of
// the pieces, not of the paths.
//
// A matcher is not safe for use from two threads at once; copies are
// independent of each other.
class SetMatcher {
 public:
  static constexpr size_t kDefaultBudget = size_t{32} << 20;

  explicit SetMatcher(const PatternSet& set, size_t budget_bytes = kDefaultBudget);

  // Returns true iff all of `text` matches some pattern. `text` may be any
  // bytes; it does not touch the stack.
  bool Match(std::string_view text);

  // Empties the stack down to the empty text at depth 0.
  void Reset();
  // Returns the depth of the stack: the number of pieces pushed.
  size_t Depth() const { return levels_.size() - 1; }
  // Removes pieces until `depth` remain. REQUIRES: depth <= Depth().
  void Truncate(size_t depth) {
    if (depth + 1 < levels_.size()) levels_.resize(depth + 1);
  }
  // Pushes the text on top extended by `piece` (any bytes; a character split
  // between pieces is read as it is in the whole text).
  void Push(std::string_view piece);
  // Returns true iff the text on top, as a whole, matches some pattern.
  bool Matches();
  // Returns what Push(piece) and then Matches() would, leaving the stack as
  // it is: for the many paths of a walk that are tested but never extended.
  bool MatchesWith(std::string_view piece);
  // Returns true iff no text that extends the text on top, the text itself
  // included, matches any pattern: a walk has nothing to look for below
  // such a prefix. (A pattern that begins with a star never dies.)
  bool Dead() const {
    const DState& d = states_[levels_.back().state];
    return d.absorbing && !d.accept;
  }

  // What can be told of every text that extends the text on top by `head`
  // and then by any bytes (the tail), without reading the tail: for a walk
  // that tests many sibling paths which share their first bytes.
  enum class Tail {
    kUnknown,   // nothing: the tail must be read
    kNone,      // none of them matches
    kAll,       // all of them match
    kSuffixes,  // one matches exactly when its tail's bytes end with one of Suffixes()
  };
  // Leaves the stack as it is. Only an ASCII `head` after a text on top
  // that ends on a whole character is told more than kUnknown.
  Tail TailAfter(std::string_view head);
  // The byte strings of Tail::kSuffixes (none is empty).
  const std::vector<std::string>& Suffixes() const { return suffixes_; }

 private:
  using Atom = Pattern::Atom;
  using Compiled = PatternSet::Compiled;

  // One part of the automaton: a sequence (a pattern, or one alternative of
  // its groups, with no group left) or a pattern kept as an automaton.
  struct Component {
    bool automaton;
    // A sequence that starts with a star: where no part of it matches yet,
    // it is left out of the state and brought in by the characters that its
    // first run can start with.
    bool floating;
    uint32_t index;       // into Compiled::sequences or Compiled::automata
    uint32_t runs_begin;  // a sequence's runs: Compiled::runs[runs_begin, runs_begin + stars]
    uint32_t stars;
  };

  // A state of the set automaton. Its form lists, in component order, each
  // live component: its id, then for a sequence the run it is in and its
  // progress there (one word, or a bit set of the run's partial matches for
  // runs with ? or brackets), for an automaton its number of live states
  // and those states.
  struct DState {
    uint32_t form_begin;
    uint32_t form_size;
    // The transitions: the first one found is kept here as its class and
    // target; a row of one per class in rows_ is made only when a second
    // one is needed (since most states of a walk are left by one class
    // only), and then `cls` is kRow and `next` the row's start.
    uint32_t cls;  // kNone before any
    uint32_t next;
    bool accept;
    bool absorbing;  // every longer text answers as this one does
  };

  // What the stack holds at one depth: the state after the text's complete
  // characters, and the bytes of a last character that may continue in the
  // next piece.
  struct Level {
    uint32_t state;
    uint8_t pending_size;
    char pending[3];
  };

  // The level that extends `top` by `piece`.
  Level Extend(const Level& top, std::string_view piece);
  // Whether the text of `level` matches as a whole.
  bool Accepts(const Level& level);

  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint32_t kRow = 0xFFFFFFFE;
  static constexpr uint64_t kEmptySlot = ~uint64_t{0};
  // The form of the state in which some pattern matches every longer text.
  static constexpr uint32_t kStickyMark = 0xFFFFFFFF;

  void BuildClasses();
  uint32_t ClassOf(char32_t c) const;

  // Reads data[0, limit) (a character that starts before `limit` is read
  // whole) from `state`; `size` bytes are available. Unless `final`, stops
  // before a character that the next piece could still complete. Returns
  // where it stopped, or `size` once the state is absorbing.
  size_t Feed(uint32_t& state, const char* data, size_t size, size_t limit, bool final);
  uint32_t Next(uint32_t state, uint32_t cls) {
    const DState& d = states_[state];
    if (d.cls == cls) return d.next;
    if (d.cls == kRow && rows_[d.next + cls] != kNone) return rows_[d.next + cls];
    return Compute(state, cls);
  }
  uint32_t Compute(uint32_t state, uint32_t cls);
  uint32_t Start();

  // Builders of forms in form_: each appends one component's entry when the
  // component is live and returns false when the whole state is sticky.
  bool EmitSequence(uint32_t comp, uint32_t run, const uint32_t* progress, bool& accept);
  bool AdvanceSequence(uint32_t comp, const uint32_t* entry, char32_t c, uint32_t cls,
                       bool& accept);
  bool AdvanceAutomaton(uint32_t comp, const uint32_t* entry, char32_t c, bool& accept);
  bool EmitClosure(uint32_t comp, bool& accept);
  void AddClosure(const Pattern& p, uint32_t s);
  size_t EntrySize(const uint32_t* entry) const;
  const uint32_t* Mask(uint32_t segment, uint32_t cls);

  uint32_t Kmp(uint32_t run_index, uint32_t k, char32_t c) const;
  // Returns the id of the state of form_ (of the sticky state when `sticky`),
  // adding it if it is new.
  uint32_t Intern(bool accept, bool sticky);
  uint32_t Intern(const uint32_t* form, uint32_t size, bool accept);
  uint32_t AddState(const uint32_t* form, uint32_t size, bool accept);
  // Records the transition from `state` by `cls` to `next`; returns next.
  uint32_t Link(uint32_t state, uint32_t cls, uint32_t next);
  uint32_t Flush(uint32_t state);

  // Whether the text on top extended by `piece` matches, when the piece is
  // ASCII and leads into the idle state; false in `known` when it cannot
  // tell.
  bool MatchesFromIdle(const Level& top, std::string_view piece, bool& known);

  std::shared_ptr<const Compiled> set_;
  std::vector<Component> components_;
  bool any_floating_ = false;
  // When every floating sequence is a star and a run of literals ("*.id"):
  // the UTF-8 bytes of those runs. In the state where nothing is live but
  // those sequences (idle: none of them has a partial match), a text
  // matches exactly when its rest ends with one of them, so the rest needs
  // no reading character by character.
  bool idle_suffixes_ = false;
  std::vector<std::string> suffixes_;

  // Character classes: intervals of code points that every atom treats
  // alike, cut at bounds_; reps_ holds one member of each.
  std::vector<char32_t> bounds_;
  std::vector<char32_t> reps_;
  uint32_t ascii_[128];
  // The floating components that each class brings in, in component order:
  // activate_ids_[activate_begin_[cls], activate_begin_[cls + 1]).
  std::vector<uint32_t> activate_begin_;
  std::vector<uint32_t> activate_ids_;

  std::vector<DState> states_;
  std::vector<uint32_t> forms_;  // the forms of all states, in forms_[0, forms_size_)
  size_t forms_size_ = 0;
  std::vector<uint32_t> rows_;   // one transition per class for states left by several
  std::vector<uint64_t> slots_;  // the other states by form, hashed: hash << 32 | id
  std::vector<uint32_t> masks_;  // bit masks of runs with ? or brackets, by class
  std::unordered_map<uint64_t, uint32_t> mask_index_;
  // The states of one sequence in one run of single-word progress, by run
  // and progress: by_progress_ids_[by_progress_[run] + progress], made for
  // a run when it first has one.
  std::vector<uint32_t> by_progress_;
  std::vector<uint32_t> by_progress_ids_;
  uint32_t start_ = kNone;
  size_t budget_words_;
  size_t grown_words_ = 0;  // what the tables took on since they were last dropped

  std::vector<Level> levels_;

  // Scratch space.
  std::vector<uint32_t> form_;  // the form being built
  std::vector<uint32_t> live_;  // an automaton's next states
  std::vector<uint32_t> marks_;
  std::vector<uint32_t> stack_;
  uint32_t generation_ = 0;
};

}  // namespace kestrel::glob

#endif  // KESTREL_GLOB_SET_H_
