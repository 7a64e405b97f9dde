#include "json/split.h"

#include <sys/mman.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pages.h"
#include "base/parallel.h"
#include "json/lexer.h"
#include "json/member_order.h"
#include "json/parser.h"
#include "kestrel/type.h"
#include "text/bits.h"
#include "text/bytes.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kestrel::json::internal {
namespace {

// Reads up to `n` bytes at `offset`; returns how many, or -1 on an error.
ssize_t ReadAt(int fd, char* buf, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The bytes [begin, end) of a file, read with pread: pieces read their own
// ranges side by side through one descriptor.
class RangeSource final : public ByteSource {
 public:
  RangeSource(int fd, uint64_t begin, uint64_t end) : fd_(fd), pos_(begin), end_(end) {}
  Error Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
    if (want == 0) return Error();
    ssize_t r;
    do {
      r = ::pread(fd_, buf, want, static_cast<off_t>(pos_));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Error::New(std::string("read error: ") + std::strerror(errno));
    pos_ += static_cast<uint64_t>(r);
    *got = static_cast<size_t>(r);
    return Error();
  }

 private:
  int fd_;
  uint64_t pos_;
  uint64_t end_;
};

// ---- The structural pre-scan, 64 bytes at a time.

struct Masks {
  uint64_t quote = 0;
  uint64_t backslash = 0;
  uint64_t open = 0;   // [ or {
  uint64_t close = 0;  // ] or }
  uint64_t comma = 0;
};

// Classifies the 64 bytes at `b`; commas only with kCommas.
template <bool kCommas>
inline Masks Classify(const char* b) {
  Masks m;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i comma = _mm_set1_epi8(',');
  for (int k = 0; k < 4; ++k) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    // '[' and ']' differ from '{' and '}' by the bit 0x20 alone.
    __m128i y = _mm_or_si128(x, lower);
    int shift = 16 * k;
    m.quote |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, quote)))}
               << shift;
    m.backslash |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash)))}
                   << shift;
    m.open |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(y, open)))} << shift;
    m.close |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(y, close)))}
               << shift;
    if constexpr (kCommas) {
      m.comma |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, comma)))}
                 << shift;
    }
  }
#else
  for (int i = 0; i < 64; ++i) {
    char c = b[i];
    uint64_t bit = uint64_t{1} << i;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == '[' || c == '{') m.open |= bit;
    if (c == ']' || c == '}') m.close |= bit;
    if (kCommas && c == ',') m.comma |= bit;
  }
#endif
  return m;
}

// The string state carried from one block to the next.
struct LexState {
  uint64_t in_string = 0;  // all ones inside a string
  uint64_t escaped = 0;    // 1: the next block's first byte is escaped
};

// The bytes of a block that lie inside strings (opening quotes included,
// closing ones not), given its quotes and backslashes.
inline uint64_t InsideStrings(const Masks& m, LexState& st) {
  uint64_t escaped = 0;
  if ((m.backslash | st.escaped) != 0) {
    // Backslashes are rare: each one not itself escaped escapes the next
    // byte.
    escaped = st.escaped;
    uint64_t bs = m.backslash & ~escaped;
    st.escaped = 0;
    while (bs != 0) {
      int i = std::countr_zero(bs);
      if (i == 63) {
        st.escaped = 1;
        break;
      }
      uint64_t next = uint64_t{1} << (i + 1);
      escaped |= next;
      bs &= ~next;
      bs &= bs - 1;
    }
  }
  uint64_t inside = text::PrefixXor(m.quote & ~escaped) ^ st.in_string;
  st.in_string = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
  return inside;
}

// The state at a checkpoint of the scan.
struct Checkpoint {
  uint32_t depth;
  LexState lex;
};

// A container found by the scan; offsets are relative to the scan's start.
struct Container {
  uint64_t open;
  uint64_t close;
  uint32_t depth;  // containers around it
  bool is_object;
};

constexpr size_t kBufferSize = size_t{256} << 10;
// Searches for a comma start at most this far before it.
constexpr size_t kSearchBufferSize = size_t{64} << 10;
constexpr uint64_t kCheckpointStride = uint64_t{64} << 10;
// Containers on the way down to the split one; deeper ones are not split.
constexpr size_t kMaxLevels = 16;

