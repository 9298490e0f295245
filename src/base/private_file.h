// Handing downloaded bytes to another program: a file in a fresh directory
// that only this user can enter, and this process's own id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace velnor {

// Writes bytes to `file_name` inside a new directory of mode 0700 under the
// system's temporary directory; the file itself is 0700 so it can be run.
Result<std::filesystem::path> write_private_file(const std::string& file_name,
                                                 std::span<const uint8_t> bytes);

// Removes a file that write_private_file wrote, and its directory.
void remove_private_file(const std::filesystem::path& file);

// Removes what write_private_file left for `file_name` and no program uses
// any more: directories of this user's under the temporary directory that hold
// nothing but that file, which no process of this user's has open or names
// among its arguments. Another user's files, and anything else, stay.
void remove_dead_private_files(const std::string& file_name);

uint64_t own_process_id();

}  // namespace velnor
