// Following the autostart setting, and what a second start does.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"

namespace velnor {

void apply_autostart(const App& app);
void on_second_instance(const App& app, std::vector<std::string> args, std::string cwd);

}  // namespace velnor
