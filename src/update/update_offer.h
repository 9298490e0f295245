// After a fatal core error: offer an available update, or show the error and quit.
#pragma once

#include <string>
#include <string_view>

#include "platform/app.h"

namespace velnor {

// `tried`: the command that failed to start, for the line on standard error.
void offer_update_or_quit(const App& app, const std::string& text, std::string_view tried = {});

}  // namespace velnor
