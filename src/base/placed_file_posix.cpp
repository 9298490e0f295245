/*
 * Reads a regular file through a non-blocking descriptor, checking its type both before and after
 * opening and capping its size. Replaces a file by writing a temporary file beside it and renaming
 * that over the target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/placed_file.h"

namespace velnor {
namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// A missing file, or a path that runs through something that is not a directory, means nothing is
// there rather than an error.
bool missing(int code) {
  return code == ENOENT || code == ENOTDIR;
}

}  // namespace

Result<std::optional<std::string>> read_placed_file(const std::filesystem::path& path,
                                                    size_t max_bytes) {
  // Opening a FIFO without O_NONBLOCK waits for a writer, and opening some
  // devices has effects of its own: only regular files are opened at all.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (missing(errno)) return std::optional<std::string>();
    return error(os_error(errno));
  }
  if (!S_ISREG(st.st_mode)) return error("not a regular file");
  // O_NONBLOCK still guards against a FIFO swapped in after the stat, and the fstat below then
  // refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (missing(errno)) return std::optional<std::string>();
    return error(os_error(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // The path may have been swapped since: what counts is the file now open.
  if (fstat(fd, &st) != 0) return error(os_error(errno));
  if (!S_ISREG(st.st_mode)) return error("not a regular file");
  std::string bytes;
  char buf[4096];
  // Reading up to max_bytes + 1 bytes tells a file of exactly the limit from a larger one: with
  // max_bytes 10, an eleventh byte fails the size check.
  while (bytes.size() <= max_bytes) {
    const size_t want = std::min(sizeof buf, max_bytes + 1 - bytes.size());
    const ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(os_error(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  if (bytes.size() > max_bytes) return error("larger than " + std::to_string(max_bytes) + " bytes");
  return std::optional<std::string>(std::move(bytes));
}

Result<void> replace_placed_file(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary file lies in the target's directory so the rename stays on one filesystem: /d/f
  // gets /d/.f.XXXXXX.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return error(os_error(errno));
  bool written = true;
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      written = false;
    else
      done += static_cast<size_t>(n);
  }
  // errno is taken here, before close can overwrite it.
  const int write_error = written ? 0 : errno;
  if (close(fd) != 0 && written) written = false;
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    // A write failure keeps its own code; otherwise errno is the one close or rename left.
    const int code = write_error ? write_error : errno;
    unlink(temp.c_str());
    return error(os_error(code));
  }
  return {};
}

}  // namespace velnor
