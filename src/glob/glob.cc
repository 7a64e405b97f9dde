#include "glob/glob.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "text/utf8.h"

namespace kestrel::glob {
namespace {

struct Rune {
  char32_t c;
  uint32_t len;
};

// Decodes the character at byte `i` of `s`; an invalid byte is U+FFFD of
// length 1. ASCII is decoded inline since paths are mostly ASCII.
inline Rune DecodeAt(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  text::DecodedRune r = text::DecodeRune(s, i);
  return {r.rune, static_cast<uint32_t>(r.len)};
}

Error UnexpectedEnd() { return Error::New("unexpected end of input"); }

Error HiBelowLo(char32_t hi, char32_t lo) {
  std::string msg = "hi character '";
  text::AppendRune(msg, hi);
  msg += "' should be greater than lo '";
  text::AppendRune(msg, lo);
  msg += "'";
  return Error::New(std::move(msg));
}

}  // namespace

// Reads a pattern into tokens, then expands its groups into sequences or, if
// they would be too many, wires the tokens into an automaton. Nothing here
// recurses, so deeply nested groups cost heap, not stack.
class Pattern::Builder {
 public:
  explicit Builder(Pattern& p) : p_(p) {}

  Error Build(std::string_view pattern, size_t max_sequences) {
    std::vector<char32_t> runes;
    runes.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size();) {
      text::DecodedRune r = text::DecodeRune(pattern, i);
      if (!r.valid || r.rune == text::kReplacementChar) return Error::New("could not read rune");
      runes.push_back(r.rune);
      i += r.len;
    }
    if (Error e = Read(runes)) return e;
    if (!Expand(max_sequences)) Wire();
    return Error();
  }

 private:
  // The pattern as read: atoms (indices into atoms_) and group punctuation.
  enum TokenKind : uint8_t { kAtomToken, kOpen, kComma, kClose };
  struct Token {
    TokenKind kind;
    uint32_t atom;
  };

  void Emit(Atom atom) {
    if (atom.kind == Atom::kStar && !tokens_.empty() && tokens_.back().kind == kAtomToken &&
        p_.atoms_[tokens_.back().atom].kind == Atom::kStar) {
      return;  // ** is one star
    }
    tokens_.push_back({kAtomToken, static_cast<uint32_t>(p_.atoms_.size())});
    p_.atoms_.push_back(atom);
  }

  Error Read(const std::vector<char32_t>& r) {
    const size_t n = r.size();
    size_t depth = 0;
    for (size_t i = 0; i < n;) {
      char32_t c = r[i++];
      switch (c) {
        case '\\':
          if (i < n) Emit({Atom::kLiteral, false, r[i++], 0});
          break;
        case '*':
          Emit({Atom::kStar, false, 0, 0});
          break;
        case '?':
          Emit({Atom::kAny, false, 0, 0});
          break;
        case '[':
          if (Error e = ReadBracket(r, i)) return e;
          break;
        case '{':
          ++depth;
          tokens_.push_back({kOpen, 0});
          break;
        case ',':
          if (depth > 0) {
            tokens_.push_back({kComma, 0});
          } else {
            Emit({Atom::kLiteral, false, c, 0});
          }
          break;
        case '}':
          if (depth > 0) {
            --depth;
            tokens_.push_back({kClose, 0});
          } else {
            Emit({Atom::kLiteral, false, c, 0});
          }
          break;
        default:
          Emit({Atom::kLiteral, false, c, 0});
      }
    }
    for (; depth > 0; --depth) tokens_.push_back({kClose, 0});
    return Error();
  }

