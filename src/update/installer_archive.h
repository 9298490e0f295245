// What the updater can tell about a downloaded installer before it hands it
// over: that it is whole, and how much room its contents take once unpacked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace velnor {

// The installer is a shell script whose line `payload_line=N` says where the
// gzip-compressed tar archive that follows it begins. Inflates the whole archive
// (checking its CRC and length) and returns the size of the tar it holds.
Result<uint64_t> installer_unpacked_size(std::span<const uint8_t> installer);

// The install unpacks the new tree beside `target` before it swaps it in, so
// target's folder must take `needed` bytes more; `free_bytes` is what it has.
Result<void> room_for_install(const std::filesystem::path& target, uint64_t needed,
                              uint64_t free_bytes);

}  // namespace velnor
