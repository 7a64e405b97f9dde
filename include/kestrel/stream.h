// A source of values read one at a time.
#ifndef KESTREL_STREAM_H_
#define KESTREL_STREAM_H_

#include "kestrel/cxx20.h"
#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel {

class Stream {
 public:
  virtual ~Stream() = default;
  // Returns the next value and no error while values remain. At the end
  // returns no value and EndOfStream(), and keeps doing so on later calls.
  // Any other error means the next value cannot be produced.
  virtual Error NextValue(Value* out) = 0;
};

// A stream that can tell, without consuming anything, whether another
// value follows.
class HasMore {
 public:
  virtual ~HasMore() = default;
  // Returns true iff another value follows.
  virtual bool More() = 0;
};

// The distinguished end-of-stream error (compare with Error::Is).
const Error& EndOfStream();

}  // namespace kestrel

#endif  // KESTREL_STREAM_H_
