// The main window: opening it, finding it, bringing it forward, closing it.
#pragma once

#include <string>

#include "platform/app.h"

namespace velnor {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";
inline constexpr const char* MAIN_WINDOW_TITLE = "Velnor";
inline constexpr int MAIN_WINDOW_WIDTH = 1200, MAIN_WINDOW_HEIGHT = 780;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 720, MAIN_WINDOW_MIN_HEIGHT = 480;
inline constexpr Rgba MAIN_WINDOW_BACKGROUND{27, 26, 25, 255};  // #1B1A19

// Opens the main window on `url`; its always-on-top state follows the
// setting `on_top`. The error is the application shell's text.
Result<void> open_main_window(const App& app, const std::string& url, bool visible);
// Has the web engine of the main window started ahead of it, while the core
// starts; the window itself still opens only with open_main_window.
void prepare_main_window(const App& app);
void apply_min_window_size(WindowSpec& spec);

bool main_window(const App& app);  // the window labelled main exists
void show_main_window(const App& app);

// Close requests are refused: the window hides while the tray icon exists,
// otherwise the program quits.
void handle_window_event(const App& app, const std::string& label, WindowEvent& event);

}  // namespace velnor