  // Reads a bracket whose '[' is just before r[i]; leaves i after its ']'.
  Error ReadBracket(const std::vector<char32_t>& r, size_t& i) {
    const size_t n = r.size();
    bool negated = false;
    if (i < n && r[i] == '!') {
      negated = true;
      ++i;
    }
    if (i >= n) return UnexpectedEnd();
    if (i + 1 < n && r[i + 1] == '-') {
      char32_t lo = r[i];
      i += 2;
      if (i >= n || r[i] == ']') return UnexpectedEnd();
      char32_t hi = r[i++];
      if (hi < lo) return HiBelowLo(hi, lo);
      if (i >= n) return UnexpectedEnd();
      if (r[i] != ']') return Error::New("expected close range character");
      ++i;
      Emit({Atom::kRange, negated, lo, hi});
      return Error();
    }
    std::vector<char32_t>& set = p_.set_;
    const size_t begin = set.size();
    for (;;) {
      if (i >= n) return UnexpectedEnd();
      char32_t c = r[i++];
      if (c == ']') break;
      if (c == '\\') {
        if (i >= n) return UnexpectedEnd();
        c = r[i++];
      }
      set.push_back(c);
    }
    if (set.size() == begin) return Error::New("could not parse range");
    std::sort(set.begin() + begin, set.end());
    set.erase(std::unique(set.begin() + begin, set.end()), set.end());
    Emit({Atom::kList, negated, static_cast<char32_t>(begin), static_cast<char32_t>(set.size())});
    return Error();
  }

  // Expands the groups into at most `limit` sequences of atoms and stores
  // them; returns false (storing nothing) when there would be more. Each
  // open group keeps the sequences of its finished alternatives and those of
  // the current one; closing it multiplies them into the enclosing level.
  // Every partial count is at most the final one, so the work is bounded by
  // limit * pattern length.
  bool Expand(size_t limit) {
    if (limit == 0) return false;
    using Seq = std::vector<uint32_t>;
    struct Level {
      std::vector<Seq> done;
      std::vector<Seq> current;
    };
    std::vector<Level> levels(1);
    levels[0].current.emplace_back();
    for (const Token& t : tokens_) {
      switch (t.kind) {
        case kAtomToken:
          for (Seq& seq : levels.back().current) seq.push_back(t.atom);
          break;
        case kOpen:
          levels.emplace_back();
          levels.back().current.emplace_back();
          break;
        case kComma: {
          Level& l = levels.back();
          if (l.done.size() + l.current.size() >= limit) return false;
          for (Seq& seq : l.current) l.done.push_back(std::move(seq));
          l.current.assign(1, Seq());
          break;
        }
        case kClose: {
          Level group = std::move(levels.back());
          levels.pop_back();
          for (Seq& seq : group.current) group.done.push_back(std::move(seq));
          std::vector<Seq>& outer = levels.back().current;
          if (outer.size() * group.done.size() > limit) return false;
          std::vector<Seq> product;
          product.reserve(outer.size() * group.done.size());
          for (const Seq& head : outer) {
            for (const Seq& tail : group.done) {
              product.push_back(head);
              product.back().insert(product.back().end(), tail.begin(), tail.end());
            }
          }
          outer = std::move(product);
          break;
        }
      }
    }

    std::vector<Atom> pool = std::move(p_.atoms_);
    p_.atoms_.clear();
    auto literal = [&](uint32_t a) { return pool[a].kind == Atom::kLiteral; };
    for (const Seq& expanded : levels[0].current) {
      Seq seq;  // with runs of stars merged, which alternatives can create
      for (uint32_t a : expanded) {
        if (pool[a].kind == Atom::kStar && !seq.empty() && pool[seq.back()].kind == Atom::kStar) {
          continue;
        }
        seq.push_back(a);
      }
      size_t begin = 0;
      size_t end = seq.size();
      Sequence out;
      out.literal_begin = static_cast<uint32_t>(p_.literals_.size());
      while (begin < end && literal(seq[begin]))
        text::AppendRune(p_.literals_, pool[seq[begin++]].lo);
      out.prefix = static_cast<uint32_t>(p_.literals_.size() - out.literal_begin);
      while (end > begin && literal(seq[end - 1])) --end;
      for (size_t i = end; i < seq.size(); ++i) text::AppendRune(p_.literals_, pool[seq[i]].lo);
      out.suffix = static_cast<uint32_t>(p_.literals_.size() - out.literal_begin - out.prefix);
      out.atoms_begin = static_cast<uint32_t>(p_.atoms_.size());
      for (size_t i = begin; i < end; ++i) p_.atoms_.push_back(pool[seq[i]]);
      out.atoms_end = static_cast<uint32_t>(p_.atoms_.size());
      p_.sequences_.push_back(out);
      NoteLiteralRuns(out.atoms_begin, out.atoms_end);
    }
    return true;
  }

