/*
 * Holds one shared end-of-stream error, made on first use and never freed.
 */
#include "kestrel/stream.h"

namespace kestrel {

const Error& EndOfStream() {
  static const Error* eof = new Error(Error::New("EOF"));
  return *eof;
}

}  // namespace kestrel
