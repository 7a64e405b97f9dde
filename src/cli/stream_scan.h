// Where a stream of top-level JSON values may be cut into parts that decode
// on their own: a pass over the bytes that follows strings, escapes and the
// depth of brackets, and nothing else.
//
// A cut at offset i means that the bytes before it end between top-level
// values: at depth 0, outside any string, with no number or literal running
// across it (byte i is white space, or byte i-1 closes a top-level
// container or string). On valid input every cut found is such a place; on
// invalid input a cut may be anywhere, and the part that holds the fault
// fails to decode on its own, which is what the caller must check.
#ifndef KESTREL_CLI_STREAM_SCAN_H_
#define KESTREL_CLI_STREAM_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::cli {

class StreamScanner {
 public:
  // Scans data[from, size), the bytes that follow those of earlier calls
  // (data[0, from) were scanned before, and hold no cut the caller wants).
  // Appends to *cuts, in order, the first cut at or after offset `piece`,
  // then the first at or after that cut plus `piece`, and so on (offsets
  // into data, above 0 and at most `size`). Stops early, setting broken(),
  // where a bracket closes more than was opened.
  void Scan(const char* data, size_t from, size_t size, size_t piece, std::vector<size_t>* cuts);

  // Whether the scan met a closing bracket at depth 0; no cut is reported
  // after that, and none may be trusted past the last one reported.
  bool broken() const { return broken_; }

 private:
  // Scans one word of 64 bytes (`valid` of them real) at offset `base`.
  void Word(const char* p, size_t valid, size_t base, size_t piece, size_t& target,
            std::vector<size_t>* cuts);

  int64_t depth_ = 0;
  uint64_t in_string_ = 0;  // all ones while a string runs on
  uint64_t escape_ = 0;     // 1 when the last word ended with an unescaped backslash
  bool broken_ = false;
};

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_STREAM_SCAN_H_
