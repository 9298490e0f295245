#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/private_file.h"

namespace velnor {
namespace {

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
  const char* tmp = std::getenv("TMPDIR");
  std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/velnor-update-XXXXXX";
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

uint64_t own_process_id() {
  return static_cast<uint64_t>(getpid());
}

}  // namespace velnor
