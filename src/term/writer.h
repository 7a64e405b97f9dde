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
// interrupted calls. Returns false when a write fails, with errno saying why.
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
  // more. After a failed write nothing more is written: the bytes of the
  // failed write and of every later one are dropped.
  void Write(std::string_view data);

  // Writes out everything buffered. Returns false iff any write of this
  // writer has failed so far.
  bool Flush();

  // The errno value of the first failed write; 0 while none has failed.
  int error() const { return error_; }

  static constexpr size_t kCapacity = 64 * 1024;

 private:
  // Writes `data` out, recording the first failure.
  void Send(std::string_view data);

  int fd_;
  int error_ = 0;
  std::string buffer_;
};

}  // namespace kestrel::term

#endif  // KESTREL_TERM_WRITER_H_
