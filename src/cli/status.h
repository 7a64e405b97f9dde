// The tool's exit statuses: the complete set.
#ifndef KESTREL_CLI_STATUS_H_
#define KESTREL_CLI_STATUS_H_

namespace kestrel::cli {

enum class Status : int {
  // The inputs are identical after pruning; also after the help screen and
  // the version.
  kIdentical = 0,
  // The command line cannot be parsed, or holds incompatible options.
  kUsage = 2,
  // An input file cannot be read or opened.
  kCannotOpen = 3,
  // An input file does not hold exactly one valid JSON document.
  kInvalidInput = 4,
  // The comparison, the pruning or the report failed; output could not be
  // written; memory ran out.
  kFailure = 5,
  // The inputs differ after pruning.
  kDiffer = 6,
};

// The status as the process hands it to its parent.
constexpr int Code(Status s) { return static_cast<int>(s); }

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_STATUS_H_