// A buffer for BlockReader, `size` bytes (a multiple of 64). Mapped on its
// own rather than taken from the heap: on a thread of its own, a large
// block freed would leave that thread's heap holding as much again for the
// rest of the process. A thread reading many ranges keeps one: mapping and
// unmapping one a range, with many threads faulting pages in, would keep
// them waiting on each other.
class ReadBuffer {
 public:
  explicit ReadBuffer(size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mapped_ = p != MAP_FAILED;
    data_ = mapped_ ? static_cast<char*>(p) : new char[size];
  }
  ~ReadBuffer() {
    if (mapped_) {
      ::munmap(data_, size_);
    } else {
      delete[] data_;
    }
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  char* data_;
  bool mapped_;
};

// Reads [begin, end) of a file into `buffer`, handing out 64-byte blocks,
// the last one padded with spaces.
class BlockReader {
 public:
  BlockReader(int fd, uint64_t base, uint64_t begin, uint64_t end, const ReadBuffer& buffer)
      : fd_(fd),
        base_(base),
        pos_(begin),
        end_(end),
        buffer_size_(buffer.size()),
        buf_(buffer.data()) {}
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Sets *block to the next 64 bytes and *at to their offset; false at the
  // end or on a read error (failed() then tells).
  bool Next(const char** block, uint64_t* at) {
    if (next_ == filled_) {
      if (pos_ >= end_) return false;
      size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_size_, end_ - pos_));
      ssize_t got = ReadAt(fd_, buf_, want, base_ + pos_);
      if (got <= 0) {
        failed_ = true;
        return false;
      }
      chunk_at_ = pos_;
      pos_ += static_cast<uint64_t>(got);
      filled_ = (static_cast<size_t>(got) + 63) & ~size_t{63};
      std::memset(buf_ + got, ' ', filled_ - static_cast<size_t>(got));
      next_ = 0;
    }
    *block = buf_ + next_;
    *at = chunk_at_ + next_;
    next_ += 64;
    return true;
  }
  bool failed() const { return failed_; }

 private:
  int fd_;
  uint64_t base_;
  uint64_t pos_;
  uint64_t end_;
  size_t buffer_size_;  // a multiple of 64
  char* buf_;
  uint64_t chunk_at_ = 0;
  size_t next_ = 0;
  size_t filled_ = 0;
  bool failed_ = false;
};

// The whole-file pre-scan: where the top-level container lies, the chain of
// containers that each span more than half of the file, and checkpoints of
// the scan state to start later scans from.
struct Scan {
  bool ok = false;
  Container root{};
  std::vector<Container> chain;  // by depth, the root first
  std::vector<Checkpoint> checkpoints;
};

// What one chunk of the file holds, on one hypothesis about whether its
// first byte lies inside a string. Depths are relative to the depth at the
// chunk's start, which only the chunks before it tell.
struct ChunkScan {
  bool ok = true;
  // Closing brackets whose opening one lies before the chunk, in order:
  // offset << 1 | is_object.
  std::vector<uint64_t> closes;
  // Opening brackets still open at the chunk's end, outermost first.
  std::vector<uint64_t> opens;
  // Containers wholly within the chunk that span at least the threshold;
  // `depth` is relative, offset by kRelativeBase.
  std::vector<Container> big;
  // At each checkpoint offset within the chunk: the relative depth (offset
  // by kRelativeBase) and the string state.
  std::vector<Checkpoint> checkpoints;
  bool ends_in_string = false;
};

// Relative depths are stored offset by this, so that they stay unsigned.
constexpr uint32_t kRelativeBase = uint32_t{1} << 30;

// Whether the byte at `offset` is escaped: an odd run of backslashes just
// before it. -1 on a read error.
int EscapedAt(int fd, uint64_t base, uint64_t offset) {
  size_t run = 0;
  char buf[64];
  while (offset > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, offset));
    if (ReadAt(fd, buf, n, base + offset - n) != static_cast<ssize_t>(n)) return -1;
    size_t i = n;
    while (i > 0 && buf[i - 1] == '\\') --i;
    run += n - i;
    if (i > 0) break;
    offset -= n;
  }
  return static_cast<int>(run % 2);
}

// Scans the chunk [begin, end) on both hypotheses at once: the quotes that
// open and close strings are the same either way, so the bytes inside
// strings on one are the bytes outside on the other.
void ScanChunk(int fd, uint64_t base, uint64_t begin, uint64_t end, uint64_t threshold,
               const ReadBuffer& buffer, ChunkScan out[2]) {
  int escaped = EscapedAt(fd, base, begin);
  if (escaped < 0) {
    out[0].ok = out[1].ok = false;
    return;
  }
  BlockReader reader(fd, base, begin, end, buffer);
  LexState lex;
  lex.escaped = static_cast<uint64_t>(escaped);
  const char* b;
  uint64_t at;
  while (reader.Next(&b, &at)) {
    Masks m = Classify<false>(b);
    if (at % kCheckpointStride == 0) {
      for (int h = 0; h < 2; ++h) {
        ChunkScan& c = out[h];
        LexState l = lex;
        if (h == 1) l.in_string = ~l.in_string;
        c.checkpoints.push_back(Checkpoint{kRelativeBase + static_cast<uint32_t>(c.opens.size()) -
                                               static_cast<uint32_t>(c.closes.size()),
                                           l});
      }
    }
    uint64_t inside = InsideStrings(m, lex);
    uint64_t brackets = m.open | m.close;
    for (int h = 0; h < 2; ++h) {
      ChunkScan& c = out[h];
      uint64_t s = brackets & (h == 0 ? ~inside : inside);
      if (!c.ok) continue;
      while (s != 0) {
        int i = std::countr_zero(s);
        uint64_t pos = at + static_cast<uint64_t>(i);
        uint64_t is_object = b[i] == '{' || b[i] == '}' ? 1 : 0;
        if ((m.open >> i) & 1) {
          if (c.opens.size() >= kMaxDepth) {
            c.ok = false;
            break;
          }
          c.opens.push_back(pos << 1 | is_object);
        } else if (c.opens.empty()) {
          if (c.closes.size() >= kMaxDepth) {
            c.ok = false;
            break;
          }
          c.closes.push_back(pos << 1 | is_object);
        } else {
          uint64_t open = c.opens.back();
          c.opens.pop_back();
          if ((open & 1) != is_object) {  // mismatched brackets
            c.ok = false;
            break;
          }
          open >>= 1;
          if (pos - open >= threshold) {
            c.big.push_back(Container{open, pos,
                                      kRelativeBase + static_cast<uint32_t>(c.opens.size()) -
                                          static_cast<uint32_t>(c.closes.size()),
                                      is_object != 0});
          }
        }
        s &= s - 1;
      }
    }
  }
  if (reader.failed()) out[0].ok = out[1].ok = false;
  out[0].ends_in_string = lex.in_string != 0;
  out[1].ends_in_string = lex.in_string == 0;
}

