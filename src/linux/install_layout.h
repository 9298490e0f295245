// How the installer lays out an installation: DIR/velnor is a link through
// DIR/.versions/current to the program in one version's tree, so that an
// install swaps the whole program with one rename.
#pragma once

#include <filesystem>

namespace velnor {

// The path that starts the program whose executable really is `real`:
// DIR/velnor when `real` is the program of a version's tree of the
// installation DIR, which stays when an install swaps the version; else `real`.
std::filesystem::path installed_program(const std::filesystem::path& real);

}  // namespace velnor
