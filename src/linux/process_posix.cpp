// Child processes on POSIX: the core forked with pipes for its three standard
// streams and tied to the shell's life, detached programs through posix_spawn,
// polling with waitpid(WNOHANG), SIGKILL to end one at once.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "linux/gtk_platform.h"

extern char** environ;

namespace velnor {
namespace {

Error os_error(int code) {
  return error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

// A write to a pipe whose reader has gone must come back as EPIPE, never end
// the shell; children get the default action back (see spawn_attributes).
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FdReader : public PipeReader {
 public:
  explicit FdReader(Fd fd) : fd_(std::move(fd)) {}
  Result<size_t> read(std::span<uint8_t> buf) override {
    while (true) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return os_error(errno);
    }
  }

 private:
  Fd fd_;
};

// The shell's end of the core's input, non-blocking: a reader that stops
// reading costs a writer at most its time limit.
class FdWriter : public PipeWriter {
 public:
  explicit FdWriter(Fd fd) : fd_(std::move(fd)) {}
  Result<void> write_all(std::string_view bytes, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string ended_first;
    if (mid_line_) {
      ended_first = "\n";
      ended_first += bytes;
      bytes = ended_first;
    }
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        mid_line_ = bytes[static_cast<size_t>(n) - 1] != '\n';
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return os_error(errno);
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return error("the pipe stayed full");
      pollfd room{fd_.get(), POLLOUT, 0};
      if (::poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
        return os_error(errno);
    }
    return ok();
  }

 private:
  Fd fd_;
  bool mid_line_ = false;  // the last byte written was not "\n"
};

class PosixChild : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override { close(); }

  bool poll_exited() override {
    std::lock_guard lock(m_);
    return reap(WNOHANG);
  }

  // SIGKILL: the system, not the shell, sets the status the core ends with.
  void terminate() override {
    std::lock_guard lock(m_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  // There is no handle to release; collect the status if it is there, so no
  // zombie is left behind for the rest of the shell's life.
  void close() override {
    std::lock_guard lock(m_);
    reap(WNOHANG);
  }

 private:
  bool reap(int flags) {
    if (reaped_) return true;
    int status;
    pid_t r;
    do r = ::waitpid(pid_, &status, flags);
    while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
  }

  std::mutex m_;
  pid_t pid_;
  bool reaped_ = false;
};

// A name without a slash is looked up in PATH, as a shell would.
Result<std::string> find_program(const std::string& program) {
  if (program.empty()) return os_error(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return error("program not found");
}

// The argument vector of an exec: the program as given, then the arguments.
struct Argv {
  std::vector<std::string> words;
  std::vector<char*> pointers;
  Argv(const std::string& program, const std::vector<std::string>& args) : words{program} {
    words.insert(words.end(), args.begin(), args.end());
    for (auto& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
};

// A detached program starts in a session of its own with default signal
// actions and an empty signal mask, whatever the spawning thread had.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// In the forked child, before exec: only async-signal-safe calls. Reports
// errno on `status` and ends the child.
[[noreturn]] void child_failed(int status) {
  const int code = errno;
  (void)!::write(status, &code, sizeof code);
  _exit(127);
}

// Marks every descriptor from 3 up close-on-exec; the status pipe goes with them.
void close_others_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? limit.rlim_cur
                         : 65536;
  for (rlim_t fd = 3; fd < top; ++fd) (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Forks the core with the given descriptors as its standard streams. The
// kernel kills it when the thread that forked it ends (PR_SET_PDEATHSIG), so
// this runs on the main thread, which lasts as long as the process.
Result<pid_t> fork_tied(const std::string& path, char* const argv[], const int streams[3]) {
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return os_error(errno);
  const pid_t shell = ::getpid();
  // No handler of the shell may run in the child before its exec.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &plain, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(status[1]);
    // The shell died before the line above: nothing would end this child.
    if (::getppid() != shell) _exit(127);
    // A group of its own: a Ctrl-C in the terminal reaches the shell alone,
    // which then stops the core in order.
    if (::setpgid(0, 0) != 0) child_failed(status[1]);
    // Out of the way of 0 to 2 first, so no stream overwrites another's source.
    int moved[3];
    for (int i = 0; i < 3; ++i)
      if ((moved[i] = ::fcntl(streams[i], F_DUPFD, 3)) < 0) child_failed(status[1]);
    for (int i = 0; i < 3; ++i)
      if (::dup2(moved[i], i) < 0) child_failed(status[1]);
    close_others_on_exec();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path.c_str(), argv);
    child_failed(status[1]);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(status[1]);
  if (pid < 0) {
    ::close(status[0]);
    return os_error(fork_error);
  }
  int code = 0;
  ssize_t n;
  do n = ::read(status[0], &code, sizeof code);
  while (n < 0 && errno == EINTR);
  ::close(status[0]);
  if (n != static_cast<ssize_t>(sizeof code)) return pid;  // exec closed the pipe: started
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return os_error(code);
}

}  // namespace

Result<SpawnedProcess> GtkPlatform::spawn_piped(const std::string& program,
                                                const std::vector<std::string>& args) {
  if (!on_main_thread() && loop_running_) {
    // The child is tied to the thread that forks it: the main thread.
    Result<SpawnedProcess> spawned = error("the event loop no longer runs");
    (void)post_and_wait([&] { spawned = spawn_piped(program, args); });
    return spawned;
  }
  ignore_sigpipe();
  auto path = find_program(program);
  if (!path) return path.error();
  auto in = make_pipe();
  if (!in) return in.error();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();
  if (::fcntl(in->write.get(), F_SETFL, O_NONBLOCK) != 0) return os_error(errno);

  Argv argv(program, args);
  const int streams[3] = {in->read.get(), out->write.get(), err->write.get()};
  auto pid = fork_tied(*path, argv.pointers.data(), streams);
  if (!pid) return pid.error();

  SpawnedProcess core;
  core.process = std::make_unique<PosixChild>(*pid);
  core.input = std::make_unique<FdWriter>(std::move(in->write));
  core.output = std::make_unique<FdReader>(std::move(out->read));
  core.error = std::make_unique<FdReader>(std::move(err->read));
  return core;
}

Result<void> GtkPlatform::spawn_detached(const std::string& program,
                                         const std::vector<std::string>& args) {
  auto path = find_program(program);
  if (!path) return path.error();
  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  // Nothing but the three standard streams crosses into the child.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  SpawnAttributes attributes;
  Argv argv(program, args);
  pid_t pid;
  if (int rc = posix_spawn(&pid, path->c_str(), &files.actions, &attributes.attr,
                           argv.pointers.data(), environ);
      rc != 0)
    return os_error(rc);
  // Collect its status when it ends; nothing else waits for it.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

}  // namespace velnor
