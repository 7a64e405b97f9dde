#include "cli/patterns.h"

#include <utility>

#include "kestrel/jpath.h"

namespace kestrel::cli {

Error ignorePatterns::UnmarshalFlag(std::string_view value) {
  auto [matcher, err] = glob::Pattern::Compile(value);
  if (err) return err;
  matcher_.reset();  // it holds the set as it was
  set_.Add(matcher);
  patterns_.push_back({std::move(matcher), std::string(value)});
  return Error();
}

bool ignorePatterns::Match(std::string_view path) const {
  if (patterns_.empty()) return false;
  // Paths are short: strip into a buffer on the stack when it fits.
  char local[512];
  std::string heap;
  char* buffer = local;
  if (path.size() > sizeof local) {
    heap.resize(path.size());
    buffer = heap.data();
  }
  std::string_view stripped(buffer, jpath::StripIndicesInto(path, buffer));
  if (!matcher_) matcher_.emplace(set_);
  return matcher_->Match(stripped);
}

std::vector<std::string> ignorePatterns::Sources() const {
  std::vector<std::string> sources;
  sources.reserve(patterns_.size());
  for (const ignorePattern& p : patterns_) sources.push_back(p.s);
  return sources;
}

PathMatcher::PathMatcher(const ignorePatterns& patterns)
    : empty_(patterns.Patterns().empty()), matcher_(patterns.Set()) {}

bool PathMatcher::Match(const void* parent, const void* node, std::string_view path) {
  if (empty_) return false;
  // Back up to the parent's level; whatever lies above it belongs to nodes
  // whose walk is over.
  size_t depth = 0;
  if (parent != nullptr) {
    depth = levels_.size();
    while (depth > 0 && levels_[depth - 1].node != parent) --depth;
    if (depth > 0 && levels_[depth - 1].path_size > path.size()) depth = 0;
  }
  levels_.resize(depth);
  matcher_.Truncate(depth);
  StripState strip = depth > 0 ? levels_.back().strip : StripState();
  std::string_view piece = path.substr(depth > 0 ? levels_.back().path_size : 0);
  if (stripped_.size() < piece.size()) stripped_.resize(piece.size());
  matcher_.Push(std::string_view(stripped_.data(), StripPiece(piece, strip, stripped_.data())));
  levels_.push_back({node, path.size(), strip});
  return matcher_.Matches();
}

size_t StripPiece(std::string_view piece, StripState& state, char* out) {
  size_t n = 0;
  for (char c : piece) {
    if (state.quoted && c == '"' && state.last != '\\') {
      state.quoted = false;  // the closing quote is handled like any byte below
    } else if (c == '"') {
      state.quoted = true;
    }
    state.last = c;
    if (state.quoted) {
      out[n++] = c;
      continue;
    }
    if (state.bracket && c == ']') state.bracket = false;
    if (!state.bracket) out[n++] = c;
    if (c == '[') state.bracket = true;
  }
  return n;
}

}  // namespace kestrel::cli
