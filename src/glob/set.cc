#include "glob/set.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "text/utf8.h"

namespace kestrel::glob {

// A sequence is kept as its runs: the atoms before its first star, between
// two stars, and after its last star (either end may be empty). Atoms here
// are never stars.
struct PatternSet::Compiled {
  struct Run {
    uint32_t atoms_begin;
    uint32_t size;
    bool literal;         // only literals: matched by its longest partial match
    uint32_t fail_begin;  // literal runs after a star: their border table in fail
  };
  struct Sequence {
    uint32_t runs_begin;
    uint32_t stars;  // the runs are runs[runs_begin, runs_begin + stars]
  };
  struct Part {
    bool automaton;
    uint32_t index;  // into sequences or automata
  };

  void AddSequence(const std::vector<Pattern::Atom>& seq) {
    Sequence q{static_cast<uint32_t>(runs.size()), 0};
    size_t i = 0;
    for (;;) {
      Run run{static_cast<uint32_t>(atoms.size()), 0, true, 0};
      for (; i < seq.size() && seq[i].kind != Pattern::Atom::kStar; ++i) {
        atoms.push_back(seq[i]);
        if (seq[i].kind != Pattern::Atom::kLiteral) run.literal = false;
      }
      run.size = static_cast<uint32_t>(atoms.size() - run.atoms_begin);
      if (run.literal && q.stars > 0) AddBorders(run);
      runs.push_back(run);
      if (i == seq.size()) break;
      ++i;  // stars come one at a time: the compiler merges runs of them
      ++q.stars;
    }
    parts.push_back({false, static_cast<uint32_t>(sequences.size())});
    sequences.push_back(q);
  }

  // fail[k] is the length of the longest proper prefix of the run's first k
  // characters that is also a suffix of them (Knuth-Morris-Pratt).
  void AddBorders(Run& run) {
    run.fail_begin = static_cast<uint32_t>(fail.size());
    fail.resize(fail.size() + run.size + 1, 0);
    const Pattern::Atom* a = atoms.data() + run.atoms_begin;
    uint32_t* f = fail.data() + run.fail_begin;
    uint32_t b = 0;
    for (uint32_t i = 1; i < run.size; ++i) {
      while (b > 0 && a[i].lo != a[b].lo) b = f[b];
      if (a[i].lo == a[b].lo) ++b;
      f[i + 1] = b;
    }
  }

