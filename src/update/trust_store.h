// Which certificates the updater trusts: the system's store. Only a test
// build compiles in a bundle of its own for its loopback server.
#pragma once

#include <optional>
#include <string>

namespace velnor {

std::optional<std::string> update_ca_bundle();

}  // namespace velnor
