#include "cli/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/cpus.h"
#include "cli/status.h"
#include "kestrel/type.h"
#include "term/writer.h"

namespace kestrel::cli {
namespace {

// Returns the exit status for a file that failed to decode and sets
// `message`; returns nothing for a file that decoded.
std::optional<Status> FileFailure(const std::string& path, const json::FileResult& result,
                                  std::string& message) {
  if (result.read_failed) {
    message = "Error: cannot read " + path + "\n";
    return Status::kCannotOpen;
  }
  if (result.error) {
    message = "Error: cannot parse " + path + ": " + result.error.Message() + "\n";
    return Status::kInvalidInput;
  }
  return std::nullopt;
}

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Returns a descriptor open for reading on the file at `path` if that is a
// regular file, and -1 otherwise (also when it cannot be opened). Nothing
// else is ever opened: the path is resolved with O_PATH first, which opens
// no file (a FIFO's writer is not let through, a device's driver is not
// called), and the file found is reopened through that descriptor rather
// than the path, so what is read is the very file that was checked even if
// the path changes meanwhile.
int OpenIfRegular(const std::string& path) {
  int probe = OpenRetrying(path.c_str(), O_PATH);
  if (probe < 0) return -1;
  int fd = -1;
  struct stat checked;
  if (::fstat(probe, &checked) == 0 && S_ISREG(checked.st_mode)) {
    fd = OpenRetrying(("/proc/self/fd/" + std::to_string(probe)).c_str(), O_RDONLY);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != checked.st_dev ||
                    opened.st_ino != checked.st_ino)) {
      ::close(fd);
      fd = -1;
    }
  }
  ::close(probe);
  return fd;
}

json::FileResult DecodeAndClose(int fd, const json::DecodeOptions& options) {
  json::FileResult result = json::DecodeFd(fd, options);
  ::close(fd);
  return result;
}

// The decoding of the right file on a thread of its own. Shared, so that it
// outlives the caller's frame when the thread is left behind.
struct RightDecoding {
  int fd = -1;
  std::mutex mu;
  std::condition_variable finished_cv;
  bool finished = false;  // guarded by mu, like the three below until then
  json::FileResult result;
  bool out_of_memory = false;
  std::exception_ptr failure;  // what else decoding threw, if anything
  // Set on the caller's thread when the left file needed the memory that
  // the right one held and the right one's outcome was dropped for it.
  bool dropped = false;
};

// Set on the caller's thread while the right file decodes on another. Any
// other thread (the right file's, or one decoding a piece of either file)
// fails its allocation at once: its decoding unwinds and is done again.
thread_local bool decodes_left = false;
// While the right file decodes on its thread: that decoding (read on the
// caller's thread only) and the new handler in place before.
RightDecoding* right_decoding = nullptr;
std::new_handler previous_new_handler = nullptr;

// The new handler while the right file decodes on a thread of its own.
// There, memory running out is that file's failure, which must not show
// before the left file's outcome: it unwinds the right file's decoding,
// freeing what it built, and the right file decodes again once the left one
// is done. On the caller's thread what the left file lacks may be held by
// the right one: the right decoding is waited for and its outcome dropped,
// once, and the allocation tried again; only after that is memory running
// out the left file's own failure.
void OnOutOfMemoryWhileParallel() {
  if (!decodes_left) throw std::bad_alloc();
  RightDecoding* right = right_decoding;
  if (right != nullptr && !right->dropped) {
    std::unique_lock lock(right->mu);
    right->finished_cv.wait(lock, [right] { return right->finished; });
    right->result = json::FileResult();
    right->dropped = true;
    return;
  }
  if (previous_new_handler == nullptr) throw std::bad_alloc();
  previous_new_handler();
}

void EndParallel() {
  decodes_left = false;
  right_decoding = nullptr;
  std::set_new_handler(previous_new_handler);
}

