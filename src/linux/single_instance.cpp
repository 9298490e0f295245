// One running instance per application identifier: the first start holds a
// lock and listens on a Unix-domain socket beside it, in a directory of the
// user's own; a later start of the same user hands its arguments and working
// directory over that socket and ends with code 0.
#include "linux/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "linux/gtk_platform.h"
#include "linux/handover_message.h"

namespace velnor {
namespace {

// Later starts wait here while every slot is taken.
constexpr int LISTEN_BACKLOG = 64;
constexpr auto CONNECT_PATIENCE = std::chrono::milliseconds(1500);

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Judged on the directory as opened: what the path leads to (a link by its
// target), not the path's own entry.
Result<void> private_dir(const std::filesystem::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(dir.string() + ": " + os_error(errno));
  struct stat st {};
  const int got = fstat(fd, &st);
  const int err = errno;
  close(fd);
  if (got != 0) return error(dir.string() + ": " + os_error(err));
  if (st.st_uid != getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return error(dir.string() + " is not a private directory of this user");
  return ok();
}

UserDirs user_dirs() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  return {env("XDG_RUNTIME_DIR"), env("XDG_CACHE_HOME"), g_get_home_dir()};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof(addr.sun_path))
    return error("socket path too long: " + path.string());
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Whether the process at the other end of a Unix-domain socket runs as this user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

}  // namespace

Result<std::filesystem::path> runtime_dir(const UserDirs& dirs) {
  // Only an absolute path counts, as the XDG base directories say.
  const std::filesystem::path runtime = dirs.runtime;
  if (runtime.is_absolute() && private_dir(runtime)) return runtime;
  std::filesystem::path cache = dirs.cache_home;
  if (!cache.is_absolute()) {
    if (!std::filesystem::path(dirs.home).is_absolute())
      return error("no private directory for the lock: neither XDG_RUNTIME_DIR nor a home");
    cache = std::filesystem::path(dirs.home) / ".cache";
  }
  if (g_mkdir_with_parents(cache.c_str(), 0700) != 0)
    return error("cannot create " + cache.string() + ": " + os_error(errno));
  if (auto usable = private_dir(cache); !usable) return usable.error();
  return cache;
}

Result<void> hand_over(const std::filesystem::path& socket_path,
                       const std::vector<std::string>& args) {
  auto addr = socket_address(socket_path);
  if (!addr) return ok();
  const std::string message = handover_line(args, current_dir());
  const auto deadline = std::chrono::steady_clock::now() + CONNECT_PATIENCE;
  while (true) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ok();
    // A running instance that stops accepting must not hold this start for good.
    timeval patience{HANDOVER_DEADLINE.count() / 1000, HANDOVER_DEADLINE.count() % 1000 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      if (!same_user(fd)) {
        close(fd);
        return error("the program listening on " + socket_path.string() + " runs as another user");
      }
      size_t sent = 0;
      while (sent < message.size()) {
        ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(fd);
      return ok();
    }
    close(fd);
    // The first instance may still be starting up and not listening yet.
    if (std::chrono::steady_clock::now() >= deadline) return ok();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Every connection is read as its bytes arrive, from the main loop, so a peer
// that sends slowly or not at all holds nothing but its own slot, and only
// until the deadline.
class HandoverListener {
 public:
  HandoverListener(int fd, HandoverLimits limits, HandoverCallback callback)
      : fd_(fd), limits_(limits), callback_(std::move(callback)) {
    resume();
  }
  ~HandoverListener() {
    for (auto& c : connections_) release(*c);
    if (watch_) g_source_remove(watch_);
    close(fd_);
  }

 private:
  struct Connection {
    HandoverListener* owner;
    int fd;
    HandoverLine line;
    guint watch = 0, timer = 0;
  };

  void resume() { watch_ = g_unix_fd_add(fd_, G_IO_IN, on_listen_ready, this); }

  static gboolean on_listen_ready(gint, GIOCondition, gpointer self) {
    return static_cast<HandoverListener*>(self)->accept_all();
  }

  gboolean accept_all() {
    while (connections_.size() < limits_.max_in_progress) {
      int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return G_SOURCE_CONTINUE;  // none left, or a passing failure
      }
      if (!same_user(fd)) {
        close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>(Connection{this, fd, HandoverLine()});
      c->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               on_readable, c.get());
      c->timer = g_timeout_add(static_cast<guint>(limits_.deadline.count()), on_deadline, c.get());
      connections_.push_back(std::move(c));
    }
    // Full: later peers wait in the socket's backlog until a slot is free.
    watch_ = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->owner->read_from(c);
    return G_SOURCE_CONTINUE;  // a finished connection has removed this source already
  }

  static gboolean on_deadline(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->timer = 0;  // ends with this call
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }

  void read_from(Connection* c) {
    char buf[4096];
    while (true) {
      const ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(c);  // closed or failed before the line was complete
      switch (c->line.add({buf, static_cast<size_t>(n)})) {
        case HandoverLine::Step::more:
          break;
        case HandoverLine::Step::refused:
          return drop(c);
        case HandoverLine::Step::complete: {
          const std::string line = c->line.line();
          drop(c);
          if (auto handover = read_handover(line))
            callback_(std::move(handover->args), std::move(handover->cwd));
          return;
        }
      }
    }
  }

  static void release(Connection& c) {
    if (c.watch) g_source_remove(c.watch);
    if (c.timer) g_source_remove(c.timer);
    close(c.fd);
  }

  // Ends a connection, whatever became of it, and frees its slot.
  void drop(Connection* c) {
    release(*c);
    std::erase_if(connections_, [c](const auto& owned) { return owned.get() == c; });
    if (!watch_) resume();
  }

  int fd_;
  HandoverLimits limits_;
  HandoverCallback callback_;
  guint watch_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
};

void HandoverListenerDeleter::operator()(HandoverListener* listener) const {
  delete listener;
}

Result<HandoverListenerHandle> listen_for_handovers(const std::filesystem::path& socket_path,
                                                    HandoverLimits limits,
                                                    HandoverCallback callback) {
  auto addr = socket_address(socket_path);
  if (!addr) return addr.error();
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0) return error("single instance: " + os_error(errno));
  unlink(socket_path.c_str());  // left by an instance that ended without clean-up
  if (bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      listen(listen_fd, LISTEN_BACKLOG) != 0) {
    int err = errno;
    close(listen_fd);
    return error("single instance: " + os_error(err));
  }
  return HandoverListenerHandle(new HandoverListener(listen_fd, limits, std::move(callback)));
}

namespace {

Result<void> set_up(const App& app, const SecondInstanceCallback& callback) {
  auto dir = runtime_dir(user_dirs());
  if (!dir) return error("single instance: " + dir.error().text);
  const std::string id = app.backend().identifier;
  const auto lock_path = *dir / (id + ".lock");
  const auto socket_path = *dir / (id + ".sock");

  int lock_fd =
      open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock_fd < 0)
    return error("single instance: cannot open " + lock_path.string() + ": " + os_error(errno));
  struct stat st {};
  if (fstat(lock_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(lock_fd);
    return error("single instance: " + lock_path.string() + " is not this user's lock file");
  }
  int locked;
  do locked = flock(lock_fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int err = errno;
    close(lock_fd);
    // Only a lock held by another instance makes this a second start.
    if (err != EWOULDBLOCK)
      return error("single instance: cannot lock " + lock_path.string() + ": " + os_error(err));
    if (auto handed = hand_over(socket_path, app.platform().args()); !handed)
      return error("single instance: " + handed.error().text);
    app.platform().exit_process(0);
    return ok();  // only the fake returns from exit_process
  }
  // The lock stays held (descriptor left open) for the life of the process.

  auto listener =
      listen_for_handovers(socket_path, HandoverLimits{},
                           [app, callback](std::vector<std::string> args, std::string cwd) {
                             callback(app, std::move(args), std::move(cwd));
                           });
  if (!listener) return listener.error();
  (void)listener->release();  // listens as long as the process lives
  return ok();
}

}  // namespace

Service single_instance_service(SecondInstanceCallback on_second_instance) {
  return Service{"single-instance",
                 [cb = std::move(on_second_instance)](const App& app) { return set_up(app, cb); }};
}

}  // namespace velnor