  // Gives every star of atoms_[begin, end) that a run of literals and then
  // another star follow the bytes of that run (see Atom).
  void NoteLiteralRuns(size_t begin, size_t end) {
    std::vector<Atom>& atoms = p_.atoms_;
    for (size_t i = begin; i < end; ++i) {
      if (atoms[i].kind != Atom::kStar) continue;
      atoms[i].hi = kNotLiteral;
      size_t j = i + 1;
      while (j < end && atoms[j].kind == Atom::kLiteral) ++j;
      if (j == i + 1 || j == end || atoms[j].kind != Atom::kStar) continue;
      atoms[i].lo = static_cast<char32_t>(p_.literals_.size());
      for (size_t k = i + 1; k < j; ++k) text::AppendRune(p_.literals_, atoms[k].lo);
      atoms[i].hi = static_cast<char32_t>(p_.literals_.size() - atoms[i].lo);
    }
  }

  uint32_t NewState(State::Kind kind, uint32_t arg = 0) {
    p_.states_.push_back({kind, arg, 0, 0});
    return static_cast<uint32_t>(p_.states_.size() - 1);
  }

  // Builds the automaton from the tokens, left to right. `pending` is the
  // state whose `next` the following element fills in. Each group gets a
  // split state with one Nop per alternative as its entries and a Nop that
  // all alternatives join into; the Nops are bypassed afterwards.
  void Wire() {
    std::vector<State>& st = p_.states_;
    struct Group {
      uint32_t split;
      uint32_t join;
      std::vector<uint32_t> entries;
    };
    std::vector<Group> groups;
    std::vector<std::vector<uint32_t>> split_entries;

    uint32_t pending = NewState(State::kNop);
    p_.start_ = pending;
    for (const Token& t : tokens_) {
      switch (t.kind) {
        case kAtomToken: {
          bool star = p_.atoms_[t.atom].kind == Atom::kStar;
          uint32_t s = star ? NewState(State::kStar) : NewState(State::kAtom, t.atom);
          st[pending].next = s;
          pending = s;
          break;
        }
        case kOpen: {
          uint32_t split = NewState(State::kSplit);
          uint32_t join = NewState(State::kNop);
          uint32_t entry = NewState(State::kNop);
          st[pending].next = split;
          groups.push_back({split, join, {entry}});
          pending = entry;
          break;
        }
        case kComma: {
          Group& g = groups.back();
          st[pending].next = g.join;
          uint32_t entry = NewState(State::kNop);
          g.entries.push_back(entry);
          pending = entry;
          break;
        }
        case kClose: {
          Group& g = groups.back();
          st[pending].next = g.join;
          st[g.split].arg = static_cast<uint32_t>(split_entries.size());
          split_entries.push_back(std::move(g.entries));
          pending = g.join;
          groups.pop_back();
          break;
        }
      }
    }
    st[pending].next = NewState(State::kMatch);

    // Bypass the Nops, compressing chains of them (a join inside a join...)
    // so that the pass stays linear.
    std::vector<uint32_t> chain;
    auto resolve = [&](uint32_t s) {
      while (st[s].kind == State::kNop) {
        chain.push_back(s);
        s = st[s].next;
      }
      for (uint32_t c : chain) st[c].next = s;
      chain.clear();
      return s;
    };
    for (State& s : st) {
      if (s.kind == State::kAtom || s.kind == State::kStar) s.next = resolve(s.next);
    }
    p_.start_ = resolve(p_.start_);
    for (State& s : st) {
      if (s.kind != State::kSplit) continue;
      const std::vector<uint32_t>& entries = split_entries[s.arg];
      s.arg = static_cast<uint32_t>(p_.edges_.size());
      s.count = static_cast<uint32_t>(entries.size());
      for (uint32_t e : entries) p_.edges_.push_back(resolve(e));
    }
    // Current list, next list, marks, closure stack, and the generation.
    p_.scratch_.assign(4 * st.size() + 1, 0);
  }

