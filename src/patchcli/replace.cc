#include "patchcli/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "term/writer.h"

namespace kestrel::patchcli {
namespace {

Error Failed(std::string_view what, int error) {
  return Error::New(std::string(what) + ": " + std::strerror(error));
}

// Unlinks the temporary file unless it has been renamed into place.
class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Creates the file from the template `path` (ending in XXXXXX).
  bool Create(std::string path) {
    path_ = std::move(path);
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) path_.clear();
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; returns false, with errno set, when close fails.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // The file now has the name it replaced: nothing to remove.
  void Release() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view contents) {
  // The file itself, not the link to it, is replaced.
  struct stat old;
  if (::stat(path.c_str(), &old) != 0) return Failed("cannot find it", errno);
  if (!S_ISREG(old.st_mode)) return Error::New("not a regular file");
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Failed("cannot resolve its path", errno);
  std::string target = resolved;
  std::free(resolved);

  size_t slash = target.rfind('/');
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  std::string base = target.substr(slash + 1);
  Temporary tmp;
  // mkostemp opens with O_CREAT | O_EXCL: an existing file is never reused.
  if (!tmp.Create(dir + (slash == 0 ? "" : "/") + "." + base + ".kestrel-patch-XXXXXX")) {
    return Failed("cannot create a temporary file in " + dir, errno);
  }
  if (!term::WriteAll(tmp.fd(), contents)) return Failed("cannot write " + tmp.path(), errno);
  // The owner first: changing it may clear the set-user-ID and set-group-ID
  // bits, which fchmod then puts back. A file of another owner keeps at
  // least its permission bits when the process may not give it away.
  if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(tmp.fd(), old.st_uid, old.st_gid) != 0) {
    // Another group of ours, at least, when the owner cannot be kept.
    if (::fchown(tmp.fd(), static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) {
      return Failed("cannot set the owner of " + tmp.path(), errno);
    }
  }
  if (::fchmod(tmp.fd(), old.st_mode & 07777) != 0) {
    return Failed("cannot set the permissions of " + tmp.path(), errno);
  }
  if (::fsync(tmp.fd()) != 0) return Failed("cannot flush " + tmp.path(), errno);
  if (!tmp.Close()) return Failed("cannot write " + tmp.path(), errno);
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) {
    return Failed("cannot rename " + tmp.path() + " to " + target, errno);
  }
  tmp.Release();
  // The rename itself reaches the disk with the directory. It has been
  // done: a failure to flush it is not the file's failure.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Error();
}

}  // namespace kestrel::patchcli
