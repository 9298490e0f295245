// A small installer of the shape the project's packaging builds: a shell
// script whose payload_line says where the gzip-compressed tar archive after
// it begins.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace velnor::testing {

struct TestInstaller {
  std::string bytes;
  uint64_t tar_size = 0;  // of the archive, unpacked
};

// Made under `dir` from a tree holding a program of `program_bytes` bytes.
inline TestInstaller make_test_installer(const std::filesystem::path& dir,
                                         size_t program_bytes = 50000) {
  const std::string d = "'" + dir.string() + "'";
  const std::string command =
      "mkdir -p " + d + " && cd " + d + " && mkdir -p tree/core && head -c " +
      std::to_string(program_bytes) +
      " /dev/urandom > tree/velnor && chmod +x tree/velnor && echo core > tree/core/velnor-core" +
      " && (printf '#!/bin/sh\\npayload_line=4\\nexit 0\\n'; tar czf - -C tree .) > installer.sh" +
      " && tar cf - -C tree . | wc -c > tar-size";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a test installer");
  auto read = [&](const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  return {read("installer.sh"), std::stoull(read("tar-size"))};
}

}  // namespace velnor::testing