  Pattern& p_;
  std::vector<Token> tokens_;
};

Pattern::Pattern() : sequences_(1) {}

std::pair<Pattern, Error> Pattern::Compile(std::string_view pattern, size_t max_sequences) {
  Pattern p;
  p.sequences_.clear();
  if (Error e = Builder(p).Build(pattern, max_sequences)) return {Pattern(), std::move(e)};
  return {std::move(p), Error()};
}

bool Pattern::Match(std::string_view text) const {
  if (!states_.empty()) return MatchAutomaton(text);
  for (const Sequence& seq : sequences_) {
    if (MatchSequence(seq, text)) return true;
  }
  return false;
}

// The prefix and suffix are whole UTF-8 sequences that start with a lead or
// ASCII byte, which no neighbouring bytes can absorb when the text is
// decoded; comparing bytes is therefore the same as comparing characters,
// and the text between them decodes as it would in place.
bool Pattern::MatchSequence(const Sequence& seq, std::string_view text) const {
  if (text.size() < seq.prefix + seq.suffix) return false;
  std::string_view lits(literals_.data() + seq.literal_begin, seq.prefix + seq.suffix);
  if (text.substr(0, seq.prefix) != lits.substr(0, seq.prefix)) return false;
  if (text.substr(text.size() - seq.suffix) != lits.substr(seq.prefix)) return false;
  return MatchAtoms(atoms_.data() + seq.atoms_begin, seq.atoms_end - seq.atoms_begin,
                    text.substr(seq.prefix, text.size() - seq.prefix - seq.suffix));
}

// Every atom but the star consumes exactly one character. The atoms before
// the first star match at the start of the text; each run between two stars
// is best placed at its leftmost occurrence, since the star after it can take
// whatever a later placement would have skipped; the run after the last star
// matches the end of the text.
bool Pattern::MatchAtoms(const Atom* atoms, size_t n, std::string_view text) const {
  size_t p = 0;
  size_t t = 0;
  for (; p < n && atoms[p].kind != Atom::kStar; ++p) {
    if (t == text.size()) return false;
    Rune r = DecodeAt(text, t);
    if (!atoms[p].Accepts(r.c, set_.data())) return false;
    t += r.len;
  }
  if (p == n) return t == text.size();
  for (;;) {
    const Atom& star = atoms[p++];
    const size_t begin = p;
    while (p < n && atoms[p].kind != Atom::kStar) ++p;
    if (p == n) return MatchTail(atoms + begin, n - begin, text, t);
    if (star.hi != kNotLiteral) {
      // A run of literals is a byte string that starts with a lead or ASCII
      // byte, so each of its occurrences starts at a character boundary and
      // decodes as the run does; memmem finds the first in linear time.
      const void* found =
          memmem(text.data() + t, text.size() - t, literals_.data() + star.lo, star.hi);
      if (found == nullptr) return false;
      t = static_cast<size_t>(static_cast<const char*>(found) - text.data()) + star.hi;
    } else if (!FindRun(atoms + begin, p - begin, text, t)) {
      return false;
    }
  }
}

