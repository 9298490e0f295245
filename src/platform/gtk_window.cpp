/*
 * Window operations on the GTK platform: each request here fails with an error and no window is
 * ever reported, so callers such as show_main_window return early.
 */
#include "platform/gtk_platform.h"

namespace velnor {

Result<void> GtkPlatform::open_window(const WindowSpec&) {
  return error("windows are not built yet");
}
bool GtkPlatform::window_exists(const std::string&) {
  // No label ever matches, so callers skip every later window step.
  return false;
}
Result<void> GtkPlatform::window_show(const std::string&) {
  return error("no window");
}
Result<void> GtkPlatform::window_hide(const std::string&) {
  return error("no window");
}
Result<void> GtkPlatform::window_unminimize(const std::string&) {
  return error("no window");
}
Result<void> GtkPlatform::window_focus(const std::string&) {
  return error("no window");
}
Result<void> GtkPlatform::window_set_always_on_top(const std::string&, bool) {
  return error("no window");
}

}  // namespace velnor