  std::vector<Pattern::Atom> atoms;
  std::vector<char32_t> chars;  // the characters of list brackets, each list sorted
  std::vector<Run> runs;
  std::vector<uint32_t> fail;
  std::vector<Sequence> sequences;
  std::vector<Pattern> automata;  // patterns whose groups expand too far
  std::vector<Part> parts;        // in the order of addition
  size_t patterns = 0;
};

PatternSet::PatternSet() : compiled_(std::make_shared<Compiled>()) {}

size_t PatternSet::size() const { return compiled_->patterns; }

Error PatternSet::Add(std::string_view source) {
  auto [pattern, err] = Pattern::Compile(source);
  if (err) return err;
  Add(pattern);
  return Error();
}

void PatternSet::Add(const Pattern& pattern) {
  if (compiled_.use_count() > 1) compiled_ = std::make_shared<Compiled>(*compiled_);
  Compiled& c = *compiled_;
  ++c.patterns;
  if (!pattern.states_.empty()) {
    c.parts.push_back({true, static_cast<uint32_t>(c.automata.size())});
    c.automata.push_back(pattern);
    return;
  }
  std::vector<Pattern::Atom> atoms;
  auto literals = [&](uint32_t begin, uint32_t size) {
    std::string_view bytes(pattern.literals_.data() + begin, size);
    for (size_t i = 0; i < bytes.size();) {
      text::DecodedRune r = text::DecodeRune(bytes, i);
      atoms.push_back({Pattern::Atom::kLiteral, false, r.rune, 0});
      i += r.len;
    }
  };
  for (const Pattern::Sequence& seq : pattern.sequences_) {
    atoms.clear();
    literals(seq.literal_begin, seq.prefix);
    for (uint32_t i = seq.atoms_begin; i < seq.atoms_end; ++i) {
      Pattern::Atom a = pattern.atoms_[i];
      if (a.kind == Pattern::Atom::kList) {
        const auto begin = static_cast<char32_t>(c.chars.size());
        c.chars.insert(c.chars.end(), pattern.set_.begin() + a.lo, pattern.set_.begin() + a.hi);
        a.lo = begin;
        a.hi = static_cast<char32_t>(c.chars.size());
      }
      atoms.push_back(a);
    }
    literals(seq.literal_begin + seq.prefix, seq.suffix);
    c.AddSequence(atoms);
  }
}

namespace {

// The words of a bit set over a run's partial matches: bit q stands for its
// first q atoms matched, for q = 0 to the run's size.
inline uint32_t Words(uint32_t size) { return (size + 1 + 31) / 32; }

inline bool Bit(const uint32_t* bits, uint32_t q) { return (bits[q / 32] >> (q % 32)) & 1; }

// The length of the sequence that a lead byte from C2 to F4 begins.
inline size_t SequenceLength(unsigned char lead) {
  if (lead < 0xE0) return 2;
  return lead < 0xF0 ? 3 : 4;
}

inline uint32_t Hash(const uint32_t* words, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15u ^ n;
  for (size_t i = 0; i < n; ++i) h = (h ^ words[i]) * 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  return static_cast<uint32_t>(h ^ (h >> 33));
}

}  // namespace

SetMatcher::SetMatcher(const PatternSet& set, size_t budget_bytes)
    : set_(set.compiled_), budget_words_(budget_bytes / sizeof(uint32_t)) {
  const Compiled& c = *set_;
  size_t max_states = 0;
  for (const Compiled::Part& part : c.parts) {
    Component comp{part.automaton, false, part.index, 0, 0};
    if (part.automaton) {
      max_states = std::max(max_states, c.automata[part.index].states_.size());
    } else {
      const Compiled::Sequence& q = c.sequences[part.index];
      comp.runs_begin = q.runs_begin;
      comp.stars = q.stars;
      comp.floating = q.stars > 0 && c.runs[q.runs_begin].size == 0;
      any_floating_ = any_floating_ || comp.floating;
    }
    components_.push_back(comp);
  }
  idle_suffixes_ = any_floating_;
  for (const Component& comp : components_) {
    if (!comp.floating) continue;
    const Compiled::Run& last = c.runs[comp.runs_begin + comp.stars];
    if (comp.stars != 1 || !last.literal || last.size == 0) {
      idle_suffixes_ = false;
      break;
    }
    std::string bytes;
    for (uint32_t a = 0; a < last.size; ++a)
      text::AppendRune(bytes, c.atoms[last.atoms_begin + a].lo);
    suffixes_.push_back(std::move(bytes));
  }
  if (!idle_suffixes_) suffixes_.clear();
  marks_.assign(max_states, 0);
  by_progress_.assign(c.runs.size(), kNone);
  BuildClasses();
  slots_.assign(64, kEmptySlot);
  start_ = Start();
  Reset();
}

void SetMatcher::BuildClasses() {
  const Compiled& c = *set_;
  std::vector<char32_t>& b = bounds_;
  // Patterns are mostly ASCII, often long: ASCII cuts are marked, not sorted.
  bool ascii_cut[129] = {};
  auto add = [&](char32_t cut) {
    if (cut <= 128) {
      ascii_cut[cut] = true;
    } else {
      b.push_back(cut);
    }
  };
  auto cut = [&](const Atom& a, const std::vector<char32_t>& chars) {
    switch (a.kind) {
      case Atom::kLiteral:
        add(a.lo);
        add(a.lo + 1);
        break;
      case Atom::kRange:
        add(a.lo);
        add(a.hi + 1);
        break;
      case Atom::kList:
        for (char32_t i = a.lo; i < a.hi; ++i) {
          add(chars[i]);
          add(chars[i] + 1);
        }
        break;
      case Atom::kAny:
      case Atom::kStar:
        break;
    }
  };
  for (const Atom& a : c.atoms) cut(a, c.chars);
  for (const Pattern& p : c.automata) {
    for (const Atom& a : p.atoms_) cut(a, p.set_);
  }
  for (char32_t ch = 0; ch <= 128; ++ch) {
    if (ascii_cut[ch]) b.push_back(ch);
  }
  std::sort(b.begin(), b.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  const size_t classes = b.size() + 1;
  reps_.assign(classes, 0);
  for (size_t i = 1; i < classes; ++i) reps_[i] = b[i - 1];
  for (char32_t ch = 0; ch < 128; ++ch) {
    ascii_[ch] = static_cast<uint32_t>(std::upper_bound(b.begin(), b.end(), ch) - b.begin());
  }

  // Which floating sequences each class brings in: those whose first run
  // can start with it.
  std::vector<std::vector<uint32_t>> lists(classes);
  for (uint32_t id = 0; id < components_.size(); ++id) {
    if (!components_[id].floating) continue;
    const Compiled::Run& run = c.runs[components_[id].runs_begin + 1];
    if (run.size == 0) continue;  // a lone star: the start state is sticky
    const Atom& first = c.atoms[run.atoms_begin];
    if (first.kind == Atom::kLiteral) {
      lists[ClassOf(first.lo)].push_back(id);
      continue;
    }
    for (size_t cls = 0; cls < classes; ++cls) {
      if (first.Accepts(reps_[cls], c.chars.data())) lists[cls].push_back(id);
    }
  }
  activate_begin_.assign(1, 0);
  for (const std::vector<uint32_t>& list : lists) {
    activate_ids_.insert(activate_ids_.end(), list.begin(), list.end());
    activate_begin_.push_back(static_cast<uint32_t>(activate_ids_.size()));
  }
}

uint32_t SetMatcher::ClassOf(char32_t c) const {
  if (c < 128) return ascii_[c];
  return static_cast<uint32_t>(std::upper_bound(bounds_.begin(), bounds_.end(), c) -
                               bounds_.begin());
}

bool SetMatcher::Match(std::string_view text) {
  uint32_t state = start_;
  Feed(state, text.data(), text.size(), text.size(), true);
  return states_[state].accept;
}

void SetMatcher::Reset() { levels_.assign(1, Level{start_, 0, {}}); }

void SetMatcher::Push(std::string_view piece) { levels_.push_back(Extend(levels_.back(), piece)); }

bool SetMatcher::Matches() { return Accepts(levels_.back()); }

bool SetMatcher::MatchesWith(std::string_view piece) {
  const Level& top = levels_.back();
  if (idle_suffixes_ && top.pending_size == 0) {
    bool known = false;
    const bool matches = MatchesFromIdle(top, piece, known);
    if (known) return matches;
  }
  return Accepts(Extend(top, piece));
}

bool SetMatcher::MatchesFromIdle(const Level& top, std::string_view piece, bool& known) {
  uint32_t state = top.state;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  for (;; ++p) {
    const DState& d = states_[state];
    if (d.absorbing) break;
    if (d.form_size == 0) {
      // Idle: the rest ends with a run or matches nothing. (A run's bytes
      // end a text's bytes exactly when its characters end the text's
      // characters: the run is valid UTF-8 and never holds U+FFFD.)
      known = true;
      const size_t rest = static_cast<size_t>(end - p);
      for (const std::string& s : suffixes_) {
        if (rest >= s.size() && end[-1] == s.back() &&
            std::memcmp(end - s.size(), s.data(), s.size()) == 0) {
          return true;
        }
      }
      return false;
    }
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x80) return false;  // not known
    state = Next(state, ascii_[b]);
  }
  known = true;
  return states_[state].accept;
}

SetMatcher::Tail SetMatcher::TailAfter(std::string_view head) {
  const Level& top = levels_.back();
  if (top.pending_size != 0) return Tail::kUnknown;
  uint32_t state = top.state;
  for (char ch : head) {
    if (states_[state].absorbing) break;
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) return Tail::kUnknown;
    state = Next(state, ascii_[b]);
  }
  const DState& d = states_[state];
  if (d.absorbing) return d.accept ? Tail::kAll : Tail::kNone;
  // Idle: as MatchesFromIdle reads the rest.
  if (idle_suffixes_ && d.form_size == 0) return Tail::kSuffixes;
  return Tail::kUnknown;
}

