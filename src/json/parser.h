// The reader's core, shared by whole-document and stream decoding.
//
// The parser is a state machine with an explicit stack of open containers,
// so nesting never touches the call stack. Values are built straight into
// an Arena: array elements and object members wait on scratch stacks and
// are copied into the arena when their container closes (containers.cc).
// Its parts, each in its own unit:
//   input.h        the input window: one memory span, or a byte source read
//                  in chunks, and the one way to read more
//   lexer.h        white space, literals, numbers and strings
//   regions.h      the arena regions that the values are built in
//   key_table.h    key interning and prediction
//   shapes.h       the key sequences of objects and their member orders
//   short_strings.h  short string values of a document stored once
//   small_arrays.h   small arrays of a document stored once
//   member_order.h sorting an object's members
//
// Internal to the json layer; see json.h for the public interface.
#ifndef KESTREL_JSON_PARSER_H_
#define KESTREL_JSON_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/scratch_stack.h"
#include "json/input.h"
#include "json/key_table.h"
#include "json/lexer.h"
#include "json/regions.h"
#include "json/shapes.h"
#include "json/short_strings.h"
#include "json/small_arrays.h"
#include "kestrel/arena.h"
#include "kestrel/byte_source.h"
#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::json::internal {

// Containers deeper than this are refused.
inline constexpr size_t kMaxDepth = 10000;

class Parser {
 public:
  enum class Mode {
    kDocument,  // the input ends inside a value: "unexpected end of JSON input"
    kStream,    // the same: "unexpected EOF"
  };

  enum class Status {
    kValue,      // *out holds the next top-level value
    kEnd,        // only white space was left
    kError,      // error() holds a syntax or range error
    kReadError,  // reading the file descriptor failed; error() says how
  };

  // A parser over the bytes [data, data + size), which must outlive it.
  Parser(Arena& arena, Mode mode, std::string_view data);
  // A parser that reads `fd` (borrowed) in chunks of `chunk_size` bytes.
  Parser(Arena& arena, Mode mode, int fd, size_t chunk_size);
  // A parser that reads `source` (borrowed) in chunks of `chunk_size` bytes.
  Parser(Arena& arena, Mode mode, ByteSource& source, size_t chunk_size);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Prepares the arena for a document of about `input_size` bytes of text:
  // its values go to large regions on huge pages, reserved one by one as
  // the values need them, up to about twice the text in all.
  void ReserveFor(size_t input_size);
  // For many values of unknown total size (streams): reserves regions as
  // they are needed, each twice the one before up to 64 MiB, the large
  // ones on large pages.
  void ReserveAsNeeded() { regions_.ReserveAsNeeded(); }

  // Decodes with exact values (DecodeOptions::exact) from now on.
  void SetExact();
  // A top-level container whose values take at least this many bytes
  // keeps its scratch buffers as its storage (and an object nearly in key
  // order is sorted there). Tests lower it to reach that path with small
  // inputs.
  void SetAdoptMinimum(size_t bytes) { adopt_minimum_ = bytes; }

  // Makes the bytes [data, data + size) the whole input, for one more
  // document decoded into the same arena with the same key table. Only for
  // a parser over memory; also after kError.
  void Reset(std::string_view data);

  // Decodes the next top-level value. After kError or kReadError the parser
  // must not be asked again.
  Status Next(Value* out);

  // Decodes the whole input as a run of one or more elements (or, for an
  // object, members) separated by commas, lying inside an array (object)
  // that is nested `depth` containers deep, and returns the array (object)
  // of them. The input is a piece of a larger container: a closing bracket
  // of that container, or anything after the run, is an error here.
  // With `unshared_keys`, the run's own keys (an object's) are stored as
  // they come, neither interned nor tracked as a shape: the members of a
  // wide object rarely share a key, while the keys of the objects nested
  // in them are interned as ever.
  Status NextPiece(bool is_object, size_t depth, Value* out, bool unshared_keys = false);

  // After a whole document's value: checks that only white space follows
  // and reports the first out-of-range number. Returns kValue when the
  // document is complete.
  Status Finish();

  // The first out-of-range number of the value that Next() returned last,
  // as an error message; empty when there was none.
  const std::string& range_error() const { return range_error_; }

