// One running instance per application identifier: the first start holds a
// lock and listens on a Unix-domain socket beside it; a later start hands its
// arguments and working directory over that socket and ends with code 0.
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
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/gtk_platform.h"

namespace velnor {
namespace {

constexpr size_t MAX_MESSAGE = 64 * 1024;
constexpr auto CONNECT_PATIENCE = std::chrono::milliseconds(1500);

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// A directory only this user can use: $XDG_RUNTIME_DIR, else a private one in /tmp.
Result<std::filesystem::path> runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
    return std::filesystem::path(xdg);
  std::filesystem::path dir = "/tmp/velnor-runtime-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return error(os_error(errno));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return error(os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return error(dir.string() + " is not a private directory of this user");
  return dir;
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

// The later start: hand over and give up, whether or not the first one hears it.
void hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  auto addr = socket_address(socket_path);
  if (!addr) return;
  const std::string message = nlohmann::json{{"args", args}, {"cwd", current_dir()}}.dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                              "\n";
  const auto deadline = std::chrono::steady_clock::now() + CONNECT_PATIENCE;
  while (true) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      size_t sent = 0;
      while (sent < message.size()) {
        ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(fd);
      return;
    }
    close(fd);
    // The first instance may still be starting up and not listening yet.
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct Listener {
  App app;
  SecondInstanceCallback callback;
  int fd = -1;
};

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Reads one hand-over message; the sender writes it at once and closes.
std::optional<nlohmann::json> read_message(int fd) {
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string data;
  char buf[4096];
  while (data.size() < MAX_MESSAGE) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.find('\n') != std::string::npos) break;
  }
  auto message = nlohmann::json::parse(data.substr(0, data.find('\n')), nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  return message;
}

gboolean on_connection(gint listen_fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return G_SOURCE_CONTINUE;
  std::optional<nlohmann::json> message;
  if (same_user(fd)) message = read_message(fd);
  close(fd);
  if (!message) return G_SOURCE_CONTINUE;
  std::vector<std::string> args;
  std::string cwd;
  if (auto it = message->find("args"); it != message->end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_string()) args.push_back(a.get<std::string>());
  if (auto it = message->find("cwd"); it != message->end() && it->is_string())
    cwd = it->get<std::string>();
  listener->callback(listener->app, std::move(args), std::move(cwd));
  return G_SOURCE_CONTINUE;
}

Result<void> set_up(const App& app, const SecondInstanceCallback& callback) {
  auto dir = runtime_dir();
  if (!dir) return dir.error();
  const std::string id = app.context().config.identifier;
  const auto lock_path = *dir / (id + ".lock");
  const auto socket_path = *dir / (id + ".sock");

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return error("single instance: " + os_error(errno));
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd);
    hand_over(socket_path, app.platform().args());
    app.platform().exit_process(0);
    return ok();  // only the fake returns from exit_process
  }
  // The lock stays held (descriptor left open) for the life of the process.

  auto addr = socket_address(socket_path);
  if (!addr) return addr.error();
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0) return error("single instance: " + os_error(errno));
  unlink(socket_path.c_str());  // left by an instance that ended without clean-up
  if (bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      listen(listen_fd, 8) != 0) {
    int err = errno;
    close(listen_fd);
    return error("single instance: " + os_error(err));
  }
  auto* listener = new Listener{app, callback, listen_fd};  // lives as long as the process
  g_unix_fd_add(listen_fd, G_IO_IN, on_connection, listener);
  return ok();
}

}  // namespace

Service single_instance_service(SecondInstanceCallback on_second_instance) {
  return Service{"single-instance",
                 [cb = std::move(on_second_instance)](const App& app) { return set_up(app, cb); }};
}

}  // namespace velnor
