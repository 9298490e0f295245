// After a fatal core error: offer an available update, or show the error and quit.
#pragma once

#include <string>

#include "platform/app.h"

namespace velnor {

void offer_update_or_quit(const App& app, const std::string& text);

}  // namespace velnor