// The first byte of the file that is not white space, or -1 when there is
// none in its first 64 KiB (or on a read error).
int64_t FirstNonSpace(int fd, uint64_t base, uint64_t size) {
  std::string head(static_cast<size_t>(std::min<uint64_t>(size, kSearchBufferSize)), '\0');
  if (ReadAt(fd, head.data(), head.size(), base) != static_cast<ssize_t>(head.size())) return -1;
  for (size_t i = 0; i < head.size(); ++i) {
    if (!IsSpace(head[i])) return static_cast<int64_t>(i);
  }
  return -1;
}

// Whether only white space follows `from` up to `size`.
bool SpaceFrom(int fd, uint64_t base, uint64_t from, uint64_t size) {
  char buf[4096];
  while (from < size) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - from));
    if (ReadAt(fd, buf, n, base + from) != static_cast<ssize_t>(n)) return false;
    for (size_t i = 0; i < n; ++i) {
      if (!IsSpace(buf[i])) return false;
    }
    from += n;
  }
  return true;
}

// Scans the file in chunks of `chunk_bytes` (a multiple of the checkpoint
// stride) on up to `threads` threads, then joins the chunks in order: each
// one's state at its start is the state its predecessor ended in.
Scan ScanFile(int fd, uint64_t base, uint64_t size, size_t threads, uint64_t chunk_bytes) {
  Scan scan;
  int64_t first = FirstNonSpace(fd, base, size);
  if (first < 0) return scan;
  char root;
  if (ReadAt(fd, &root, 1, base + static_cast<uint64_t>(first)) != 1) return scan;
  if (root != '[' && root != '{') return scan;
  scan.root.open = static_cast<uint64_t>(first);
  scan.root.is_object = root == '{';

  uint64_t threshold = size / 2;
  size_t n = static_cast<size_t>((size + chunk_bytes - 1) / chunk_bytes);
  std::vector<ChunkScan> chunks(2 * n);
  size_t workers = std::max<size_t>(1, std::min(threads, n));
  RunPieces(workers, [&](size_t w) {
    std::optional<ReadBuffer> buffer;
    for (size_t k = w; k < n; k += workers) {
      uint64_t begin = k * chunk_bytes;
      ChunkScan* c = &chunks[2 * k];
      try {
        if (!buffer) buffer.emplace(kBufferSize);
        ScanChunk(fd, base, begin, std::min(size, begin + chunk_bytes), threshold, *buffer, c);
      } catch (const std::bad_alloc&) {
        // Out of memory on a thread of its own: the file decodes
        // sequentially, where running out is handled as it always is.
        c[0] = ChunkScan();
        c[1] = ChunkScan();
        c[0].ok = c[1].ok = false;
      }
    }
  });

  std::vector<uint64_t> stack;
  std::vector<Container> big;
  bool in_string = false;
  for (size_t k = 0; k < n; ++k) {
    const ChunkScan& c = chunks[2 * k + (in_string ? 1 : 0)];
    if (!c.ok) return scan;
    uint32_t depth = static_cast<uint32_t>(stack.size());
    for (const Checkpoint& cp : c.checkpoints) {
      scan.checkpoints.push_back(Checkpoint{cp.depth - kRelativeBase + depth, cp.lex});
    }
    for (uint64_t close : c.closes) {
      if (stack.empty()) return scan;
      uint64_t open = stack.back();
      stack.pop_back();
      if ((open & 1) != (close & 1)) return scan;  // mismatched brackets
      if ((close >> 1) - (open >> 1) >= threshold) {
        big.push_back(
            Container{open >> 1, close >> 1, static_cast<uint32_t>(stack.size()), (open & 1) != 0});
      }
    }
    for (Container b : c.big) {
      b.depth = b.depth - kRelativeBase + depth;
      big.push_back(b);
    }
    for (uint64_t open : c.opens) {
      if (stack.size() >= kMaxDepth) return scan;
      stack.push_back(open);
    }
    in_string = c.ends_in_string;
  }
  chunks = std::vector<ChunkScan>();
  if (in_string || !stack.empty()) return scan;
  std::sort(big.begin(), big.end(),
            [](const Container& a, const Container& b) { return a.depth < b.depth; });
  // The top-level container must be the first value and the last: only
  // white space comes after it.
  if (big.empty() || big[0].depth != 0 || big[0].open != scan.root.open) return scan;
  scan.root = big[0];
  if (!SpaceFrom(fd, base, scan.root.close + 1, size)) return scan;
  for (const Container& c : big) {
    if (c.depth != scan.chain.size() || scan.chain.size() >= kMaxLevels) break;
    scan.chain.push_back(c);
  }
  scan.ok = true;
  return scan;
}