SetMatcher::Level SetMatcher::Extend(const Level& top, std::string_view piece) {
  uint32_t state = top.state;
  Level next{};
  size_t pos = 0;
  if (top.pending_size > 0) {
    // The bytes held back, with enough of the piece to read every character
    // that starts among them.
    char head[3 + 4];
    const size_t n = top.pending_size;
    const size_t m = std::min<size_t>(piece.size(), 4);
    std::memcpy(head, top.pending, n);
    std::memcpy(head + n, piece.data(), m);
    const size_t stop = Feed(state, head, n + m, n, false);
    if (stop < n) {  // the piece is too short to settle them
      next.state = state;
      next.pending_size = static_cast<uint8_t>(n + m - stop);
      std::memcpy(next.pending, head + stop, next.pending_size);
      return next;
    }
    pos = stop - n;
  }
  const size_t rest = piece.size() - pos;
  const size_t stop = Feed(state, piece.data() + pos, rest, rest, false);
  next.state = state;
  next.pending_size = static_cast<uint8_t>(rest - stop);
  for (size_t k = 0; k < next.pending_size; ++k) next.pending[k] = piece[pos + stop + k];
  return next;
}

bool SetMatcher::Accepts(const Level& level) {
  uint32_t state = level.state;
  if (level.pending_size > 0) {
    Feed(state, level.pending, level.pending_size, level.pending_size, true);
  }
  return states_[state].accept;
}

