// Files built into the executable: byte arrays written by the build-time
// generator (cmake/embed_files.cpp) into the generated sources.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velnor {

struct EmbeddedFile {
  const char* key;
  const unsigned char* data;
  size_t size;

  std::span<const unsigned char> bytes() const { return {data, size}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

struct EmbeddedTable {
  const EmbeddedFile* files = nullptr;
  size_t count = 0;

  // The file whose key equals `key` byte for byte; null when there is none.
  const EmbeddedFile* find(std::string_view key) const {
    for (size_t i = 0; i < count; ++i)
      if (files[i].key == key) return &files[i];
    return nullptr;
  }
};

namespace generated {
extern const EmbeddedTable ASSET_FILES;     // the front-end, brotli-compressed, keyed by path
extern const EmbeddedTable RESOURCE_FILES;  // the executable's resources, keyed by id
extern const EmbeddedTable SOURCE_FILES;    // the command catalogue and the page API scripts
}  // namespace generated

}  // namespace velnor
