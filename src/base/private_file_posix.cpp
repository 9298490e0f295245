#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/private_file.h"

namespace velnor {
namespace {

constexpr std::string_view DIR_PREFIX = "velnor-update-";
constexpr size_t DIR_SUFFIX_LENGTH = 6;  // mkdtemp's XXXXXX

std::string temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

Error os_error(const std::string& what) {
  int code = errno;
  return error(what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
}

}  // namespace

Result<std::filesystem::path> write_private_file(const std::string& file_name,
                                                 std::span<const uint8_t> bytes) {
  if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "." ||
      file_name == "..")
    return error("invalid file name: " + file_name);
  std::string dir_template =
      (std::filesystem::path(temp_dir()) / (std::string(DIR_PREFIX) + "XXXXXX")).string();
  std::vector<char> dir(dir_template.begin(), dir_template.end());
  dir.push_back('\0');
  // mkdtemp creates the directory with mode 0700 and a name nobody else chose.
  if (!mkdtemp(dir.data())) return os_error("cannot create a private directory");
  std::filesystem::path path = std::filesystem::path(dir.data()) / file_name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) {
    auto failure = os_error("cannot create " + path.string());
    rmdir(dir.data());
    return failure;
  }
  // Whatever ends the write (a full disk, a file-size limit), nothing of it stays.
  auto give_up = [&](int open_fd) {
    auto failure = os_error("cannot write " + path.string());
    if (open_fd >= 0) close(open_fd);
    remove_private_file(path);
    return failure;
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(fd);
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return give_up(-1);
  return path;
}

void remove_private_file(const std::filesystem::path& file) {
  unlink(file.c_str());
  rmdir(file.parent_path().c_str());
}

namespace {

bool owned(const struct stat& info) {
  return info.st_uid == geteuid();
}

// The file inside a directory that write_private_file made, when the
// directory is this user's, private, and holds that file alone (or nothing).
std::optional<std::filesystem::path> private_copy(const std::filesystem::path& dir,
                                                  const std::string& file_name) {
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !owned(info) ||
      (info.st_mode & 07777) != 0700)
    return std::nullopt;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename() != file_name) return std::nullopt;
    struct stat file {};
    if (lstat(entry.path().c_str(), &file) != 0 || !S_ISREG(file.st_mode) || !owned(file))
      return std::nullopt;
  }
  if (ec) return std::nullopt;
  return dir / file_name;
}

// Every file that a process of this user's has open, and every argument it
// was started with. A process whose descriptors cannot be read still shows
// its arguments, which is how an installer names its file.
std::set<std::string> paths_in_use() {
  std::set<std::string> in_use;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (stat(proc.path().c_str(), &info) != 0 || !owned(info)) continue;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      auto target = std::filesystem::read_symlink(fd.path(), link_ec);
      if (!link_ec) in_use.insert(target.string());
    }
    std::ifstream cmdline(proc.path() / "cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0')) in_use.insert(arg);
  }
  return in_use;
}

}  // namespace

void remove_dead_private_files(const std::string& file_name) {
  const std::filesystem::path tmp = temp_dir();
  std::error_code ec;
  const auto real_tmp = std::filesystem::canonical(tmp, ec);
  if (ec) return;
  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(real_tmp, ec)) {
    const std::string name = entry.path().filename();
    if (name.size() != DIR_PREFIX.size() + DIR_SUFFIX_LENGTH || name.rfind(DIR_PREFIX, 0) != 0)
      continue;
    if (auto copy = private_copy(entry.path(), file_name)) copies.push_back(*copy);
  }
  if (copies.empty()) return;
  const auto in_use = paths_in_use();
  for (const auto& copy : copies) {
    // Open files show their real path; arguments the path the copy was written at.
    const auto written = tmp / copy.parent_path().filename() / file_name;
    if (in_use.count(copy.string()) || in_use.count(written.string())) continue;
    unlink(copy.c_str());
    rmdir(copy.parent_path().c_str());
  }
}

uint64_t own_process_id() {
  return static_cast<uint64_t>(getpid());
}

}  // namespace velnor
