/*
 * Answers the folder checks with mkdtemp, access() and statvfs; each failure becomes an error
 * naming the path, the step, the system message and the errno value.
 */
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/disk.h"

namespace velnor {
namespace {

Error os_error(const std::filesystem::path& dir, const char* what) {
  // errno is read first, before building the message can change it.
  int code = errno;
  return error(dir.string() + " " + what + ": " + std::strerror(code) + " (os error " +
               std::to_string(code) + ")");
}

}  // namespace

Result<void> directory_writable(const std::filesystem::path& dir) {
  std::string name = (dir / ".velnor-check-XXXXXX").string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return os_error(dir, "cannot be written");
  // Creating the probe answers the question; its removal is not checked.
  rmdir(buffer.data());
  return ok();
}

Result<void> tree_writable(const std::filesystem::path& dir) {
  constexpr int needed = R_OK | W_OK | X_OK;
  if (access(dir.c_str(), needed) != 0) return os_error(dir, "cannot be written");
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  // An iteration error stops the loop and is reported below as unreadable.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory &&
        access(it->path().c_str(), needed) != 0)
      return os_error(it->path(), "cannot be written");
  }
  if (ec) {
    // os_error reads errno, so the iterator's error code is put there.
    errno = ec.value();
    return os_error(dir, "cannot be read");
  }
  return ok();
}

Result<uint64_t> free_bytes(const std::filesystem::path& dir) {
  struct statvfs info {};
  if (statvfs(dir.c_str(), &info) != 0) return os_error(dir, "cannot be measured");
  // Blocks free for unprivileged use times fragment size: 1000 blocks of 4096 bytes give 4096000.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace velnor
