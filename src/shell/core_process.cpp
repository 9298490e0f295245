/*
 * Starts the core as a child process with piped input, output and standard error, and hands each
 * pipe to its owner. The input and process handle go into the shared Shell state under their
 * locks. Standard error goes to a watched thread that keeps a bounded tail of its lines, and
 * output goes to a detached thread that reads the core's messages. Failures in building the
 * command, spawning, or starting a thread lead to a fatal report rather than an error result, so
 * start_core returns success on every path. The message thread owns the stderr thread, so it can
 * wait for the tail when the core dies early.
 */
#include "shell/core_process.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "shell/fatal_line.h"
#include "shell/line_reader.h"
#include "shell/main_window.h"
#include "shell/message_loop.h"
#include "shell/quit.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

constexpr const char* CORE_ENV = "VELNOR_CORE";

// The system refused a thread: nothing could report the core's fate, so the
// program ends the way a fatal error does.
void thread_refused(const App& app, const std::system_error& e) {
  std::fprintf(stderr, "Velnor could not start a thread: %s\n", e.what());
  quit_after_failure(app);
}

}  // namespace

Result<CoreCommand> build_core_command(Platform& platform) {
  CoreCommand command;
  const EnvValue env = platform.env(CORE_ENV);
  // Only a variable that is set replaces the bundled core. A set variable with no words is an
  // error rather than a fall-back. Example: words python, core.py and -v give program python and
  // args core.py, -v, then --core.
  if (env.state == EnvValue::State::set) {
    auto words = split_words(env.value);
    if (words.empty()) return error("VELNOR_CORE is empty");
    command.program = std::move(words.front());
    command.args.assign(std::make_move_iterator(words.begin() + 1),
                        std::make_move_iterator(words.end()));
  } else {
    auto dir = platform.resource_dir();
    if (!dir) return error("unknown path");
    command.program = (*dir / "core" / "velnor-core").string();
  }
  // Appended after any words from the variable, so --core is always the last argument.
  command.args.push_back("--core");
  return command;
}

bool hidden_start_requested(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--hidden") return true;
  return false;
}

Result<void> start_core(const App& app) {
  auto& platform = app.platform();
  std::string tried;  // the command line, for the failure's line on standard error
  // Building and spawning run in one lambda so every failure arrives as one Result; tried is
  // filled only once a command was built, so an earlier failure reports no command line.
  auto started = [&]() -> Result<SpawnedProcess> {
    auto command = build_core_command(platform);
    if (!command) return command.error();
    tried = command_line_text(command->program, command->args);
    auto core = platform.spawn_piped(command->program, command->args);
    if (!core) return core.error();
    // Output and standard error each get a reader thread, so a core missing either one is closed
    // and treated as a failed start.
    if (!core->output || !core->error) {
      core->process->close();
      return error("no pipe from the core");
    }
    return std::move(*core);
  }();

  if (!started) {
    try {
      // The failure is reported on a detached thread and the hook still returns success;
      // report_core_start_failure decides how the program ends.
      std::thread(report_core_start_failure, app, started.error().text, tried).detach();
    } catch (const std::system_error& e) {
      thread_refused(app, e);
    }
    return ok();
  }

  SpawnedProcess core = std::move(*started);
  WatchedThread stderr_thread;
  try {
    // The stderr reader starts first: if no thread can be had, the core is terminated before any
    // of its pipes reach the shared state.
    stderr_thread = WatchedThread::start([app, pipe = std::move(core.error)]() mutable {
      collect_core_stderr(app, std::move(pipe));
    });
  } catch (const std::system_error& e) {
    core.process->terminate();
    core.process->close();
    thread_refused(app, e);
    return ok();
  }

  Shell& shell = shell_state(app);
  {
    // Input is stored before the message thread starts, so a call sent in reply to the core's
    // first message finds a pipe instead of being dropped.
    auto input = shell.core_input.lock();
    *input = std::move(core.input);
  }
  {
    auto process = shell.core_process.lock();
    // A process handle left by an earlier start is closed before it is replaced.
    if (*process) (*process)->close();
    *process = std::move(core.process);
  }

  const bool hidden = hidden_start_requested(platform.args());
  try {
    // The message thread takes ownership of the stderr thread and the output pipe.
    std::thread([app, stderr_thread = std::move(stderr_thread), output = std::move(core.output),
                 hidden]() mutable {
      core_message_thread(app, std::move(stderr_thread), std::move(output), hidden);
    }).detach();
  } catch (const std::system_error& e) {
    thread_refused(app, e);
    return ok();
  }
  // The web engine starts while the core does, and only once the core runs:
  // a start that fails before this point has started nothing of it.
  prepare_main_window(app);
  return ok();
}

void collect_core_stderr(App app, std::unique_ptr<PipeReader> error_pipe) {
  run_thread_body("core-stderr", [&] {
    Shell& shell = shell_state(app);
    // Lines are capped at CORE_STDERR_LINE_LIMIT bytes and only the last CORE_STDERR_LINES lines
    // are kept, so a noisy core uses bounded memory.
    LineReader reader(*error_pipe, CORE_READ_BUFFER, CORE_STDERR_LINE_LIMIT);
    std::string line;
    // An over-long line is kept cut short.
    for (auto status = reader.next(line);
         status == LineReader::Status::line || status == LineReader::Status::too_long;
         status = reader.next(line)) {
      auto tail = shell.core_stderr_tail.lock();
      // The oldest line goes first: with a limit of 3, lines a, b, c, d leave b, c, d.
      if (tail->size() >= CORE_STDERR_LINES) tail->pop_front();
      // Invalid UTF-8 is replaced, and the end is cut back with trim_end before the line is
      // stored.
      std::string text = utf8_lossy(line);
      text.resize(trim_end(text).size());
      tail->push_back(std::move(text));
    }
  });
  // Reached once the reader reports end of stream or a failed read; only then is the pipe closed.
  error_pipe.reset();
}

void core_message_thread(App app, WatchedThread stderr_thread, std::unique_ptr<PipeReader> output,
                         bool hidden_start) {
  run_thread_body("core-messages", [&] {
    read_core_messages(app, std::move(output), std::move(stderr_thread), hidden_start);
  });
}

void report_core_start_failure(App app, std::string reason, std::string tried) {
  run_thread_body("core-start-failure", [&] {
    // tried is passed on so the fatal line can show the command that failed.
    fail_with_core_error(app, "Velnor's core could not be started: " + reason, tried);
  });
}

}  // namespace velnor