// Tries each start from `t` on; O(run length * text) at worst.
bool Pattern::FindRun(const Atom* atoms, size_t n, std::string_view text, size_t& t) const {
  for (size_t start = t; start < text.size(); start += DecodeAt(text, start).len) {
    size_t i = 0;
    size_t u = start;
    for (; i < n && u < text.size(); ++i) {
      Rune r = DecodeAt(text, u);
      if (!atoms[i].Accepts(r.c, set_.data())) break;
      u += r.len;
    }
    if (i == n) {
      t = u;
      return true;
    }
    if (u == text.size()) return false;  // every later start runs out of text too
  }
  return false;
}

// The run takes the last n characters, which must all come after `t`.
bool Pattern::MatchTail(const Atom* atoms, size_t n, std::string_view text, size_t t) const {
  if (n == 0) return true;  // a trailing star
  size_t chars = 0;
  for (size_t u = t; u < text.size(); u += DecodeAt(text, u).len) ++chars;
  if (chars < n) return false;
  for (size_t skip = chars - n; skip > 0; --skip) t += DecodeAt(text, t).len;
  for (size_t i = 0; i < n; ++i) {
    Rune r = DecodeAt(text, t);
    if (!atoms[i].Accepts(r.c, set_.data())) return false;
    t += r.len;
  }
  return true;
}

uint32_t Pattern::AddClosure(uint32_t s, uint32_t* list, uint32_t size, uint32_t* mark,
                             uint32_t* stack) const {
  const uint32_t gen = scratch_.back();
  if (mark[s] == gen) return size;
  mark[s] = gen;
  if (states_[s].kind == State::kAtom || states_[s].kind == State::kMatch) {
    list[size] = s;  // the common case needs no stack
    return size + 1;
  }
  uint32_t top = 0;
  stack[top++] = s;
  auto push = [&](uint32_t t) {
    if (mark[t] != gen) {
      mark[t] = gen;
      stack[top++] = t;
    }
  };
  while (top > 0) {
    const uint32_t id = stack[--top];
    const State& st = states_[id];
    switch (st.kind) {
      case State::kSplit:
        for (uint32_t e = st.arg; e < st.arg + st.count; ++e) push(edges_[e]);
        break;
      case State::kStar:
        list[size++] = id;
        push(st.next);
        break;
      case State::kNop:
        push(st.next);
        break;
      case State::kAtom:
      case State::kMatch:
        list[size++] = id;
        break;
    }
  }
  return size;
}

// A simulation of the automaton over the set of live states: each character
// costs O(states), whatever the nesting of the groups.
bool Pattern::MatchAutomaton(std::string_view text) const {
  const uint32_t n = static_cast<uint32_t>(states_.size());
  uint32_t* cur = scratch_.data();
  uint32_t* next = cur + n;
  uint32_t* mark = next + n;
  uint32_t* stack = mark + n;
  uint32_t& gen = scratch_.back();
  auto new_generation = [&] {
    if (++gen == 0) {  // wrapped: old marks could collide with new ones
      std::fill(mark, mark + n, 0);
      gen = 1;
    }
  };

  new_generation();
  uint32_t ncur = AddClosure(start_, cur, 0, mark, stack);
  for (size_t t = 0; t < text.size() && ncur > 0;) {
    Rune r = DecodeAt(text, t);
    t += r.len;
    new_generation();
    uint32_t nnext = 0;
    for (uint32_t i = 0; i < ncur; ++i) {
      const State& s = states_[cur[i]];
      if (s.kind == State::kStar) {
        nnext = AddClosure(cur[i], next, nnext, mark, stack);
      } else if (s.kind == State::kAtom && atoms_[s.arg].Accepts(r.c, set_.data())) {
        nnext = AddClosure(s.next, next, nnext, mark, stack);
      }
    }
    std::swap(cur, next);
    ncur = nnext;
    if (ncur == 0) return false;
  }
  for (uint32_t i = 0; i < ncur; ++i) {
    if (states_[cur[i]].kind == State::kMatch) return true;
  }
  return false;
}

}  // namespace kestrel::glob
