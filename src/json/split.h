// Decoding one large document on several threads: a structural pre-scan
// of the file (itself in chunks side by side) finds the container that holds the bulk of it (the
// top-level array or object, or the one big container inside it, and so on down), the commas
// between its elements split it into pieces, each piece decodes on a parser of its own, and the
// pieces join into the values a sequential decoding gives.
//
// Every piece is checked by the parser against the grammar in its place,
// and the bytes the pieces are cut at are checked to be the commas and
// brackets they stand for, so the join is the document whatever the
// pre-scan made of it. Whenever anything fails (a syntax error, an
// out-of-range number, a read error, a file the pre-scan cannot split), the
// caller decodes the file again sequentially, which reports the error it
// always has.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_SPLIT_H_
#define KESTREL_JSON_SPLIT_H_

#include <sys/types.h>

#include <cstddef>

#include "kestrel/json.h"

namespace kestrel::json::internal {

// Files smaller than this decode sequentially: the pre-scan would not pay.
inline constexpr size_t kMinSplitSize = size_t{8} << 20;
// No piece is made smaller than this (but for SplitOptions::piece_bytes).
inline constexpr size_t kMinPieceBytes = size_t{2} << 20;
// Pieces of less text than this decode on small pages.
inline constexpr size_t kSmallPagedPiece = size_t{8} << 20;

struct SplitOptions {
  // At most this many threads decode, the calling one included.
  size_t threads = 1;
  // The bytes of text per piece; 0: the file over the threads. Tests set
  // it small, so that short inputs split into many pieces.
  size_t piece_bytes = 0;
  // The bytes of text per chunk of the pre-scan, a multiple of 64; 0: a
  // few chunks per thread. Tests set it small.
  uint64_t scan_chunk_bytes = 0;
  // Files smaller than this are not split.
  size_t min_size = kMinSplitSize;
  // The fewest members per thread of a merge of an object's pieces; 0: a
  // default. Tests set it small, so that short inputs merge on threads.
  size_t merge_range = 0;
  // Exact values (DecodeOptions::exact): the pieces decode exactly, and
  // joined objects are ordered ones with their document order.
  bool exact = false;
};

// Decodes the regular file `fd` from offset `begin` to `end` (its size) in
// pieces and returns true with *result set, the file offset left at `end`;
// returns false, leaving *result alone and the file offset where it was,
// when the file was not split or a piece failed.
bool DecodeInPieces(int fd, off_t begin, off_t end, const SplitOptions& options,
                    FileResult* result);

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_SPLIT_H_