// The decoder reads a character from at most four bytes; a lead byte whose
// sequence would reach past the available bytes may still be completed by
// the next piece, so it waits unless the text ends here.
size_t SetMatcher::Feed(uint32_t& state, const char* data, size_t size, size_t limit, bool final) {
  size_t i = 0;
  while (i < limit) {
    if (states_[state].absorbing) return size;
    const auto b = static_cast<unsigned char>(data[i]);
    uint32_t cls;
    if (b < 0x80) {
      cls = ascii_[b];
      ++i;
    } else {
      if (!final && b >= 0xC2 && b < 0xF5 && i + SequenceLength(b) > size) return i;
      text::DecodedRune r = text::DecodeRune(data + i, size - i);
      cls = ClassOf(r.rune);
      i += r.len;
    }
    state = Next(state, cls);
  }
  return states_[state].absorbing ? size : i;
}

uint32_t SetMatcher::Start() {
  const Compiled& c = *set_;
  form_.clear();
  bool accept = false;
  for (uint32_t id = 0; id < components_.size(); ++id) {
    bool live;
    if (components_[id].automaton) {
      const Pattern& p = c.automata[components_[id].index];
      live_.clear();
      if (++generation_ == 0) {
        std::fill(marks_.begin(), marks_.end(), 0);
        generation_ = 1;
      }
      AddClosure(p, p.start_);
      live = EmitClosure(id, accept);
    } else {
      const uint32_t zero = 0;
      live = EmitSequence(id, 0, &zero, accept);
    }
    if (!live) return Intern(true, true);
  }
  return Intern(accept, false);
}

size_t SetMatcher::EntrySize(const uint32_t* entry) const {
  const Component& comp = components_[entry[0]];
  if (comp.automaton) return 2 + entry[1];
  const uint32_t run = entry[1];
  const Compiled::Run& r = set_->runs[comp.runs_begin + run];
  return run == 0 || r.literal ? 3 : 2 + Words(r.size);
}

