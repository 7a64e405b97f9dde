#include "tests/testing/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "gtest/gtest.h"

extern char** environ;

namespace kestrel::test {

std::filesystem::path KestrelBinary() { return KESTREL_BINARY; }
std::filesystem::path KestrelPatchBinary() { return KESTREL_PATCH_BINARY; }

std::string ToolResult::Status() const {
  if (exit_code >= 0) return std::to_string(exit_code);
  if (signal != 0) return "signal " + std::to_string(signal);
  return "not run";
}

namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::string ErrnoText(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool MakePipe(Fd* read_end, Fd* write_end, std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = ErrnoText("pipe", errno);
    return false;
  }
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return true;
}

bool MakeTerminal(const Terminal& size, Fd* master, Fd* slave, std::string* error) {
  struct termios raw = {};
  cfmakeraw(&raw);
  struct winsize window = {};
  window.ws_col = size.columns;
  window.ws_row = size.rows;
  int m, s;
  if (openpty(&m, &s, nullptr, &raw, &window) != 0) {
    *error = ErrnoText("openpty", errno);
    return false;
  }
  master->Reset(m);
  slave->Reset(s);
  fcntl(m, F_SETFD, FD_CLOEXEC);
  fcntl(s, F_SETFD, FD_CLOEXEC);
  return true;
}

// A regular file with no name: the child writes through one descriptor
// and this process reads the same file back afterwards.
bool MakeUnnamedFile(Fd* file, std::string* error) {
  std::string path = (std::filesystem::temp_directory_path() / "kestrel-out-XXXXXX").string();
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = ErrnoText("mkostemp " + path, errno);
    return false;
  }
  unlink(path.c_str());
  file->Reset(fd);
  return true;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The variables that switch colour on or off; the tool sees them only when
// a run sets them, so that a test does not depend on the caller's shell.
constexpr std::string_view kColorVariables[] = {"NO_COLOR", "CLICOLOR_FORCE", "FORCE_COLOR"};

// This process's environment less `unset`, the colour variables and the
// names in `set`, plus `set`.
std::vector<std::string> Environment(const std::map<std::string, std::string>& set,
                                     const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    std::string name(entry.substr(0, entry.find('=')));
    if (set.contains(name) || std::find(unset.begin(), unset.end(), name) != unset.end() ||
        std::find(std::begin(kColorVariables), std::end(kColorVariables), name) !=
            std::end(kColorVariables)) {
      continue;
    }
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child does between fork and exec, prepared beforehand so that the
// child calls only async-signal-safe functions.
struct ChildPlan {
  const char* dir = nullptr;  // nullptr: stay
  int in_fd = -1;             // -1: open in_path instead
  const char* in_path = nullptr;
  int out_fd = -1;  // -1: standard output closed
  int err_fd = -1;
  bool ignore_sigpipe = false;
  rlim_t address_space_limit = 0;  // 0: none
  const char* program = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  int report_fd = -1;  // gets a ChildFailure when a step fails
};

enum class Step : int { kLimit, kChdir, kOpenInput, kRedirect, kExec };

struct ChildFailure {
  Step step;
  int error;
};

std::string Describe(const ChildFailure& failure, const ToolRun& run) {
  switch (failure.step) {
    case Step::kLimit:
      return ErrnoText("cannot limit the address space", failure.error);
    case Step::kChdir:
      return ErrnoText("cannot enter " + run.dir.string(), failure.error);
    case Step::kOpenInput:
      return ErrnoText("cannot open standard input", failure.error);
    case Step::kRedirect:
      return ErrnoText("cannot set up the standard streams", failure.error);
    case Step::kExec:
      return ErrnoText("cannot run " + run.program.string(), failure.error);
  }
  return "unknown failure";
}

[[noreturn]] void Fail(const ChildPlan& plan, Step step) {
  ChildFailure failure = {step, errno};
  ssize_t ignored = write(plan.report_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  // Signals start as a fresh program expects them, whatever this process
  // ignores or blocks.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
  if (plan.ignore_sigpipe) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.address_space_limit != 0) {
    struct rlimit limit = {plan.address_space_limit, plan.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) Fail(plan, Step::kLimit);
  }
  if (plan.dir != nullptr && chdir(plan.dir) != 0) Fail(plan, Step::kChdir);
  int in = plan.in_fd;
  if (in < 0) {
    in = open(plan.in_path, O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail(plan, Step::kOpenInput);
  }
  // Lift all three above 2 first, so that none is overwritten by the
  // redirection of another.
  int sources[3] = {in, plan.out_fd, plan.err_fd};
  for (int& fd : sources) {
    if (fd < 0) continue;  // to be closed
    fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) Fail(plan, Step::kRedirect);
  }
  for (int target = 0; target < 3; ++target) {
    if (sources[target] < 0) {
      close(target);
    } else if (dup2(sources[target], target) < 0) {
      Fail(plan, Step::kRedirect);
    }
  }
  // The tool starts with the three standard streams only, not with whatever
  // this process left open. (An older kernel without the call leaves them.)
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(plan.program, plan.argv, plan.envp);
  Fail(plan, Step::kExec);
}

// Blocks SIGPIPE in this thread while the run writes standard input, so that
// a tool which exits without reading it all gives EPIPE instead of ending
// the test. A SIGPIPE raised meanwhile is consumed before unblocking.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      struct timespec now = {};
      while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// A descriptor this process reads until end of file, into `sink`.
struct Reader {
  Fd fd;
  std::string* sink;
};

// Reads what is available; closes the descriptor at end of file or on an
// error (a pseudo-terminal reports EIO once the tool's side is closed).
void ReadSome(Reader* reader) {
  char buf[65536];
  ssize_t n = read(reader->fd.get(), buf, sizeof buf);
  if (n > 0) {
    reader->sink->append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    reader->fd.Reset();
  }
}

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

std::string Describe(const ToolRun& run) {
  std::string s = run.program.string() + " (as " + run.argv0 + ")";
  for (const std::string& arg : run.args) s += " '" + arg + "'";
  return s;
}

pid_t WaitFor(pid_t pid, int* status, int options) {
  pid_t got;
  while ((got = waitpid(pid, status, options)) < 0 && errno == EINTR) {
  }
  return got;
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
  ToolResult result;
  std::string error;
  const auto not_run = [&](const std::string& why) {
    ADD_FAILURE() << "the tool did not run: " << why << "\n  run: " << Describe(run);
    return result;
  };

  // Standard input.
  ChildPlan plan;
  Fd in_child, in_parent;
  std::string in_path;
  const std::string* in_bytes = nullptr;
  if (const auto* file = std::get_if<InputFile>(&run.in)) {
    in_path = file->path.string();
    plan.in_path = in_path.c_str();
  } else if (const auto* pipe = std::get_if<InputPipe>(&run.in)) {
    if (!MakePipe(&in_child, &in_parent, &error)) return not_run(error);
    in_bytes = &pipe->bytes;
  } else if (const auto* terminal = std::get_if<Terminal>(&run.in)) {
    if (!MakeTerminal(*terminal, &in_parent, &in_child, &error)) return not_run(error);
  } else {
    plan.in_path = "/dev/null";
  }
  plan.in_fd = in_child.get();

  // Standard output and standard error.
  Fd out_child, out_parent, out_file;
  if (std::holds_alternative<OutputPipe>(run.out)) {
    if (!MakePipe(&out_parent, &out_child, &error)) return not_run(error);
    plan.out_fd = out_child.get();
  } else if (const auto* terminal = std::get_if<Terminal>(&run.out)) {
    if (!MakeTerminal(*terminal, &out_parent, &out_child, &error)) return not_run(error);
    plan.out_fd = out_child.get();
  } else if (std::holds_alternative<OutputFile>(run.out)) {
    if (!MakeUnnamedFile(&out_file, &error)) return not_run(error);
    plan.out_fd = out_file.get();
  } else if (std::holds_alternative<OutputFull>(run.out)) {
    out_child.Reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!out_child.is_open()) return not_run(ErrnoText("open /dev/full", errno));
    plan.out_fd = out_child.get();
  } else if (std::holds_alternative<OutputBrokenPipe>(run.out)) {
    Fd unread;
    if (!MakePipe(&unread, &out_child, &error)) return not_run(error);
    plan.out_fd = out_child.get();
  }
  plan.ignore_sigpipe = run.ignore_sigpipe;
  plan.address_space_limit = run.address_space_limit;
  Fd err_child, err_parent;
  if (!MakePipe(&err_parent, &err_child, &error)) return not_run(error);
  plan.err_fd = err_child.get();
  Fd report_read, report_write;
  if (!MakePipe(&report_read, &report_write, &error)) return not_run(error);
  plan.report_fd = report_write.get();

  std::string dir = run.dir.string();
  if (!run.dir.empty()) plan.dir = dir.c_str();
  std::string program = run.program.string();
  plan.program = program.c_str();
  std::vector<std::string> args = {run.argv0};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv = Pointers(args);
  plan.argv = argv.data();
  std::vector<std::string> env = Environment(run.env, run.unset_env);
  std::vector<char*> envp = Pointers(env);
  plan.envp = envp.data();

  SigpipeBlock sigpipe_block;
  const Clock::time_point deadline = Clock::now() + run.timeout;
  pid_t pid = fork();
  if (pid < 0) return not_run(ErrnoText("fork", errno));
  if (pid == 0) RunChild(plan);

  // Only the child keeps its ends; the report pipe ends at exec.
  in_child.Reset();
  out_child.Reset();
  err_child.Reset();
  report_write.Reset();
  ChildFailure failure;
  size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n =
        read(report_read.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > 0) {
    int status;
    WaitFor(pid, &status, 0);
    return not_run(got == sizeof failure ? Describe(failure, run) : "the child failed early");
  }

  std::vector<Reader> readers;
  if (out_parent.is_open()) readers.push_back({std::move(out_parent), &result.out});
  readers.push_back({std::move(err_parent), &result.err});
  for (Reader& reader : readers) SetNonBlocking(reader.fd.get());
  Fd writer;
  size_t written = 0;
  if (in_bytes != nullptr && !in_bytes->empty()) {
    writer = std::move(in_parent);
    SetNonBlocking(writer.get());
  } else if (in_bytes != nullptr) {
    in_parent.Reset();  // nothing to write: end of file at once
  }

  bool killed = false;
  const auto kill_child = [&] {
    kill(pid, SIGKILL);
    killed = true;
  };
  while (
      std::any_of(readers.begin(), readers.end(), [](const Reader& r) { return r.fd.is_open(); })) {
    std::vector<pollfd> fds;
    std::vector<Reader*> polled;
    for (Reader& reader : readers) {
      if (!reader.fd.is_open()) continue;
      fds.push_back({reader.fd.get(), POLLIN, 0});
      polled.push_back(&reader);
    }
    if (writer.is_open()) fds.push_back({writer.get(), POLLOUT, 0});
    int ready = poll(fds.data(), fds.size(), MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ADD_FAILURE() << ErrnoText("poll", errno);
      kill_child();
      break;
    }
    if (ready == 0) {
      if (Clock::now() < deadline) continue;
      result.timed_out = true;
      kill_child();
      break;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[i].revents != 0) ReadSome(polled[i]);
    }
    if (writer.is_open() && fds.back().revents != 0) {
      size_t chunk = std::min<size_t>(in_bytes->size() - written, 65536);
      ssize_t n = write(writer.get(), in_bytes->data() + written, chunk);
      if (n > 0) written += static_cast<size_t>(n);
      // EPIPE: the tool closed its standard input without reading it all.
      if (written == in_bytes->size() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        writer.Reset();
      }
    }
  }
  writer.Reset();

