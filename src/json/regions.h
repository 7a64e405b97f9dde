// Where the reader puts the values it builds: arena memory handed out from
// large regions that a big document or a stream reserves one by one as its
// values need them, or from the arena's own blocks.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_REGIONS_H_
#define KESTREL_JSON_REGIONS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kestrel/arena.h"
#include "kestrel/value.h"

namespace kestrel::json::internal {

class Regions {
 public:
  explicit Regions(Arena& arena) : arena_(arena) {}
  Regions(const Regions&) = delete;
  Regions& operator=(const Regions&) = delete;

  // For a document of about `input_size` bytes of text: regions on huge
  // pages, up to about twice the text in all. Returns false, changing
  // nothing, when the document is too small for that to pay or regions
  // are in use already.
  bool ReserveFor(size_t input_size);
  // For many values of unknown total size: regions as they are needed,
  // each twice the one before up to 64 MiB.
  void ReserveAsNeeded() { grow_ = true; }
  // Hands the unused rest of the current region back to the kernel; the
  // arena alone serves after.
  void ReleaseSpare();

  // Returns arena memory, from the current region while it lasts.
  void* Allocate(size_t bytes, size_t align) {
    uintptr_t p = (reinterpret_cast<uintptr_t>(region_) + (align - 1)) & ~(uintptr_t{align} - 1);
    if (region_ != nullptr && p + bytes <= reinterpret_cast<uintptr_t>(region_end_)) {
      region_ = reinterpret_cast<char*>(p + bytes);
      return reinterpret_cast<void*>(p);
    }
    return AllocateSlow(bytes, align);
  }

  // Returns arena memory with no alignment. Where regions are in use it
  // comes from a block of strings of its own, so that what Allocate hands
  // out needs no padding after a string.
  char* AllocateBytes(size_t bytes) {
    if (bytes <= static_cast<size_t>(strings_end_ - strings_)) {
      char* p = strings_;
      strings_ += bytes;
      return p;
    }
    return AllocateBytesSlow(bytes);
  }

  // Stores the string [s, s + n) as a StrRep and returns it.
  const char* NewString(const char* s, size_t n) {
    char* rep;
    char* bytes;
    if (n <= StrRep::kShortMax) [[likely]] {
      rep = AllocateBytes(n + 1);
      *rep = static_cast<char>(n);
      bytes = rep + 1;
    } else {
      rep = AllocateBytes(StrRep::SizeFor(n));
      bytes = StrRep::WriteHeader(rep, n);
    }
    // Short strings are copied with two overlapping moves of a fixed size
    // instead of a library call.
    if (n >= 8 && n <= 16) {
      uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(bytes, &a, 8);
      std::memcpy(bytes + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(bytes, &a, 4);
      std::memcpy(bytes + n - 4, &b, 4);
    } else if (n > 0) {
      std::memcpy(bytes, s, n);
    }
    return rep;
  }

  // Hands a scratch block, of which the first `used` bytes are kept, to
  // the arena.
  void Adopt(std::pair<char*, size_t> block, size_t used);

 private:
  static constexpr size_t kMaxRegion = size_t{64} << 20;
  // The size of a block of strings: a block's unused end is less than one
  // string, and the blocks fill the regions in order, as the containers do.
  static constexpr size_t kStringBlock = size_t{64} << 10;

  char* AllocateBytesSlow(size_t bytes);

  // Defined here, so that the callers' loops see the common case of no
  // regions (small documents) as a plain arena allocation.
  void* AllocateSlow(size_t bytes, size_t align) {
    if (!grow_ || bytes > kMaxRegion / 8 || budget_ < bytes + align) {
      return arena_.Allocate(bytes, align);
    }
    return AllocateInNewRegion(bytes, align);
  }
  void* AllocateInNewRegion(size_t bytes, size_t align);
  // Makes a fresh region of `size` bytes the free region.
  void NewRegion(size_t size);

  Arena& arena_;
  // The current region: [region_, region_end_) is free.
  char* region_ = nullptr;
  char* region_end_ = nullptr;
  // The current block of strings: [strings_, strings_end_) is free.
  char* strings_ = nullptr;
  char* strings_end_ = nullptr;
  bool grow_ = false;
  size_t next_region_ = size_t{1} << 20;
  // What further regions may add up to; streams have no bound.
  size_t budget_ = SIZE_MAX;
};

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_REGIONS_H_
