#include "shell/autostart.h"

#include <cstdio>

#include "shell/main_window.h"
#include "shell/shell_state.h"

namespace velnor {

void apply_autostart(const App& app) {
  AutostartManager& manager = app.state<AutostartManager>();
  Result<void> done = ok();
  if (setting_flag(app, "autostart", false)) {
    // Every time: this also switches on an entry the user switched off.
    done = manager.enable();
  } else {
    // An entry whose state cannot be read is removed all the same.
    auto enabled = manager.is_enabled();
    if (enabled && !*enabled) return;
    done = manager.disable();
  }
  if (!done) std::fprintf(stderr, "autostart: %s\n", done.error().text.c_str());
}

void on_second_instance(const App& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

}  // namespace velnor