  // The tool has closed its output; wait for it to end, within the deadline.
  int status = 0;
  if (!killed) {
    auto nap = std::chrono::microseconds(100);
    while (WaitFor(pid, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        result.timed_out = true;
        kill_child();
        break;
      }
      struct timespec pause = {0, std::chrono::nanoseconds(nap).count()};
      nanosleep(&pause, nullptr);
      nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(10));
    }
  }
  if (killed) WaitFor(pid, &status, 0);
  // Whatever a killed tool left in the pipes.
  for (Reader& reader : readers) {
    while (reader.fd.is_open()) {
      size_t before = reader.sink->size();
      ReadSome(&reader);
      if (reader.fd.is_open() && reader.sink->size() == before) break;
    }
  }

  if (out_file.is_open()) {
    char buf[65536];
    off_t offset = 0;
    ssize_t n;
    while ((n = pread(out_file.get(), buf, sizeof buf, offset)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ADD_FAILURE() << ErrnoText("reading standard output back", errno);
        break;
      }
      result.out.append(buf, static_cast<size_t>(n));
      offset += n;
    }
  }

  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (result.timed_out) {
    ADD_FAILURE() << "the tool ran longer than " << run.timeout.count() << " ms and was killed"
                  << "\n  run: " << Describe(run);
  }
  return result;
}

}  // namespace kestrel::test
