#include "cli/patterns.h"

namespace kestrel::cli {

Error IgnorePatterns::UnmarshalFlag(std::string_view value) {
  sources_.emplace_back(value);
  return Error();
}

}  // namespace kestrel::cli
