#include "update/update_loop.h"

#include <exception>
#include <string>
#include <system_error>

#include "shell/shell_state.h"
#include "update/update_state.h"

namespace velnor {
namespace {

// Whatever a round throws ends that round as an update error, and the loop
// goes on; only a programming error ends the task.
void run_round(const App& app, const RoundRunner& round, bool manual) {
  std::string failure;
  try {
    round(app, manual);
    return;
  } catch (const ProgrammingError&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  report_update_state(
      app, update_state::error(current_version(app), "The update failed unexpectedly: " + failure));
}

[[noreturn]] void update_loop(const App& app, const UpdateTimings& timings,
                              const RoundRunner& round) {
  auto duration = timings.first_check_delay;
  while (true) {
    const bool manual = wait_for_next_check(app, duration);
    run_round(app, round, manual);
    duration = timings.check_interval;
  }
}

}  // namespace

bool wait_for_next_check(const App& app, std::chrono::milliseconds duration) {
  return shell_state(app).check_now.wait_for(duration);
}

std::thread spawn_update_loop(const App& app, UpdateTimings timings, RoundRunner round) {
  return std::thread([app, timings, round = std::move(round)] {
    // A programming error inside a round ends the task; the shell goes on without updates.
    run_thread_body("update", [&] { update_loop(app, timings, round); });
  });
}

void start_updates(const App& app, const UpdateTimings& timings) {
  const std::string current = current_version(app);
  if (app.platform().env("VELNOR_CORE").state != EnvValue::State::unset)
    return report_update_state(app, update_state::off(current));
  report_update_state(app, update_state::current(current));
  try {
    spawn_update_loop(app, timings, [round = timings.round](const App& a, bool manual) {
      run_update_round(a, manual, round);
    }).detach();
  } catch (const std::system_error& e) {
    report_update_state(
        app, update_state::error(current, std::string("The updater could not start: ") + e.what()));
  }
}

}  // namespace velnor
