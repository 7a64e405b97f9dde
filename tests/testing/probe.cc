// A stand-in for the tool in the runner's own test. Each argument is an
// action, done in order; what an action reports goes to standard output.
//   argv        each argv entry (argv[0] included) as "[entry]" on a line;
//               the arguments after it are not actions
//   env NAME    "NAME=VALUE", or "NAME unset"
//   cwd         the working directory
//   in, out     what standard input / output is: "terminal COLSxROWS",
//               "pipe", "file", "null" (/dev/null) or "other"
//   cat         copies standard input to standard output
//   raw         writes "a\nb" (a terminal not in raw mode would add "\r")
//   flood N     N bytes to each of standard output and standard error, in
//               alternating 4 KiB pieces
//   signals     "SIGPIPE default", "SIGPIPE ignored" or "SIGPIPE blocked"
//   try-write   writes "x" to standard output and says on standard error
//               "written" or why the write failed
//   limit       the address space limit in bytes, or "unlimited"
//   fds         the open descriptors above 2, or "no other descriptors"
//   close       closes standard output and standard error
//   hang        sleeps until killed
//   exit N      ends with status N
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) std::exit(90);
    done += static_cast<size_t>(n);
  }
}

void Say(const std::string& line) { WriteAll(1, line + "\n"); }

std::string Describe(int fd) {
  struct winsize size = {};
  if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0) {
    return "terminal " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row);
  }
  struct stat st = {};
  if (fstat(fd, &st) != 0) return "closed";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISREG(st.st_mode)) return "file";
  // /dev/null is character device 1:3 on Linux.
  if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3) return "null";
  return "other";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    if (action == "argv") {
      for (int j = 0; j < argc; ++j) Say(std::string("[") + argv[j] + "]");
      break;
    } else if (action == "env" && i + 1 < argc) {
      const char* name = argv[++i];
      const char* value = std::getenv(name);
      Say(value != nullptr ? std::string(name) + "=" + value : std::string(name) + " unset");
    } else if (action == "cwd") {
      char buf[4096];
      Say(getcwd(buf, sizeof buf) != nullptr ? buf : "?");
    } else if (action == "in") {
      Say(Describe(0));
    } else if (action == "out") {
      Say(Describe(1));
    } else if (action == "cat") {
      char buf[65536];
      ssize_t n;
      while ((n = read(0, buf, sizeof buf)) > 0) WriteAll(1, std::string(buf, n));
    } else if (action == "raw") {
      WriteAll(1, "a\nb");
    } else if (action == "flood" && i + 1 < argc) {
      size_t left = std::strtoul(argv[++i], nullptr, 10);
      for (size_t k = 0; left > 0; ++k) {
        // Each piece starts with its number, so that a lost or reordered
        // piece shows in the comparison.
        std::string piece = std::to_string(k) + ":";
        piece.resize(std::min<size_t>(left, 4096), 'x');
        WriteAll(1, piece);
        WriteAll(2, piece);
        left -= piece.size();
      }
    } else if (action == "signals") {
      sigset_t mask;
      sigprocmask(SIG_BLOCK, nullptr, &mask);
      struct sigaction current = {};
      sigaction(SIGPIPE, nullptr, &current);
      if (sigismember(&mask, SIGPIPE)) {
        Say("SIGPIPE blocked");
      } else if (current.sa_handler == SIG_IGN) {
        Say("SIGPIPE ignored");
      } else {
        Say("SIGPIPE default");
      }
    } else if (action == "try-write") {
      WriteAll(2, write(1, "x", 1) == 1 ? "written\n" : std::string(std::strerror(errno)) + "\n");
    } else if (action == "limit") {
      struct rlimit limit = {};
      getrlimit(RLIMIT_AS, &limit);
      Say(limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur));
    } else if (action == "fds") {
      std::string open;
      for (int fd = 3; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) open += " " + std::to_string(fd);
      }
      Say(open.empty() ? "no other descriptors" : "open:" + open);
    } else if (action == "close") {
      close(1);
      close(2);
    } else if (action == "hang") {
      while (true) pause();
    } else if (action == "exit" && i + 1 < argc) {
      return std::atoi(argv[++i]);
    } else {
      Say("unknown action " + action);
      return 99;
    }
  }
  return 0;
}
