/*
 * Describes the main window as a WindowSpec and drives it through the platform by its label. The
 * window is first prepared hidden while the core starts, then opened on the core's URL once it is
 * ready. A close request either hides the window or quits, depending on whether the tray exists.
 */
#include "shell/main_window.h"

#include "shell/quit.h"
#include "shell/shell_state.h"
#include "shell/tray.h"

namespace velnor {

void apply_min_window_size(WindowSpec& spec) {
  spec.min_width = MAIN_WINDOW_MIN_WIDTH;
  spec.min_height = MAIN_WINDOW_MIN_HEIGHT;
}

namespace {

// What the main window is before the core has said anything.
WindowSpec main_window_spec() {
  WindowSpec spec;
  spec.label = MAIN_WINDOW_LABEL;
  spec.title = MAIN_WINDOW_TITLE;
  spec.width = MAIN_WINDOW_WIDTH;
  spec.height = MAIN_WINDOW_HEIGHT;
  apply_min_window_size(spec);
  spec.background = MAIN_WINDOW_BACKGROUND;
  return spec;
}

}  // namespace

Result<void> open_main_window(const App& app, const std::string& url, bool visible) {
  WindowSpec spec = main_window_spec();
  spec.url = url;
  // Read when the window opens; later changes arrive through the settings message handler.
  spec.always_on_top = setting_flag(app, "on_top", false);
  spec.visible = visible;
  return app.platform().open_window(spec);
}

void prepare_main_window(const App& app) {
  WindowSpec spec = main_window_spec();
  // The prepared window stays hidden; only open_main_window supplies a URL and visibility.
  spec.visible = false;
  app.platform().prepare_window(spec);
}

bool main_window(const App& app) {
  return app.platform().window_exists(MAIN_WINDOW_LABEL);
}

void show_main_window(const App& app) {
  // Does nothing before the window exists, as when a second start or a show message comes before
  // ready.
  if (!main_window(app)) return;
  // Unminimize, show and focus run in that order; each result is ignored, so a failing step does
  // not stop the later ones.
  auto& p = app.platform();
  (void)p.window_unminimize(MAIN_WINDOW_LABEL);
  (void)p.window_show(MAIN_WINDOW_LABEL);
  (void)p.window_focus(MAIN_WINDOW_LABEL);
}

void handle_window_event(const App& app, const std::string& label, WindowEvent& event) {
  if (event.kind != WindowEventKind::close_requested) return;
  // Every close request is prevented, so the program either quits through request_quit or only
  // hides the window.
  event.close_prevented = true;
  if (!app.platform().tray_exists(TRAY_ID)) {
    request_quit(app);
    return;
  }
  (void)app.platform().window_hide(label);
}

}  // namespace velnor