// Returns the offset of the first comma at `depth` (that many containers
// around it) in [from, limit), or `limit` when there is none.
uint64_t FindComma(int fd, uint64_t base, const Scan& scan, uint64_t from, uint64_t limit,
                   uint32_t depth) {
  size_t k = static_cast<size_t>(from / kCheckpointStride);
  if (k >= scan.checkpoints.size()) return limit;
  Checkpoint cp = scan.checkpoints[k];
  uint64_t start = k * kCheckpointStride;
  ReadBuffer buffer(kSearchBufferSize);
  BlockReader reader(fd, base, start, limit, buffer);
  uint32_t d = cp.depth;
  LexState lex = cp.lex;
  const char* b;
  uint64_t at;
  while (reader.Next(&b, &at)) {
    Masks m = Classify<true>(b);
    uint64_t inside = InsideStrings(m, lex);
    uint64_t s = (m.open | m.close | m.comma) & ~inside;
    while (s != 0) {
      int i = std::countr_zero(s);
      uint64_t pos = at + static_cast<uint64_t>(i);
      if (pos >= limit) return limit;
      if ((m.open >> i) & 1) {
        ++d;
      } else if ((m.close >> i) & 1) {
        if (d == 0) return limit;
        --d;
      } else if (d == depth && pos >= from) {
        return pos;
      }
      s &= s - 1;
    }
  }
  return limit;
}

// ---- The plan: the chain of containers split, and the pieces.

// A run of elements (members) of one container, decoded on its own.
struct Piece {
  uint64_t begin;  // relative offsets of the run's text
  uint64_t end;
  bool is_object;
  uint32_t depth;  // of the container
  std::unique_ptr<Arena> arena;
  Value value;
  bool ok = false;
};

// A container on the chain: its pieces in document order, the ones before
// its big child (the next level) and the ones after it.
struct Level {
  Container c;
  size_t before_first = 0;
  size_t before_end = 0;
  size_t after_first = 0;
  size_t after_end = 0;
  // The text of the child's member up to its value.
  uint64_t key_begin = 0;
  uint64_t key_end = 0;
};

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Around the big child `b` of the container `c`: sets *before to the
// comma that comes before b's member (or c.open when it is the first) and
// *after to the comma after b (or c.close when it is the last). False when
// the bytes around b are not what a member needs.
bool MemberBounds(int fd, uint64_t base, const Container& c, const Container& b, uint64_t* before,
                  uint64_t* after) {
  constexpr uint64_t kWindow = 4096;
  uint64_t lo = std::max(c.open, b.open > kWindow ? b.open - kWindow : 0);
  std::string w(static_cast<size_t>(b.open - lo), '\0');
  if (ReadAt(fd, w.data(), w.size(), base + lo) != static_cast<ssize_t>(w.size())) return false;
  size_t j = w.size();
  auto skip_space = [&] {
    while (j > 0 && IsSpaceByte(w[j - 1])) --j;
  };
  skip_space();
  if (c.is_object) {
    if (j == 0 || w[j - 1] != ':') return false;
    --j;
    skip_space();
    if (j == 0 || w[j - 1] != '"') return false;
    --j;
    // Back to the quote that opens the key: one not escaped by an odd run
    // of backslashes.
    for (;;) {
      while (j > 0 && w[j - 1] != '"') --j;
      if (j == 0) return false;
      size_t q = j - 1;
      size_t slashes = 0;
      while (q > slashes && w[q - 1 - slashes] == '\\') ++slashes;
      j = q;
      if (slashes % 2 == 0) break;
    }
    skip_space();
  }
  if (j == 0) return false;
  uint64_t pos = lo + j - 1;
  if (w[j - 1] == ',') {
    *before = pos;
  } else if (pos == c.open) {
    *before = c.open;
  } else {
    return false;
  }
  uint64_t hi = std::min(c.close + 1, b.close + 1 + kWindow);
  std::string r(static_cast<size_t>(hi - b.close - 1), '\0');
  if (ReadAt(fd, r.data(), r.size(), base + b.close + 1) != static_cast<ssize_t>(r.size())) {
    return false;
  }
  size_t i = 0;
  while (i < r.size() && IsSpaceByte(r[i])) ++i;
  if (i == r.size()) return false;
  uint64_t next = b.close + 1 + i;
  if (r[i] == ',') {
    *after = next;
  } else if (next == c.close) {
    *after = c.close;
  } else {
    return false;
  }
  return true;
}

// Splits the run [begin, end) of the elements of a container at `depth`
// into pieces of about `piece_bytes` at its commas.
void AddPieces(int fd, uint64_t base, const Scan& scan, uint64_t begin, uint64_t end,
               const Container& c, size_t piece_bytes, std::vector<Piece>& pieces) {
  uint64_t len = end - begin;
  size_t n = static_cast<size_t>(std::max<uint64_t>(1, (len + piece_bytes / 2) / piece_bytes));
  n = std::min<size_t>(n, 4096);
  uint64_t from = begin;
  for (size_t k = 1; k < n; ++k) {
    uint64_t target = std::max(from, begin + len * k / n);
    uint64_t comma = FindComma(fd, base, scan, target, end, c.depth + 1);
    if (comma >= end) break;
    pieces.push_back(Piece{from, comma, c.is_object, c.depth + 1, nullptr, Value(), false});
    from = comma + 1;
  }
  pieces.push_back(Piece{from, end, c.is_object, c.depth + 1, nullptr, Value(), false});
}

