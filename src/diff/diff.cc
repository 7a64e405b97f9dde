/*
 * Runs a comparison from options to result: the options are folded into a config, then a Builder
 * compares the values using path stacks made fresh for that call.
 */
#include "kestrel/diff.h"

#include "diff/build.h"
#include "diff/config.h"
#include "diff/container.h"
#include "diff/rules.h"
#include "diff/slice.h"

namespace kestrel::diff {

std::pair<std::unique_ptr<Differ>, Error> diff(const config& c, const Value& lhs, const Value& rhs,
                                               visited& v) {
  Built built = Builder(c, v).Diff(lhs, rhs);
  // A null node is replaced here, while err is passed on unchanged.
  if (built.node == nullptr) built.node = IdenticalNode(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

std::pair<std::unique_ptr<Differ>, Error> Diff(const Value& lhs, const Value& rhs,
                                               const std::vector<ConfigOpt>& opts) {
  config c{newSlice};
  // Each option receives the previous one's result, so the last to set a field wins.
  for (const ConfigOpt& opt : opts) c = opt(c);
  if (c.rules != nullptr && c.rules->error) return {nullptr, c.rules->error};
  visited v;
  return diff(c, lhs, rhs, v);
}

ConfigOpt UseSlicePositional() {
  return [](config c) {
    c.sliceFn = newSlice;
    return c;
  };
}

}  // namespace kestrel::diff