// Decodes the regular files `left_fd` and `right_fd` (both taken over), the
// right one on a thread of its own, with the outcome ParseFiles describes.
std::pair<Document, Document> DecodeBoth(const std::string& lhs, int left_fd,
                                         const std::string& rhs, int right_fd,
                                         const json::DecodeOptions& options) {
  // The reader's types are made here, once, so that the two decoders only
  // ever read them.
  typedesc::Bool();
  typedesc::Float64();
  typedesc::String();
  typedesc::JsonArray();
  typedesc::JsonObject();
  if (options.exact) {
    typedesc::JsonNumber();
    typedesc::JsonOrderedObject();
  }

  // Each file decodes on its share of the CPUs.
  size_t cpus = UsableCpus();
  json::DecodeOptions left_options = options;
  json::DecodeOptions right_options = options;
  left_options.threads = (cpus + 1) / 2;
  right_options.threads = std::max<size_t>(1, cpus / 2);

  auto right = std::make_shared<RightDecoding>();
  right->fd = right_fd;
  // Installed before the thread starts, so that it covers all of the right
  // file's decoding; it waits for that decoding only once there is one.
  decodes_left = true;
  previous_new_handler = std::set_new_handler(OnOutOfMemoryWhileParallel);
  std::thread worker;
  try {
    worker = std::thread([right, options = right_options] {
      json::FileResult result;
      bool out_of_memory = false;
      std::exception_ptr failure;
      try {
        result = json::DecodeFd(right->fd, options);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(right->mu);
      right->result = std::move(result);
      right->out_of_memory = out_of_memory;
      right->failure = failure;
      right->finished = true;
      right->finished_cv.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had: one file after the other.
    EndParallel();
    Document left = DocumentOf(lhs, DecodeAndClose(left_fd, options));
    return {std::move(left), DocumentOf(rhs, DecodeAndClose(right_fd, options))};
  }
  right_decoding = right.get();

  json::FileResult left;
  try {
    left = DecodeAndClose(left_fd, left_options);
  } catch (...) {
    EndParallel();
    worker.detach();
    throw;
  }
  std::string message;
  if (std::optional<Status> status = FileFailure(lhs, left, message)) {
    // The right file's decoding is not waited for; _Exit ends the process
    // without running exit handlers that could race with it. Nothing else
    // is buffered: every output goes through write(2).
    term::WriteAll(2, message);
    std::_Exit(Code(*status));
  }
  worker.join();
  EndParallel();
  if (right->failure) std::rethrow_exception(right->failure);
  if (right->out_of_memory || right->dropped) {
    // Decoded again, now after the left file, as in order: with the memory
    // the left one left over, it may fit after all.
    if (::lseek(right_fd, 0, SEEK_SET) == 0) {
      right->result = json::DecodeFd(right_fd, options);
    } else {
      right->result = json::FileResult();
      right->result.read_failed = true;
      right->result.error = Error::New(std::string("seek error: ") + std::strerror(errno));
    }
  }
  ::close(right_fd);
  return {std::move(left.doc), DocumentOf(rhs, std::move(right->result))};
}

}  // namespace

Document DocumentOf(const std::string& path, json::FileResult result) {
  std::string message;
  if (std::optional<Status> status = FileFailure(path, result, message)) {
    term::WriteAll(2, message);
    std::exit(Code(*status));
  }
  return std::move(result.doc);
}

Document parseFile(const std::string& path, const json::DecodeOptions& options) {
  return DocumentOf(path, json::DecodeFile(path, options));
}

std::pair<Document, Document> ParseFiles(const std::string& lhs, const std::string& rhs,
                                         const json::DecodeOptions& options) {
  int left_fd = OpenIfRegular(lhs);
  int right_fd = left_fd >= 0 ? OpenIfRegular(rhs) : -1;
  if (right_fd >= 0) return DecodeBoth(lhs, left_fd, rhs, right_fd, options);
  if (left_fd >= 0) ::close(left_fd);
  Document left = parseFile(lhs, options);
  return {std::move(left), parseFile(rhs, options)};
}

}  // namespace kestrel::cli
