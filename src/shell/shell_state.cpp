/*
 * Reaches the Shell the App holds and reads boolean settings under the settings lock.
 */
#include "shell/shell_state.h"

namespace velnor {

Shell& shell_state(const App& app) {
  return app.state<Shell>();
}

bool setting_flag(const App& app, const std::string& key, bool fallback) {
  auto settings = shell_state(app).settings.lock();
  // Settings still null, as at start, or of another shape give the fallback.
  if (!settings->is_object()) return fallback;
  auto it = settings->find(key);
  if (it == settings->end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

}  // namespace velnor
