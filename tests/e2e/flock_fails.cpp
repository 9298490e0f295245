// Preloaded into the program by the start-up test: flock on a file whose name
// ends in ".lock" fails with ENOLCK, as on a file system without lock support.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" int flock(int fd, int operation) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target);
  if (n >= 5 && std::memcmp(target + n - 5, ".lock", 5) == 0) {
    errno = ENOLCK;
    return -1;
  }
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  return real(fd, operation);
}
