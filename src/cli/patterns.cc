#include "cli/patterns.h"

#include <utility>

#include "kestrel/jpath.h"

namespace kestrel::cli {

Error ignorePatterns::UnmarshalFlag(std::string_view value) {
  auto [matcher, err] = glob::Pattern::Compile(value);
  if (err) return err;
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
  for (const ignorePattern& p : patterns_) {
    if (p.Match(stripped)) return true;
  }
  return false;
}

std::vector<std::string> ignorePatterns::Sources() const {
  std::vector<std::string> sources;
  sources.reserve(patterns_.size());
  for (const ignorePattern& p : patterns_) sources.push_back(p.s);
  return sources;
}

}  // namespace kestrel::cli
