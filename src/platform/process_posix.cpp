// Child processes on POSIX: posix_spawn with pipes for the three standard
// streams, polling with waitpid(WNOHANG), SIGKILL to end one at once.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/gtk_platform.h"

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

class FdWriter : public PipeWriter {
 public:
  explicit FdWriter(Fd fd) : fd_(std::move(fd)) {}
  Result<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
  }

 private:
  Fd fd_;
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

// Restores what the child should start with: default signal actions and an
// empty signal mask, whatever the spawning thread had.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes(bool new_session) {
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    FileActions& files, bool new_session) {
  auto path = find_program(program);
  if (!path) return path.error();
  // Nothing but the three standard streams crosses into the child.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  SpawnAttributes attributes(new_session);
  std::vector<char*> argv;
  std::string argv0 = program;
  argv.push_back(argv0.data());
  std::vector<std::string> rest(args);
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, path->c_str(), &files.actions, &attributes.attr, argv.data(), environ);
  if (rc != 0) return os_error(rc);
  return pid;
}

}  // namespace

Result<SpawnedProcess> GtkPlatform::spawn_piped(const std::string& program,
                                                const std::vector<std::string>& args) {
  ignore_sigpipe();
  auto in = make_pipe();
  if (!in) return in.error();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  FileActions files;
  posix_spawn_file_actions_adddup2(&files.actions, in->read.get(), 0);
  posix_spawn_file_actions_adddup2(&files.actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&files.actions, err->write.get(), 2);
  auto pid = spawn(program, args, files, false);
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
  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  auto pid = spawn(program, args, files, true);
  if (!pid) return pid.error();
  // Collect its status when it ends; nothing else waits for it.
  std::thread([pid = *pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

}  // namespace velnor
