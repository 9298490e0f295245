/*
 * Ends the program: a user's quit asks the event loop to exit with code 0, while a failure marks
 * the shell as quitting and exits with code 1.
 */
#include "main/quit.h"

#include "main/shell_state.h"

namespace velnor {

void stop_core(const App&, std::chrono::milliseconds) {}
void request_quit(const App& app) {
  (void)app.platform().request_exit(0);
}
void quit_after_failure(const App& app) {
  shell_state(app).quitting = true;
  // When the loop no longer runs, cleanup and the process exit are done here instead.
  if (!app.platform().request_exit(1)) {
    app.platform().cleanup_before_exit();
    app.platform().exit_process(1);
  }
}
void show_error_and_quit(const App& app, const std::string& text) {
  shell_state(app).quitting = true;
  // The dialog blocks the calling thread until dismissed, so this must not run on the main thread.
  app.platform().show_message_dialog({"Velnor", text, true, std::nullopt, std::nullopt});
  quit_after_failure(app);
}

}  // namespace velnor