void DecodePieceOrThrow(int fd, uint64_t base, bool exact, Piece& piece) {
  size_t bytes = static_cast<size_t>(piece.end - piece.begin);
  // The pieces' buffers grow side by side: on huge pages, each would hold
  // up to a huge page more than it uses until the piece is done, which
  // adds up over many small pieces. Large ones keep huge pages, quicker to
  // fill and to read.
  std::optional<SmallPagesScope> small_pages;
  if (bytes < kSmallPagedPiece) small_pages.emplace();
  piece.arena = std::make_unique<Arena>();
  RangeSource source(fd, base + piece.begin, base + piece.end);
  Parser parser(*piece.arena, Parser::Mode::kDocument, source, kDefaultChunkSize);
  if (exact) parser.SetExact();
  // A piece of a large file is built in regions as the whole file would
  // be, however small its share.
  if (bytes >= kMinPieceBytes / 2) bytes = std::max(bytes, 2 * kHugePageSize);
  parser.ReserveFor(bytes);
  // The piece's container is `depth - 1` containers deep.
  Parser::Status st =
      parser.NextPiece(piece.is_object, piece.depth - 1, &piece.value, /*unshared_keys=*/true);
  parser.ReleaseSpare();
  piece.ok = st == Parser::Status::kValue && parser.range_error().empty();
}

void DecodePiece(int fd, uint64_t base, bool exact, Piece& piece) {
  try {
    DecodePieceOrThrow(fd, base, exact, piece);
  } catch (const std::bad_alloc&) {
    // Out of memory on a thread of its own: the file decodes again on the
    // caller's thread, where running out is handled as it always is.
    piece.ok = false;
    piece.arena.reset();
  }
}

// Hands the whole pages of a piece's container, copied out now, back to
// the kernel.
void ReleaseRep(const Value& v, size_t bytes) {
  ReleasePages(const_cast<void*>(v.pointer()), bytes);
}

// The parts of a container in document order: the pieces' arrays or
// objects, and the big child where it stands (null: a deeper level's value,
// `child`).
struct Parts {
  std::vector<const Value*> parts;
  const char* child_key = nullptr;
  Value child;
};

Value JoinArrays(Arena& arena, const Parts& parts) {
  size_t n = 0;
  for (const Value* a : parts.parts) n += a != nullptr ? a->Len() : 1;
  char* rep = static_cast<char*>(arena.Allocate(sizeof(size_t) + n * sizeof(Value), 16));
  std::memcpy(rep, &n, sizeof n);
  Value* out = reinterpret_cast<Value*>(rep + sizeof(size_t));
  for (const Value* a : parts.parts) {
    if (a == nullptr) {
      *out++ = parts.child;
      continue;
    }
    size_t k = a->Len();
    if (k > 0) std::memcpy(static_cast<void*>(out), a->Elements(), k * sizeof(Value));
    out += k;
    ReleaseRep(*a, sizeof(size_t) + k * sizeof(Value));
  }
  return Value::FromPointer(typedesc::JsonArray(), rep);
}

// A run of members of an object, sorted by key bytes and unique: one
// piece's object, or the big child standing alone.
struct Run {
  const char* const* keys;
  const Value* values;
  size_t n;
  const uint32_t* order;  // the run's document order; null: key order
  const Value* rep;       // the piece's object, or null for the child
};

inline int CompareKeys(const char* a, const char* b) {
  return a == b ? 0 : text::CompareBytes(StrRep::View(a), StrRep::View(b));
}

// The first index of `run` whose key is not below `key`.
size_t LowerBound(const Run& run, const char* key) {
  const char* const* k =
      std::lower_bound(run.keys, run.keys + run.n, key,
                       [](const char* a, const char* b) { return CompareKeys(a, b) < 0; });
  return static_cast<size_t>(k - run.keys);
}

// Hands back to the kernel the whole pages of a run's array from a start
// on, as far as it has been read.
class ReadReleaser {
 public:
  explicit ReadReleaser(const void* from)
      : from_((reinterpret_cast<uintptr_t>(from) + 4095) & ~uintptr_t{4095}) {}
  // Everything below `to` has been read.
  void ReadTo(const void* to) {
    uintptr_t page = reinterpret_cast<uintptr_t>(to) & ~uintptr_t{4095};
    if (page > from_) {
      ReleasePages(reinterpret_cast<void*>(from_), page - from_);
      from_ = page;
    }
  }

 private:
  uintptr_t from_;
};

// Below this many members per thread, the merge of the runs is not split.
constexpr size_t kMinMergeRange = size_t{1} << 15;

constexpr uint32_t kDropped = 0xffffffffu;

