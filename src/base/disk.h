// What an install needs to know of the folder it unpacks into.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace velnor {

// Whether this process may create entries in `dir`: tried by creating and
// removing a hidden directory there, which also catches read-only file systems.
Result<void> directory_writable(const std::filesystem::path& dir);

// Whether this process may replace `dir` with all it holds: list, enter and
// write `dir` and every directory in it (links are not followed).
Result<void> tree_writable(const std::filesystem::path& dir);

// Bytes that this process may still write on the file system of `dir`.
Result<uint64_t> free_bytes(const std::filesystem::path& dir);

}  // namespace velnor
