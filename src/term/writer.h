// Buffered output to a file descriptor, written with write(2).
//
// Every byte the tool sends to standard output or standard error goes
// through a Writer, so that nothing depends on stdio or iostream buffering
// and a large rendering costs few system calls.
#ifndef KESTREL_TERM_WRITER_H_
#define KESTREL_TERM_WRITER_H_

#include <string>
#include <string_view>

namespace kestrel::term {

// Writes all of `data` to `fd`, continuing after partial writes and
// interrupted calls. Returns false when a write fails.
bool WriteAll(int fd, std::string_view data);

class Writer {
 public:
  // The writer does not own `fd` and never closes it.
  explicit Writer(int fd) : fd_(fd) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Flushes what is still buffered.
  ~Writer() { Flush(); }

  // Appends `data`; writes the buffer out once it holds kCapacity bytes or
  // more.
  void Write(std::string_view data);

  // Writes out everything buffered. Returns false iff any write of this
  // writer has failed so far (the bytes of a failed write are dropped).
  bool Flush();

  static constexpr size_t kCapacity = 64 * 1024;

 private:
  int fd_;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace kestrel::term

#endif  // KESTREL_TERM_WRITER_H_
