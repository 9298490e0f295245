/*
 * Leaves autostart as it is, and answers a second instance by showing the main window.
 */
#include "main/autostart.h"

#include "main/main_window.h"

namespace velnor {

void apply_autostart(const App&) {}

void on_second_instance(const App& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

}  // namespace velnor
