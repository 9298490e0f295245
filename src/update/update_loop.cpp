#include "update/update_loop.h"

#include "main/shell_state.h"
#include "update/update_state.h"

namespace velnor {
namespace {

[[noreturn]] void update_loop(const App& app, const UpdateTimings& timings,
                              const RoundRunner& round) {
  auto duration = timings.first_check_delay;
  while (true) {
    const bool manual = wait_for_next_check(app, duration);
    round(app, manual);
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
  spawn_update_loop(app, timings, [round = timings.round](const App& a, bool manual) {
    run_update_round(a, manual, round);
  }).detach();
}

}  // namespace velnor
