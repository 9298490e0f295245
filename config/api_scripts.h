// The scripts that give every page of the shell's windows its API object.
#pragma once

#include <string>
#include <vector>

namespace velnor {
std::vector<std::string> built_in_api_scripts();
}  // namespace velnor
