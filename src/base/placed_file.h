// Reading a file that another process could have put in place: it may be a
// FIFO, a device, a directory or huge, and none of that may hang the reader
// or fill its memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velnor {

// The whole content of the regular file at `path` (a symbolic link to one is
// fine), opened without blocking. Nothing when nothing is there; an error,
// whose text is the reason alone, when something else is there, when it holds
// more than `max_bytes` or cannot be read.
Result<std::optional<std::string>> read_placed_file(const std::filesystem::path& path,
                                                    size_t max_bytes);

// Puts `bytes` at `path` through a new file beside it and a rename, so that
// whatever stood there (a FIFO included) is replaced without being opened and
// a reader never sees half a file. The directory must exist.
Result<void> replace_placed_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velnor
