// The --ignore patterns of the tool.
#ifndef KESTREL_CLI_PATTERNS_H_
#define KESTREL_CLI_PATTERNS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrel::cli {

// The ordered list of --ignore values, in command-line order.
class IgnorePatterns {
 public:
  // Called by the option parser once per --ignore value. Returns an error
  // when the value is refused (and then appends nothing).
  Error UnmarshalFlag(std::string_view value);

  // Returns the source texts, in order.
  const std::vector<std::string>& Sources() const { return sources_; }

 private:
  std::vector<std::string> sources_;
};

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_PATTERNS_H_
