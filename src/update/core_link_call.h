// The core link's sender, as the update code calls it.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace velnor {

void send_to_core(const App& app, const nlohmann::json& message);

}  // namespace velnor
