// Starting the core and keeping the tail of its standard error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/watched_thread.h"
#include "platform/app.h"

namespace velnor {

struct CoreCommand {
  std::string program;
  std::vector<std::string> args;  // `--core` last
};

// The core's command line: the words of VELNOR_CORE, or core/velnor-core in the
// resource directory; an error holds the reason the core cannot start.
Result<CoreCommand> build_core_command(Platform& platform);

// `--hidden` is among the arguments, exactly.
bool hidden_start_requested(const std::vector<std::string>& args);

// The setup hook: starts the core and its reader threads; success on every path.
Result<void> start_core(const App& app);

// Thread bodies.
void collect_core_stderr(App app, std::unique_ptr<PipeReader> error_pipe);
void core_message_thread(App app, WatchedThread stderr_thread, std::unique_ptr<PipeReader> output,
                         bool hidden_start);
// `tried`: the command line that failed to start, empty when none was built.
void report_core_start_failure(App app, std::string reason, std::string tried);

}  // namespace velnor
