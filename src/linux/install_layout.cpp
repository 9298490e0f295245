/*
 * Maps DIR/.versions/V/velnor back to DIR/velnor only when that link's target is exactly
 * .versions/current/velnor.
 */
#include "linux/install_layout.h"

#include <system_error>

namespace velnor {

std::filesystem::path installed_program(const std::filesystem::path& real) {
  const auto versions = real.parent_path().parent_path();
  if (versions.filename() != ".versions") return real;
  const auto program = versions.parent_path() / real.filename();
  std::error_code ec;
  const auto link = std::filesystem::read_symlink(program, ec);
  // No link, or any other target, keeps `real`.
  if (ec || link != std::filesystem::path(".versions") / "current" / real.filename()) return real;
  return program;
}

}  // namespace velnor
