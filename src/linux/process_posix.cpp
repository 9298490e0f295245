// Child processes on POSIX: the core forked with pipes for its three standard
// streams and tied to the shell's life, in a process group that a guardian
// process ends when the shell lets the core go or dies; detached programs
// through posix_spawn. The core is watched through a pidfd, so its end is
// seen though a program it started holds its pipes, and no signal or wait can
// reach another process that took its number later.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "linux/gtk_platform.h"

extern char** environ;

namespace velnor {
namespace {

using namespace std::chrono_literals;

// What the core left in its group gets this long between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds GROUP_END_GRACE = 2s;
constexpr std::chrono::milliseconds GROUP_END_POLL = 20ms;
// Longest wait in close() for a killed process to be collected; one that
// takes longer is left to a thread of its own.
constexpr std::chrono::milliseconds KILLED_REAP_WAIT = 1s;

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

// Glibc 2.36 declares the pidfd calls without C linkage; the system calls
// themselves are plain.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// A process of the shell's own, through a pidfd: its end can be waited for
// with poll, and its status is collected as soon as the end is seen.
class ProcessWatch {
 public:
  explicit ProcessWatch(Fd pidfd) : pidfd_(std::move(pidfd)) {}
  int fd() const { return pidfd_.get(); }

  // True once the process has ended; its status is collected then.
  bool ended() {
    std::lock_guard lock(m_);
    if (collected_) return true;
    siginfo_t info{};
    int r;
    do
      r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                   WEXITED | WNOHANG);
    while (r < 0 && errno == EINTR);
    if ((r == 0 && info.si_pid != 0) || (r < 0 && errno == ECHILD)) collected_ = true;
    return collected_;
  }