  // Skips white space and returns the next byte without consuming it, or -1
  // at the end of input or on a read error (read_failed() then tells).
  int Peek();

  // After the last value: hands the unused rest of the current region
  // back to the kernel. The parser allocates from the arena alone after.
  void ReleaseSpare() { regions_.ReleaseSpare(); }

  const Error& error() const { return error_; }
  bool read_failed() const { return input_.read_failed(); }

 private:
  // The part of construction that does not depend on the input.
  void Init();

  struct Frame {
    size_t start;  // index in values_ of the first child
    bool is_object;
    uint32_t shape;  // objects: the shape node of the keys so far
  };
  // Reads the object key whose opening quote is at `p` in the window ending
  // at `end`, moving both past it, and adds it to the open object. Returns
  // false on failure: strings_.failure() tells.
  // In a piece, the keys of its own object may be stored unshared.
  template <bool kPiece>
  bool ScanKey(const char*& p, const char*& end);
  // Scans the string, literal or number at `p` into *v, moving `p` and
  // `end` past it. Returns false on failure, with *failed set.
  template <bool kExact>
  bool ScanScalar(const char*& p, const char*& end, Value* v, Status* failed);
  // The number [p, stop), noting the first one out of range.
  template <bool kExact>
  Value NumberValue(const char* p, const char* stop, const NumberParts& parts);
  // The same as an exact number.
  Value ExactNumberValue(const char* p, const char* stop, const NumberParts& parts);
  // The document order of an ordered object's members, from the member
  // order `perm` (null: key order) of the `n` members written.
  const uint32_t* DocumentOrderOf(const uint32_t* perm, size_t count, size_t n, uint32_t shape);

  Status Fail(const char* at, const char* context);
  Status Fail(const LexFailure& failure);
  Status FailEof();
  Status FailRead();

  // Builds the array of the values from `start` on.
  Value CloseArray(size_t start);
  // True when the container closing now, whose values start at `start`,
  // is the top-level one and so large that its scratch copy should become
  // its storage.
  bool AdoptsScratch(size_t start, size_t n) const;
  // Builds the object of the members from `start` on, whose key sequence
  // is the shape node `shape`.
  template <bool kExact>
  Value CloseObject(size_t start, uint32_t shape);
  // Next, for plain or exact values: the choice is made once per value.
  template <bool kExact, bool kPiece>
  Status NextOf(Value* out);

  const Mode mode_;
  Regions regions_;
  KeyTable key_table_;
  Input input_;
  StringLexer strings_;

  Error error_;
  // The first out-of-range number of the current top-level value.
  std::string range_error_;

  // Parse state, kept between calls for the stream decoder.
  std::vector<Frame> frames_;
  // The values and keys of the open containers. values_[0] is no value
  // and keys_[0] no key: they are room for the header of the top-level
  // container and for its keys' count, so that a large one can be handed
  // to the arena where it lies (see CloseArray and CloseObject).
  ScratchStack<Value> values_;
  ScratchStack<const char*> keys_;

  // Short string values stored once (large documents only).
  ShortStrings short_strings_;
  // Small arrays stored once (large documents only).
  SmallArrays small_arrays_;
  // Object shapes and their member orders.
  Shapes shapes_;
  std::vector<uint32_t> perm_;

  const TypeDescriptor* string_type_;
  const TypeDescriptor* float_type_;
  const TypeDescriptor* bool_type_;
  const TypeDescriptor* array_type_;
  const TypeDescriptor* object_type_;
  // Exact values: numbers keep their text, objects their member order.
  bool exact_ = false;
  std::vector<uint32_t> order_;
  std::string canonical_;
  // The document orders of the shapes met so far, by shape node; kUnknown
  // where not worked out yet.
  std::vector<const uint32_t*> shape_orders_;
  // NextPiece: the container the run lies in, and whether the run ended
  // at the end of the input.
  size_t piece_depth_ = 0;
  // The count of open frames at which keys are stored unshared; none such
  // (0 is never it) but for NextPiece.
  size_t unshared_frames_ = 0;
  bool piece_object_ = false;
  bool piece_ended_ = false;
  size_t adopt_minimum_ = size_t{512} << 10;
};

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_PARSER_H_
