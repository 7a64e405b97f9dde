// Reading and decoding the two whole-document inputs.
#ifndef KESTREL_CLI_INPUTS_H_
#define KESTREL_CLI_INPUTS_H_

#include <string>
#include <utility>

#include "kestrel/builder.h"
#include "kestrel/json.h"

namespace kestrel::cli {

// Returns the document of the file `path` decoded into `result`, or writes
// the file's error to standard error and ends the process: status 3
// ("Error: cannot read ...") when the file could not be read, 4 ("Error:
// cannot parse ...") when it holds no single JSON value.
Document DocumentOf(const std::string& path, json::FileResult result);

// Reads and decodes both files, the right one on a thread of its own while
// the left one decodes on the caller's, and returns (left, right). The
// outcome is that of decoding the left file and then the right one: a
// failure of the left file is reported (and the process ends) whatever
// happens to the right one, even when that never finishes (a FIFO nobody
// writes to), and a failure of the right file only when the left one is
// good.
std::pair<Document, Document> parseFiles(const std::string& lhs, const std::string& rhs);

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_INPUTS_H_