// Sequences are matched the way a backtracking matcher that never revisits
// an earlier star would: once a run is complete, the star after it takes
// over, since it can absorb whatever a later completion of the same run
// would leave. So a sequence is in exactly one run at a time: the first,
// anchored at the start, with the number of atoms matched; a literal run
// after a star with its longest partial match (the shorter ones are its
// borders); another run with the set of its partial matches.
bool SetMatcher::EmitSequence(uint32_t comp, uint32_t run, const uint32_t* progress, bool& accept) {
  const Compiled& c = *set_;
  const Component& q = components_[comp];
  bool fresh = false;  // the run has just begun: nothing of it is matched
  bool full;
  for (;;) {
    const Compiled::Run& r = c.runs[q.runs_begin + run];
    if (fresh) {
      full = r.size == 0;
    } else if (run > 0 && !r.literal) {
      full = Bit(progress, r.size);
    } else {
      full = progress[0] == r.size;
    }
    if (!full || run == q.stars) break;
    ++run;
    fresh = true;
  }
  const Compiled::Run& r = c.runs[q.runs_begin + run];
  if (full && run == q.stars && run > 0 && r.size == 0) return false;  // a trailing star
  const bool wide = run > 0 && !r.literal;
  if (q.floating && run == 1) {
    bool idle = fresh;
    if (!idle && wide) {
      idle = progress[0] == 1;
      for (uint32_t w = 1; idle && w < Words(r.size); ++w) idle = progress[w] == 0;
    } else if (!idle) {
      idle = progress[0] == 0;
    }
    if (idle) return true;  // left out until a character brings it in
  }
  if (full && run == q.stars) accept = true;
  form_.push_back(comp);
  form_.push_back(run);
  if (!wide) {
    form_.push_back(fresh ? 0 : progress[0]);
  } else if (fresh) {
    form_.push_back(1);
    form_.resize(form_.size() + Words(r.size) - 1, 0);
  } else {
    form_.insert(form_.end(), progress, progress + Words(r.size));
  }
  return true;
}

bool SetMatcher::AdvanceSequence(uint32_t comp, const uint32_t* entry, char32_t c, uint32_t cls,
                                 bool& accept) {
  const Compiled& set = *set_;
  const uint32_t run = entry[1];
  const uint32_t run_index = components_[comp].runs_begin + run;
  const Compiled::Run& r = set.runs[run_index];
  const Atom* atoms = set.atoms.data() + r.atoms_begin;
  if (run == 0) {
    const uint32_t p = entry[2];
    if (p == r.size || !atoms[p].Accepts(c, set.chars.data())) return true;  // dead
    const uint32_t next = p + 1;
    return EmitSequence(comp, 0, &next, accept);
  }
  if (r.literal) {
    const uint32_t k = Kmp(run_index, entry[2], c);
    return EmitSequence(comp, run, &k, accept);
  }
  // Shift-and: every partial match that the character extends moves up by
  // one, and the star before the run lets a new one begin anywhere.
  const uint32_t words = Words(r.size);
  const uint32_t* mask = Mask(run_index, cls);
  const uint32_t* bits = entry + 2;
  uint32_t shifted[64];
  std::vector<uint32_t> heap;
  uint32_t* out = shifted;
  if (words > 64) {
    heap.resize(words);
    out = heap.data();
  }
  uint32_t carry = 0;
  for (uint32_t w = 0; w < words; ++w) {
    out[w] = ((bits[w] << 1) | carry) & mask[w];
    carry = bits[w] >> 31;
  }
  out[0] |= 1;
  return EmitSequence(comp, run, out, accept);
}

// The longest partial match of a literal run once `k` of its characters
// have matched and then `c` comes.
uint32_t SetMatcher::Kmp(uint32_t run_index, uint32_t k, char32_t c) const {
  const Compiled::Run& r = set_->runs[run_index];
  const Atom* atoms = set_->atoms.data() + r.atoms_begin;
  const uint32_t* fail = set_->fail.data() + r.fail_begin;
  for (;;) {
    if (k < r.size && atoms[k].lo == c) return k + 1;
    if (k == 0) return 0;
    k = fail[k];
  }
}

