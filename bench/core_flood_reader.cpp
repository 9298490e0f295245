// The floor for the core flood benchmark: a bare reader that starts the given
// command with its standard output on a pipe, splits what comes into lines
// through an 8192-byte buffer and parses each line with nlohmann::json,
// nothing more. Prints how many lines were JSON objects.
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: core_flood_reader COMMAND [ARG...]\n");
    return 2;
  }
  int fds[2];
  if (pipe(fds) != 0) return 1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, fds[1], 1);
  posix_spawn_file_actions_addclose(&files, fds[0]);
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], &files, nullptr, argv + 1, environ) != 0) return 1;
  close(fds[1]);

  std::vector<char> buffer(8192);
  std::string line;
  size_t objects = 0;
  ssize_t n;
  while ((n = read(fds[0], buffer.data(), buffer.size())) > 0) {
    const char* at = buffer.data();
    const char* end = at + n;
    while (at < end) {
      const char* newline = std::find(at, end, '\n');
      line.append(at, newline);
      if (newline == end) break;
      if (nlohmann::json::parse(line, nullptr, false).is_object()) ++objects;
      line.clear();
      at = newline + 1;
    }
  }
  std::printf("%zu\n", objects);
  return 0;
}
