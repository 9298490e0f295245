// Entry point: assemble the application shell, build the configuration on a
// thread of its own, build the application and hand the main thread to the loop.
#include <cstdio>
#include <memory>
#include <optional>

#include "base/text.h"
#include "base/threads.h"
#include "config/app_context.h"
#include "config/backend_data.h"
#include "linux/gtk_platform.h"
#include "shell/autostart.h"
#include "shell/core_process.h"
#include "shell/main_window.h"
#include "shell/quit.h"
#include "shell/shell_state.h"
#include "shell/tray.h"
#include "update/update_hooks.h"
#include "update/update_public_key.h"
#include "update/updater_service.h"

namespace {

// 8 MiB; the error message below states the same size.
constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr int STARTUP_FAILURE = 101;

}  // namespace

int main(int argc, char** argv) {
  using namespace velnor;
  try {
    // Autostart launches pass "--hidden".
    AutostartConfig autostart{"Velnor", {"--hidden"}};
    auto platform = std::make_unique<GtkPlatform>(argc, argv);

    Builder builder;
    builder.service(single_instance_service(on_second_instance));
    builder.service(dialog_service());
    builder.service(autostart_service(std::move(autostart)));
    builder.service(updater_service(std::string(trim(UPDATE_PUBLIC_KEY))));
    auto shell = std::make_shared<Shell>();
    shell->updates = update_hooks();
    builder.manage(std::move(shell));
    builder.setup(start_core);
    builder.on_window_event(handle_window_event);
    builder.on_termination(request_quit);

    std::optional<AppContext> context;
    bool context_failed = false;
    // The lambda writes the results through references, and main reads them after this call. An
    // exception on the thread is caught there and becomes context_failed instead of escaping the
    // thread.
    auto thread = run_joined_thread(
        "generated-config", CONTEXT_THREAD_STACK, [&, assets = embedded_asset_table()]() mutable {
          try {
            context = context_thread_main(std::move(assets));
          } catch (const std::exception& e) {
            std::fprintf(stderr, "thread 'generated-config' failed: %s\n", e.what());
            context_failed = true;
          }
        });
    if (!thread) {
      std::fprintf(stderr,
                   "Velnor could not start: a thread with an 8 MiB stack cannot be created: %s\n",
                   thread.error().text.c_str());
      return STARTUP_FAILURE;
    }
    // A thread that ended without setting context counts as a failure too.
    if (context_failed || !context) {
      std::fprintf(stderr, "the generated configuration failed during its creation\n");
      return STARTUP_FAILURE;
    }

    auto app = build_app(std::move(builder), *platform, std::move(*context));
    if (!app) {
      std::fprintf(stderr, "Velnor could not start: %s\n", app.error().text.c_str());
      return STARTUP_FAILURE;
    }
    watch_tray_hosts(*app);
    // Takes over the main thread. When run returns, control falls off the end of main, which
    // returns 0.
    platform->run(*app);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Velnor could not start: %s\n", e.what());
    return STARTUP_FAILURE;
  }
}
