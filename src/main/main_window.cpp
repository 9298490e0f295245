/*
 * Checks for the window labelled main and brings it forward; window events are left untouched, so
 * no close request is ever prevented.
 */
#include "main/main_window.h"

namespace velnor {

bool main_window(const App& app) {
  return app.platform().window_exists(MAIN_WINDOW_LABEL);
}

void show_main_window(const App& app) {
  if (!main_window(app)) return;
  // Unminimises first, then shows and focuses; a failing step is ignored and the next still runs.
  auto& p = app.platform();
  (void)p.window_unminimize(MAIN_WINDOW_LABEL);
  (void)p.window_show(MAIN_WINDOW_LABEL);
  (void)p.window_focus(MAIN_WINDOW_LABEL);
}

void handle_window_event(const App&, const std::string&, WindowEvent&) {}

}  // namespace velnor
