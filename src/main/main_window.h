// The main window: opening it, finding it, bringing it forward, closing it.
#pragma once

#include <string>

#include "platform/app.h"

namespace velnor {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

bool main_window(const App& app);  // the window labelled main exists
void show_main_window(const App& app);
void handle_window_event(const App& app, const std::string& label, WindowEvent& event);

}  // namespace velnor