  // Waits up to `timeout` (forever when negative) for the end.
  bool wait_ended(std::chrono::milliseconds timeout) {
    pollfd end{pidfd_.get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended()) {
      int wait = -1;
      if (timeout.count() >= 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        wait = static_cast<int>(left.count());
      }
      if (::poll(&end, 1, wait) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  void kill(int sig) {
    if (!ended()) (void)::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0);
  }

 private:
  std::mutex m_;
  Fd pidfd_;
  bool collected_ = false;
};

// Collects the process's status whenever it ends, on a thread of its own.
void collect_later(std::shared_ptr<ProcessWatch> process) {
  try {
    std::thread([process] { process->wait_ended(-1ms); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the process stays a zombie until the shell ends.
  }
}

// One of the core's output streams. It ends at the end of the pipe, or once
// the core has ended and what the pipe held then has been read: a program
// the core started may hold the pipe for ever.
class CoreStreamReader : public PipeReader {
 public:
  CoreStreamReader(Fd fd, std::shared_ptr<ProcessWatch> core)
      : fd_(std::move(fd)), core_(std::move(core)) {}

  Result<size_t> read(std::span<uint8_t> buf) override {
    while (true) {
      if (!core_ended_) {
        pollfd ready[2] = {{fd_.get(), POLLIN, 0}, {core_->fd(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return os_error(errno);
        }
        if (ready[1].revents != 0) {
          // Everything the core wrote is in the pipe by now.
          core_ended_ = true;
          int held = 0;
          if (::ioctl(fd_.get(), FIONREAD, &held) != 0) held = 0;
          left_ = static_cast<size_t>(held);
          (void)core_->ended();  // no zombie while the shell reports the end
        } else if (ready[0].revents == 0) {
          continue;
        }
      }
      const size_t want = core_ended_ ? std::min(buf.size(), left_) : buf.size();
      if (core_ended_ && want == 0) return size_t{0};
      const ssize_t n = ::read(fd_.get(), buf.data(), want);
      if (n >= 0) {
        if (core_ended_) left_ -= static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (core_ended_) return size_t{0};
        continue;
      }
      return os_error(errno);
    }
  }

 private:
  Fd fd_;  // non-blocking
  std::shared_ptr<ProcessWatch> core_;
  bool core_ended_ = false;
  size_t left_ = 0;  // bytes the pipe held when the core's end was seen, not yet read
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

// Ends the core's group: SIGTERM, then SIGKILL once the grace has passed with
// any of it left. Runs in the guardian: async-signal-safe calls only.
void end_group(pid_t group) {
  if (::kill(-group, SIGTERM) != 0) return;
  const timespec step{0, std::chrono::nanoseconds(GROUP_END_POLL).count()};
  for (auto waited = 0ms; waited < GROUP_END_GRACE; waited += GROUP_END_POLL) {
    (void)::nanosleep(&step, nullptr);
    if (::kill(-group, 0) != 0) return;
  }
  (void)::kill(-group, SIGKILL);
}

// The guardian's life: the core's group id comes down its pipe, then nothing
// but the pipe's end, when the shell lets the core go or dies however it dies.
[[noreturn]] void guard_group(int line) {
  pid_t group = 0;
  size_t got = 0;
  while (got < sizeof group) {
    const ssize_t n = ::read(line, reinterpret_cast<char*>(&group) + got, sizeof group - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);  // no core was started
    got += static_cast<size_t>(n);
  }
  char byte;
  ssize_t n;
  do n = ::read(line, &byte, 1);
  while (n > 0 || (n < 0 && errno == EINTR));
  end_group(group);
  _exit(0);
}

// Closes every descriptor but `keep`: the guardian holds nothing of the
// shell's (its instance lock, its display connection) a moment longer.
void close_all_but(int keep) {
  if ((keep == 0 || ::close_range(0, static_cast<unsigned>(keep) - 1, 0) == 0) &&
      ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0)
    return;
  rlimit limit{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? limit.rlim_cur
                         : 65536;
  for (rlim_t fd = 0; fd < top; ++fd)
    if (static_cast<int>(fd) != keep) (void)::close(static_cast<int>(fd));
}

// The guardian of one core's process group: a process forked from the shell
// (every signal blocked, so a Ctrl-C or a hangup meant for the shell leaves it
// in place) that ends the group when the shell closes its pipe or dies.
class GroupGuard {
 public:
  static Result<GroupGuard> start() {
    int line[2];
    if (pipe2(line, O_CLOEXEC) != 0) return os_error(errno);
    Fd read_end(line[0]), write_end(line[1]);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
      (void)::prctl(PR_SET_NAME, "velnor-guard");
      close_all_but(line[0]);
      guard_group(line[0]);
    }
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return os_error(fork_error);
    read_end.reset();
    const int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
      const int code = errno;
      write_end.reset();  // it ends at once
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return os_error(code);
    }
    GroupGuard guard;
    guard.line_ = std::move(write_end);
    guard.process_ = std::make_shared<ProcessWatch>(Fd(pidfd));
    return guard;
  }

  GroupGuard() = default;
  GroupGuard(GroupGuard&&) = default;
  ~GroupGuard() { release(); }

  void watch(pid_t group) {
    ssize_t n;
    do n = ::write(line_.get(), &group, sizeof group);
    while (n < 0 && errno == EINTR);
  }

  // The guardian ends the group and itself; this waits for that, up to a
  // little more than the grace.
  void release() {
    if (!process_) return;
    line_.reset();
    if (!process_->wait_ended(GROUP_END_GRACE + KILLED_REAP_WAIT)) collect_later(process_);
    process_.reset();
  }

 private:
  Fd line_;
  std::shared_ptr<ProcessWatch> process_;
};

// The core's record. Closing it ends what the core left in its group.
class PosixChild : public ChildProcess {
 public:
  PosixChild(std::shared_ptr<ProcessWatch> core, GroupGuard guard)
      : core_(std::move(core)), guard_(std::move(guard)) {}
  ~PosixChild() override { close(); }

  bool poll_exited() override { return core_->ended(); }

  // SIGKILL: the system, not the shell, sets the status the core ends with.
  void terminate() override {
    killed_ = true;
    core_->kill(SIGKILL);
  }

  void close() override {
    std::lock_guard lock(m_);
    if (closed_) return;
    closed_ = true;
    // The core first: then only what it left behind keeps its group alive,
    // and the guardian's grace ends as soon as that has gone.
    if (killed_)
      (void)core_->wait_ended(KILLED_REAP_WAIT);
    else
      (void)core_->ended();
    guard_.release();
    if (!core_->ended()) collect_later(core_);
  }

 private:
  std::mutex m_;
  std::shared_ptr<ProcessWatch> core_;
  GroupGuard guard_;
  std::atomic<bool> killed_{false};
  bool closed_ = false;
};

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
  for (int fd : {in->write.get(), out->read.get(), err->read.get()})
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return os_error(errno);
  auto guard = GroupGuard::start();
  if (!guard) return guard.error();

  Argv argv(program, args);
  const int streams[3] = {in->read.get(), out->write.get(), err->write.get()};
  auto pid = fork_tied(*path, argv.pointers.data(), streams);
  if (!pid) return pid.error();
  // The core made its group before its exec; from here on the guardian ends
  // that group whenever the shell lets go of it.
  guard->watch(*pid);
  const int pidfd = pidfd_open(*pid);
  if (pidfd < 0) {
    const int code = errno;
    ::kill(*pid, SIGKILL);  // not collected yet, so the number is still the core's
    guard->release();
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return os_error(code);
  }
  auto watch = std::make_shared<ProcessWatch>(Fd(pidfd));

  SpawnedProcess core;
  core.process = std::make_unique<PosixChild>(watch, std::move(*guard));
  core.input = std::make_unique<FdWriter>(std::move(in->write));
  core.output = std::make_unique<CoreStreamReader>(std::move(out->read), watch);
  core.error = std::make_unique<CoreStreamReader>(std::move(err->read), watch);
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