// Bit q + 1 of a run's mask for a class: its atom q admits the class.
const uint32_t* SetMatcher::Mask(uint32_t run_index, uint32_t cls) {
  const uint64_t key = uint64_t{run_index} << 32 | cls;
  auto [it, added] = mask_index_.try_emplace(key, static_cast<uint32_t>(masks_.size()));
  if (added) {
    const Compiled& c = *set_;
    const Compiled::Run& r = c.runs[run_index];
    masks_.resize(masks_.size() + Words(r.size), 0);
    grown_words_ += Words(r.size) + 8;
    uint32_t* mask = masks_.data() + it->second;
    for (uint32_t q = 0; q < r.size; ++q) {
      if (c.atoms[r.atoms_begin + q].Accepts(reps_[cls], c.chars.data())) {
        mask[(q + 1) / 32] |= uint32_t{1} << ((q + 1) % 32);
      }
    }
  }
  return masks_.data() + it->second;
}

bool SetMatcher::AdvanceAutomaton(uint32_t comp, const uint32_t* entry, char32_t c, bool& accept) {
  const Pattern& p = set_->automata[components_[comp].index];
  live_.clear();
  if (++generation_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    generation_ = 1;
  }
  for (uint32_t i = 0; i < entry[1]; ++i) {
    const uint32_t s = entry[2 + i];
    const Pattern::State& st = p.states_[s];
    if (st.kind == Pattern::State::kStar) {
      AddClosure(p, s);
    } else if (st.kind == Pattern::State::kAtom && p.atoms_[st.arg].Accepts(c, p.set_.data())) {
      AddClosure(p, st.next);
    }
  }
  return EmitClosure(comp, accept);
}

// Adds the states reachable for free from `s` (s included) to live_.
void SetMatcher::AddClosure(const Pattern& p, uint32_t s) {
  if (marks_[s] == generation_) return;
  marks_[s] = generation_;
  stack_.assign(1, s);
  while (!stack_.empty()) {
    const uint32_t id = stack_.back();
    stack_.pop_back();
    const Pattern::State& st = p.states_[id];
    auto push = [&](uint32_t t) {
      if (marks_[t] != generation_) {
        marks_[t] = generation_;
        stack_.push_back(t);
      }
    };
    switch (st.kind) {
      case Pattern::State::kSplit:
        for (uint32_t e = st.arg; e < st.arg + st.count; ++e) push(p.edges_[e]);
        break;
      case Pattern::State::kStar:
        live_.push_back(id);
        push(st.next);
        break;
      case Pattern::State::kNop:
        push(st.next);
        break;
      case Pattern::State::kAtom:
      case Pattern::State::kMatch:
        live_.push_back(id);
        break;
    }
  }
}

bool SetMatcher::EmitClosure(uint32_t comp, bool& accept) {
  if (live_.empty()) return true;  // dead
  const Pattern& p = set_->automata[components_[comp].index];
  std::sort(live_.begin(), live_.end());
  for (uint32_t s : live_) {
    const Pattern::State& st = p.states_[s];
    if (st.kind == Pattern::State::kMatch) accept = true;
    // A star that leads straight to the end takes every longer text.
    if (st.kind == Pattern::State::kStar && p.states_[st.next].kind == Pattern::State::kMatch) {
      return false;
    }
  }
  form_.push_back(comp);
  form_.push_back(static_cast<uint32_t>(live_.size()));
  form_.insert(form_.end(), live_.begin(), live_.end());
  return true;
}

