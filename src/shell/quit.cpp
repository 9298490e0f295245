#include "shell/quit.h"

#include <system_error>
#include <thread>

#include "shell/core_link.h"
#include "shell/fatal_line.h"
#include "shell/main_window.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

constexpr int USER_QUIT_EXIT = 0;
constexpr int FAILURE_EXIT = 1;

// The exit request, or, once the loop is gone, the end of the process here.
void exit_program(const App& app, int code) {
  Platform& platform = app.platform();
  if (platform.request_exit(code)) return;
  platform.cleanup_before_exit();
  platform.exit_process(code);
}

}  // namespace

void stop_core(const App& app, std::chrono::milliseconds timeout, std::chrono::milliseconds poll,
               std::chrono::milliseconds write_timeout) {
  Shell& shell = shell_state(app);
  auto held = shell.stop_lock.lock();
  shell.quitting = true;
  send_to_core(app, quit_call(), write_timeout);
  std::unique_ptr<ChildProcess> core = std::move(*shell.core_process.lock());
  if (!core) return;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!core->poll_exited()) {
    if (std::chrono::steady_clock::now() > deadline) {
      core->terminate();
      break;
    }
    std::this_thread::sleep_for(poll);
  }
  core->close();
}

void request_quit(const App& app) {
  Shell& shell = shell_state(app);
  // A fatal error already ends the program with its own code and its own way
  // of ending the core; a quit asked for meanwhile (a signal, the tray) only
  // closes its dialog.
  if (shell.failing) {
    (void)app.platform().request_exit(FAILURE_EXIT);
    return;
  }
  if (shell.quit_requested.exchange(true)) return;
  if (main_window(app)) (void)app.platform().window_hide(MAIN_WINDOW_LABEL);
  try {
    std::thread(quit_thread, app).detach();
  } catch (const std::system_error&) {
    // No thread to spare: stop the core here; the window is hidden already.
    quit_thread(app);
  }
}

void quit_thread(App app) {
  run_thread_body("quit", [&] {
    stop_core(app);
    exit_program(app, USER_QUIT_EXIT);
  });
}

void quit_after_failure(const App& app) {
  Shell& shell = shell_state(app);
  shell.quitting = true;
  std::unique_ptr<ChildProcess> core = std::move(*shell.core_process.lock());
  if (core) {
    core->terminate();
    core->close();
  }
  exit_program(app, FAILURE_EXIT);
}

void show_error_and_quit(const App& app, const std::string& text, std::string_view tried) {
  shell_state(app).failing = true;
  shell_state(app).quitting = true;
  write_fatal_line(text, tried);
  MessageDialogSpec dialog;
  dialog.title = "Velnor";
  dialog.text = text;
  dialog.error_icon = true;
  (void)app.platform().show_message_dialog(dialog);
  quit_after_failure(app);
}

void fail_with_core_error(const App& app, const std::string& text, std::string_view tried) {
  if (const auto& hook = shell_state(app).updates.fatal_error) return hook(app, text, tried);
  show_error_and_quit(app, text, tried);
}

}  // namespace velnor