// Merges the parts [lo[r], hi[r]) of the runs into keys[0..) and
// values[0..), the last of equal keys in document order (the latest run)
// kept, and returns how many were written. With `where`, where[r][i] is
// set to the place written of member i of run r (`base` added), or
// kDropped.
size_t MergeRange(const std::vector<Run>& runs, const size_t* lo, const size_t* hi,
                  const char** keys, Value* values, uint32_t** where, uint32_t base) {
  struct Head {
    uint64_t word;
    uint32_t run;
    size_t at;
  };
  // Ordered by key, then by run; the heap's top is its least.
  auto after = [&](const Head& a, const Head& b) {
    if (a.word != b.word) return a.word > b.word;
    int c = CompareKeys(runs[a.run].keys[a.at], runs[b.run].keys[b.at]);
    return c != 0 ? c > 0 : a.run > b.run;
  };
  constexpr size_t kReleaseStep = size_t{1} << 14;
  std::vector<Head> heap;
  std::vector<ReadReleaser> key_pages;
  std::vector<ReadReleaser> value_pages;
  for (uint32_t r = 0; r < runs.size(); ++r) {
    key_pages.emplace_back(runs[r].keys + lo[r]);
    value_pages.emplace_back(runs[r].values + lo[r]);
    if (lo[r] < hi[r]) heap.push_back(Head{KeyPrefix(runs[r].keys[lo[r]]), r, lo[r]});
  }
  // The runs' arrays go back to the kernel as they are read (those of the
  // big child, and keys a piece may share, are not its own to release),
  // so that the two copies of a wide object never exist in full at once.
  // `current`, when not null, is the head being emitted: the heap's last
  // slot then holds a stale copy of it.
  auto release = [&](const Head* current) {
    for (uint32_t r = 0; r < runs.size(); ++r) {
      if (runs[r].rep == nullptr) continue;
      size_t at = hi[r];
      for (const Head& h : heap) at = h.run == r ? h.at : at;
      if (current != nullptr && current->run == r) at = current->at;
      if (runs[r].n > 1024) key_pages[r].ReadTo(runs[r].keys + at);
      value_pages[r].ReadTo(runs[r].values + at);
    }
  };
  size_t out = 0;
  if (heap.size() == 1) {
    // One run alone in the range: a copy, in steps, each released once
    // copied.
    uint32_t r = heap[0].run;
    const Run& run = runs[r];
    size_t from = heap[0].at;
    size_t n = hi[r] - from;
    for (size_t done = 0; done < n; done += kReleaseStep) {
      size_t k = std::min(kReleaseStep, n - done);
      std::memcpy(keys + done, run.keys + from + done, k * sizeof(const char*));
      std::memcpy(static_cast<void*>(values + done), run.values + from + done, k * sizeof(Value));
      if (run.rep != nullptr) {
        if (run.n > 1024) key_pages[r].ReadTo(run.keys + from + done + k);
        value_pages[r].ReadTo(run.values + from + done + k);
      }
    }
    if (where != nullptr) {
      for (size_t i = 0; i < n; ++i) where[r][from + i] = base + static_cast<uint32_t>(i);
    }
    return n;
  }
  std::make_heap(heap.begin(), heap.end(), after);
  auto emit = [&](const Head& h) {
    keys[out] = runs[h.run].keys[h.at];
    values[out] = runs[h.run].values[h.at];
    if (where != nullptr) where[h.run][h.at] = base + static_cast<uint32_t>(out);
    ++out;
    if (out % kReleaseStep == 0) release(&h);
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Head h = heap.back();
    const Run& run = runs[h.run];
    // The least of the other runs' heads, if any.
    const Head* next = heap.size() > 1 ? &heap.front() : nullptr;
    const char* next_key = next != nullptr ? runs[next->run].keys[next->at] : nullptr;
    // An equal key later in the document (a later run, next on the heap)
    // replaces this one.
    if (next != nullptr && next->word == h.word && CompareKeys(next_key, run.keys[h.at]) == 0) {
      if (where != nullptr) where[h.run][h.at] = kDropped;
    } else {
      emit(h);
    }
    // The members of this run below the next head's key follow as they
    // are, without a turn through the heap.
    while (++h.at < hi[h.run]) {
      h.word = KeyPrefix(run.keys[h.at]);
      if (next != nullptr &&
          (h.word > next->word ||
           (h.word == next->word && CompareKeys(run.keys[h.at], next_key) >= 0))) {
        break;
      }
      emit(h);
    }
    if (h.at < hi[h.run]) {
      heap.back() = h;
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
  release(nullptr);
  return out;
}

// Joins the parts of an object: its runs are merged by key on up to
// `threads` threads, each merging a range of the keys from every run into
// its place in the object. With `exact`, the parts are ordered objects and
// so is the join: its document order is the runs' in document order, each
// run in its own, of equal keys the last one's place kept, as the
// sequential decoder writes it.
Value JoinObjects(Arena& arena, const Parts& parts, bool exact, size_t threads, size_t min_range) {
  std::vector<Run> runs;
  for (const Value* o : parts.parts) {
    if (o == nullptr) {
      runs.push_back(Run{&parts.child_key, &parts.child, 1, nullptr, nullptr});
    } else if (o->ObjectSize() > 0) {
      runs.push_back(Run{o->StringKeys(), o->StringValues(), o->ObjectSize(),
                         exact ? DocumentOrder(*o) : nullptr, o});
    }
  }
  size_t total = 0;
  for (const Run& run : runs) total += run.n;

  // The key space is cut at keys sampled evenly from every run; all keys
  // equal to a splitter fall into one range.
  size_t ranges = std::max<size_t>(1, std::min(threads, total / std::max<size_t>(1, min_range)));
  std::vector<const char*> splitters;
  if (ranges > 1) {
    std::vector<const char*> samples;
    for (const Run& run : runs) {
      size_t s = std::min(run.n, 8 * ranges);
      for (size_t j = 0; j < s; ++j) samples.push_back(run.keys[j * run.n / s]);
    }
    std::sort(samples.begin(), samples.end(),
              [](const char* a, const char* b) { return CompareKeys(a, b) < 0; });
    for (size_t t = 1; t < ranges; ++t) {
      const char* key = samples[t * samples.size() / ranges];
      if (splitters.empty() || CompareKeys(splitters.back(), key) < 0) splitters.push_back(key);
    }
    ranges = splitters.size() + 1;
  }
  // bounds[t * R + r]: where range t starts in run r; starts[t]: where it
  // starts in the object if no key repeats.
  size_t nr = runs.size();
  std::vector<size_t> bounds((ranges + 1) * nr);
  std::vector<size_t> starts(ranges + 1, 0);
  for (size_t r = 0; r < nr; ++r) {
    bounds[r] = 0;
    for (size_t t = 1; t < ranges; ++t) bounds[t * nr + r] = LowerBound(runs[r], splitters[t - 1]);
    bounds[ranges * nr + r] = runs[r].n;
  }
  for (size_t t = 0; t <= ranges; ++t) {
    for (size_t r = 0; r < nr; ++r) starts[t] += bounds[t * nr + r];
  }

  // The layout of containers.cc: the keys with their count in front, and
  // the object's header, the keys' address, in front of the values, and
  // for an ordered object its document order after them. Room is made for
  // every member; repeated keys leave some of it unused.
  size_t keys_bytes = KeysRep::SizeFor(total);
  size_t rep_bytes = sizeof(const char*) + total * sizeof(Value) + (exact ? sizeof(uint32_t*) : 0);
  void* keys_block = arena.Allocate(keys_bytes, 8);
  char* rep = static_cast<char*>(arena.Allocate(rep_bytes, 8));
  // The threads write their ranges side by side: on huge pages, each
  // first write (the headers' too) would fault in 2 MiB ahead of it, so
  // that the object's arrays held much of their memory from the start,
  // before the runs' arrays they are read from are released.
  AdviseSmallPages(keys_block, keys_bytes);
  AdviseSmallPages(rep, rep_bytes);
  const char** keys = KeysRep::Init(keys_block, total);
  const char* const* sorted = keys;
  std::memcpy(rep, &sorted, sizeof sorted);
  Value* values = reinterpret_cast<Value*>(rep + sizeof(const char*));

  // Exact: where each run's members went.
  std::vector<std::vector<uint32_t>> where_store;
  std::vector<uint32_t*> where;
  if (exact) {
    where_store.resize(nr);
    for (size_t r = 0; r < nr; ++r) {
      where_store[r].resize(runs[r].n);
      where.push_back(where_store[r].data());
    }
  }
  std::vector<size_t> written(ranges);
  RunPieces(ranges, [&](size_t t) {
    written[t] = MergeRange(runs, &bounds[t * nr], &bounds[(t + 1) * nr], keys + starts[t],
                            values + starts[t], exact ? where.data() : nullptr,
                            static_cast<uint32_t>(starts[t]));
  });
  for (const Run& run : runs) {
    if (run.rep == nullptr) continue;
    if (run.n > 1024) ReleasePages(const_cast<char**>(run.keys), run.n * sizeof(const char*));
    ReleaseRep(*run.rep, sizeof(const char*) + run.n * sizeof(Value));
  }
  // Ranges with repeated keys wrote fewer members than they had room for:
  // the ranges after them move up.
  size_t count = written[0];
  for (size_t t = 1; t < ranges; ++t) {
    if (count != starts[t]) {
      std::memmove(keys + count, keys + starts[t], written[t] * sizeof(const char*));
      std::memmove(static_cast<void*>(values + count), values + starts[t],
                   written[t] * sizeof(Value));
    }
    count += written[t];
  }
  KeysRep::Init(keys_block, count);
  if (exact) {
    // The place in the object of a member written at `w`.
    auto place = [&](uint32_t w) {
      size_t t = static_cast<size_t>(std::upper_bound(starts.begin(), starts.begin() + ranges, w) -
                                     starts.begin()) -
                 1;
      size_t moved = starts[t];
      for (size_t u = 0; u < t; ++u) moved -= written[u];
      return w - static_cast<uint32_t>(moved);
    };
    uint32_t* order =
        static_cast<uint32_t*>(arena.Allocate(std::max<size_t>(count, 1) * sizeof(uint32_t), 4));
    size_t j = 0;
    bool in_key_order = true;
    for (size_t r = 0; r < nr; ++r) {
      for (size_t i = 0; i < runs[r].n; ++i) {
        uint32_t w = where[r][runs[r].order != nullptr ? runs[r].order[i] : i];
        if (w == kDropped) continue;
        uint32_t k = place(w);
        in_key_order = in_key_order && k == j;
        order[j++] = k;
      }
    }
    const uint32_t* doc_order = in_key_order ? nullptr : order;
    std::memcpy(rep + sizeof(const char*) + count * sizeof(Value), &doc_order, sizeof doc_order);
  }
  return Value::FromPointer(exact ? typedesc::JsonOrderedObject() : typedesc::JsonObject(), rep);
}

// The key of the member whose text up to its value is [begin, end): it
// must read `"key" :` with white space around. Null when it does not.
const char* DecodeKey(int fd, uint64_t base, uint64_t begin, uint64_t end, Arena& arena) {
  std::string text = "{";
  size_t n = static_cast<size_t>(end - begin);
  text.resize(1 + n);
  if (ReadAt(fd, text.data() + 1, n, base + begin) != static_cast<ssize_t>(n)) return nullptr;
  // The space keeps the text's last token from running into the 0.
  text += " 0}";
  DecodeResult r = Decode(text);
  if (!r.error.ok() || r.doc.root.type() != typedesc::JsonObject() ||
      r.doc.root.ObjectSize() != 1 || r.doc.root.StringValues()[0].type() != typedesc::Float64() ||
      r.doc.root.StringValues()[0].bits() != 0) {
    return nullptr;
  }
  const char* key = r.doc.root.StringKeys()[0];
  arena.Absorb(*r.doc.arena);
  return key;
}

}  // namespace

bool DecodeInPieces(int fd, off_t begin, off_t end, const SplitOptions& options,
                    FileResult* result) {
  if (begin < 0 || end <= begin) return false;
  uint64_t base = static_cast<uint64_t>(begin);
  uint64_t size = static_cast<uint64_t>(end - begin);
  if (size < options.min_size || options.threads < 2) return false;
  size_t piece_bytes = options.piece_bytes;
  if (piece_bytes == 0) {
    size_t n = std::min<size_t>(options.threads, size / kMinPieceBytes);
    if (n < 2) return false;
    piece_bytes = static_cast<size_t>((size + n - 1) / n);
  }

  uint64_t chunk_bytes = options.scan_chunk_bytes;
  if (chunk_bytes == 0) {
    // A few chunks per thread, so that a thread slowed down by others holds
    // up the join little.
    chunk_bytes = (size / (4 * options.threads) + kCheckpointStride - 1) & ~(kCheckpointStride - 1);
    chunk_bytes = std::max<uint64_t>(chunk_bytes, uint64_t{1} << 20);
  }
  chunk_bytes = (chunk_bytes + 63) & ~uint64_t{63};
  Scan scan = ScanFile(fd, base, size, options.threads, chunk_bytes);
  if (!scan.ok || scan.chain.empty()) return false;

  // Down the chain while the bytes around each big child read as its
  // member.
  std::vector<Level> levels;
  std::vector<Piece> pieces;
  std::vector<uint64_t> afters;
  for (size_t i = 0; i < scan.chain.size(); ++i) {
    Level level;
    level.c = scan.chain[i];
    uint64_t before = 0;
    uint64_t after = 0;
    level.before_first = pieces.size();
    if (i + 1 < scan.chain.size() &&
        MemberBounds(fd, base, level.c, scan.chain[i + 1], &before, &after)) {
      if (before > level.c.open) {
        AddPieces(fd, base, scan, level.c.open + 1, before, level.c, piece_bytes, pieces);
      }
      level.before_end = pieces.size();
      level.key_begin = before + 1;
      level.key_end = scan.chain[i + 1].open;
      levels.push_back(level);
      afters.push_back(after);
      continue;
    }
    AddPieces(fd, base, scan, level.c.open + 1, level.c.close, level.c, piece_bytes, pieces);
    level.before_end = level.after_first = level.after_end = pieces.size();
    levels.push_back(level);
    break;
  }
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    Level& level = levels[i];
    level.after_first = pieces.size();
    if (afters[i] < level.c.close) {
      AddPieces(fd, base, scan, afters[i] + 1, level.c.close, level.c, piece_bytes, pieces);
    }
    level.after_end = pieces.size();
  }

  auto arena = std::make_unique<Arena>();
  // The keys of the big children's members.
  std::vector<const char*> keys(levels.size(), nullptr);
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    const Level& level = levels[i];
    if (level.c.is_object) {
      keys[i] = DecodeKey(fd, base, level.key_begin, level.key_end, *arena);
      if (keys[i] == nullptr) return false;
      continue;
    }
    // Only white space may come between the comma and the element.
    std::string w(static_cast<size_t>(level.key_end - level.key_begin), '\0');
    if (ReadAt(fd, w.data(), w.size(), base + level.key_begin) != static_cast<ssize_t>(w.size())) {
      return false;
    }
    for (char c : w) {
      if (!IsSpaceByte(c)) return false;
    }
  }

  // The pieces, over at most `threads` threads.
  size_t workers = std::min(options.threads, pieces.size());
  RunPieces(workers, [&](size_t w) {
    for (size_t i = w; i < pieces.size(); i += workers)
      DecodePiece(fd, base, options.exact, pieces[i]);
  });
  for (Piece& piece : pieces) {
    if (!piece.ok) return false;
  }

  // Joined from the innermost level out.
  Value value;
  for (size_t i = levels.size(); i-- > 0;) {
    const Level& level = levels[i];
    Parts parts;
    for (size_t k = level.before_first; k < level.before_end; ++k) {
      parts.parts.push_back(&pieces[k].value);
    }
    if (i + 1 < levels.size()) {
      parts.parts.push_back(nullptr);
      parts.child = value;
      parts.child_key = keys[i];
    }
    for (size_t k = level.after_first; k < level.after_end; ++k) {
      parts.parts.push_back(&pieces[k].value);
    }
    value = level.c.is_object
                ? JoinObjects(*arena, parts, options.exact, options.threads,
                              options.merge_range == 0 ? kMinMergeRange : options.merge_range)
                : JoinArrays(*arena, parts);
  }
  for (Piece& piece : pieces) arena->Absorb(*piece.arena);
#ifdef __GLIBC__
  // The threads' scratch (read buffers, the parsers' stacks and tables) was
  // freed into heaps of their own, which keep it mapped; handed back now,
  // the process holds no more than a sequential decoding leaves behind.
  ::malloc_trim(0);
#endif
  ::lseek(fd, end, SEEK_SET);
  *result = FileResult();
  result->doc.root = value;
  result->doc.arena = std::move(arena);
  return true;
}

}  // namespace kestrel::json::internal