uint32_t SetMatcher::Compute(uint32_t state, uint32_t cls) {
  if (grown_words_ > budget_words_) state = Flush(state);
  const DState& from = states_[state];
  if (from.absorbing) return state;
  // The source form is read in place: forms_ grows only in Intern below.
  const uint32_t* source = forms_.data() + from.form_begin;
  const size_t source_size = from.form_size;
  const char32_t c = reps_[cls];

  // The usual state of a long run: one sequence, one word of progress,
  // nothing else joining; stepped here unless the run ends.
  if (source_size == 3 && !components_[source[0]].automaton) {
    const uint32_t comp = source[0];
    const uint32_t a = activate_begin_[cls];
    const uint32_t a_end = activate_begin_[cls + 1];
    const Component& q = components_[comp];
    const uint32_t run = source[1];
    const Compiled::Run& r = set_->runs[q.runs_begin + run];
    if ((a == a_end || (a + 1 == a_end && activate_ids_[a] == comp)) && (run == 0 || r.literal)) {
      const Atom* atoms = set_->atoms.data() + r.atoms_begin;
      uint32_t k = source[2];
      bool live = true;
      if (run == 0) {
        live = k < r.size && atoms[k].Accepts(c, set_->chars.data());
        ++k;
      } else {
        k = Kmp(q.runs_begin + run, k, c);
      }
      const bool idle = q.floating && run == 1 && k == 0;
      if (!live || idle) return Link(state, cls, Intern(source, 0, false));  // nothing live
      if (k < r.size || run == q.stars) {
        const uint32_t form[3] = {comp, run, k};
        return Link(state, cls, Intern(form, 3, run == q.stars && k == r.size));
      }
    }
  }

  // Each live component steps on; the floating ones that the class brings
  // in join in component order.
  form_.clear();
  bool accept = false;
  bool sticky = false;
  size_t i = 0;
  uint32_t a = activate_begin_[cls];
  const uint32_t a_end = activate_begin_[cls + 1];
  while (!sticky && (i < source_size || a < a_end)) {
    const uint32_t held = i < source_size ? source[i] : kNone;
    const uint32_t joining = a < a_end ? activate_ids_[a] : kNone;
    if (held <= joining) {
      if (held == joining) ++a;
      const uint32_t* entry = source + i;
      i += EntrySize(entry);
      sticky = components_[held].automaton ? !AdvanceAutomaton(held, entry, c, accept)
                                           : !AdvanceSequence(held, entry, c, cls, accept);
    } else {
      ++a;
      const Compiled& set = *set_;
      const Compiled::Run& r = set.runs[components_[joining].runs_begin + 1];
      uint32_t fresh[2 + 64];
      std::vector<uint32_t> heap;
      uint32_t* entry = fresh;
      const uint32_t words = r.literal ? 1 : Words(r.size);
      if (words > 64) {
        heap.resize(2 + words);
        entry = heap.data();
      }
      entry[0] = joining;
      entry[1] = 1;
      entry[2] = r.literal ? 0 : 1;
      std::fill(entry + 3, entry + 2 + words, 0);
      sticky = !AdvanceSequence(joining, entry, c, cls, accept);
    }
  }
  return Link(state, cls, Intern(accept, sticky));
}

uint32_t SetMatcher::Link(uint32_t state, uint32_t cls, uint32_t next) {
  DState& d = states_[state];
  if (d.cls == kNone) {
    d.cls = cls;
    d.next = next;
    return next;
  }
  if (d.cls != kRow) {
    const auto row = static_cast<uint32_t>(rows_.size());
    rows_.resize(rows_.size() + reps_.size(), kNone);
    rows_[row + d.cls] = d.next;
    d.cls = kRow;
    d.next = row;
    grown_words_ += reps_.size();
  }
  rows_[d.next + cls] = next;
  return next;
}

uint32_t SetMatcher::Intern(bool accept, bool sticky) {
  if (sticky) {
    static constexpr uint32_t kSticky[] = {kStickyMark};
    return Intern(kSticky, 1, true);
  }
  return Intern(form_.data(), static_cast<uint32_t>(form_.size()), accept);
}

