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

// Reads and decodes the whole document in the file `path` as `options` ask.
// Ends the process with status 3 ("Error: cannot read ...") when the file
// cannot be read, and with status 4 ("Error: cannot parse ...") when it does
// not hold exactly one JSON value.
Document parseFile(const std::string& path, const json::DecodeOptions& options = {});

// Reads and decodes both files as `options` ask and returns (left, right),
// with the outcome of parseFile(lhs) followed by parseFile(rhs): a failure of the left file
// is reported (and the process ends) whatever the right one holds, and the
// right one is then not touched; a failure of the right file, running out
// of memory included, only when the left one is good.
//
// Only when both are regular files does the right one decode on a thread of
// its own meanwhile: reading one of them then takes nothing from the other,
// and reading the right one early consumes nothing that a writer waits on.
// Anything else (a pipe, a FIFO, a device, the same pipe twice) is read in
// order, the left one to the end of its document before the right one is
// opened.
std::pair<Document, Document> ParseFiles(const std::string& lhs, const std::string& rhs,
                                         const json::DecodeOptions& options = {});

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_INPUTS_H_