uint32_t SetMatcher::Intern(const uint32_t* form, uint32_t size, bool accept) {
  // The states of one sequence in one run with one word of progress, which
  // long runs of literals create one per character, are found by that word.
  if (size == 3 && form[0] != kStickyMark && !components_[form[0]].automaton) {
    const uint32_t run_index = components_[form[0]].runs_begin + form[1];
    const Compiled::Run& r = set_->runs[run_index];
    if (form[1] == 0 || r.literal) {
      if (by_progress_[run_index] == kNone) {
        by_progress_[run_index] = static_cast<uint32_t>(by_progress_ids_.size());
        by_progress_ids_.resize(by_progress_ids_.size() + r.size + 1, kNone);
        grown_words_ += r.size + 1;
      }
      const uint32_t at = by_progress_[run_index] + form[2];
      if (by_progress_ids_[at] == kNone) by_progress_ids_[at] = AddState(form, size, accept);
      return by_progress_ids_[at];
    }
  }

  const uint32_t hash = Hash(form, size);
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  // A slot holds a state's hash beside its id, so that probing past other
  // states does not read them.
  for (; slots_[slot] != kEmptySlot; slot = (slot + 1) & mask) {
    if (static_cast<uint32_t>(slots_[slot] >> 32) != hash) continue;
    const auto found = static_cast<uint32_t>(slots_[slot]);
    const DState& d = states_[found];
    if (d.form_size == size && std::equal(form, form + size, forms_.data() + d.form_begin)) {
      return found;
    }
  }
  const uint32_t id = AddState(form, size, accept);
  slots_[slot] = uint64_t{hash} << 32 | id;
  if (states_.size() * 4 > slots_.size() * 3) {
    std::vector<uint64_t> old(slots_.size() * 2, kEmptySlot);
    old.swap(slots_);
    const size_t grown = slots_.size() - 1;
    for (uint64_t entry : old) {
      if (entry == kEmptySlot) continue;
      size_t k = (entry >> 32) & grown;
      while (slots_[k] != kEmptySlot) k = (k + 1) & grown;
      slots_[k] = entry;
    }
  }
  return id;
}

uint32_t SetMatcher::AddState(const uint32_t* form, uint32_t size, bool accept) {
  const auto id = static_cast<uint32_t>(states_.size());
  const auto begin = static_cast<uint32_t>(forms_size_);
  const bool sticky = size == 1 && form[0] == kStickyMark;
  states_.push_back(
      {begin, size, kNone, 0, accept || sticky, sticky || (size == 0 && !any_floating_)});
  // forms_ is kept longer than what it holds, so that appending a few words
  // needs no call.
  if (begin + size > forms_.size()) {
    forms_.resize(std::max<size_t>(2 * forms_.size(), begin + size));
  }
  for (uint32_t w = 0; w < size; ++w) forms_[begin + w] = form[w];
  forms_size_ += size;
  grown_words_ += size + sizeof(DState) / sizeof(uint32_t) + 2;
  return id;
}

// Drops every state but the ones the stack and the caller hold, which are
// built again in the new tables.
uint32_t SetMatcher::Flush(uint32_t state) {
  std::vector<uint32_t> keep;
  keep.reserve(levels_.size() + 1);
  for (const Level& l : levels_) keep.push_back(l.state);
  keep.push_back(state);
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  std::vector<uint32_t> forms;
  std::vector<DState> kept;
  for (uint32_t id : keep) {
    DState d = states_[id];
    forms.insert(forms.end(), forms_.begin() + d.form_begin,
                 forms_.begin() + d.form_begin + d.form_size);
    kept.push_back(d);
  }

  states_.clear();
  forms_.clear();
  forms_size_ = 0;
  rows_.clear();
  masks_.clear();
  mask_index_.clear();
  by_progress_.assign(by_progress_.size(), kNone);
  by_progress_ids_.clear();
  slots_.assign(64, kEmptySlot);
  start_ = Start();
  std::vector<uint32_t> renamed(keep.size());
  size_t offset = 0;
  for (size_t k = 0; k < kept.size(); ++k) {
    renamed[k] = Intern(forms.data() + offset, kept[k].form_size, kept[k].accept);
    offset += kept[k].form_size;
  }
  auto rename = [&](uint32_t id) {
    return renamed[std::lower_bound(keep.begin(), keep.end(), id) - keep.begin()];
  };
  for (Level& l : levels_) l.state = rename(l.state);
  grown_words_ = 0;  // what is kept does not count against the next flush
  return rename(state);
}

}  // namespace kestrel::glob
