/*
 * Runs one update round and reports each stage to the core. The round checks, then reports
 * current, error, or a download whose reports ProgressRule throttles to steps of PROGRESS_STEP
 * percent. After that comes ready, an endless wait for the core to answer idle, installing,
 * stopping the core, and the install. A failed install is recorded for its version, and later
 * rounds not asked for by the core report that record as an error instead of downloading again.
 */
#include "update/update_round.h"

#include <algorithm>
#include <future>
#include <thread>

#include "config/app_context.h"
#include "shell/quit.h"
#include "shell/shell_state.h"
#include "update/failed_record.h"
#include "update/update_state.h"
#include "update/updater.h"

namespace velnor {

const std::string& manual_install_hint() {
  static const std::string hint =
      ", or install it from " + update_host_base() + "/latest/Velnor-x64-setup.exe";
  return hint;
}

std::string failed_version_message(const std::string& version, const std::string& recorded) {
  return "Version " + version + " could not be installed (" + recorded +
         "). Check now tries again" + manual_install_hint() + ".";
}

std::optional<uint64_t> ProgressRule::on_piece(uint64_t length, std::optional<uint64_t> total) {
  downloaded_ += length;
  // The result is a whole percent of the declared total, and the max with 1 keeps a total of 0
  // from dividing by zero. With no total, progress stays 0 and never reaches the first step.
  // Example: total 1000 in pieces of 30 reports nothing at 30 bytes, reports 6 at 60, and next
  // reports 12 at 120, the first value of at least 11.
  const uint64_t progress = total ? downloaded_ * 100 / std::max<uint64_t>(*total, 1) : 0;
  if (progress < last_progress_ + PROGRESS_STEP) return std::nullopt;
  last_progress_ = progress;
  return progress;
}

void run_update_round(const App& app, bool manual, const RoundTimings& timings) {
  const std::string current = current_version(app);
  report_update_state(app, update_state::checking(current));

  auto updater = build_updater(app, std::nullopt);
  if (!updater) return report_update_state(app, update_state::error(current, updater.error().text));
  auto found = (*updater)->check();
  if (!found) return report_update_state(app, update_state::error(current, found.error().text));
  // Nothing newer is out, so any failed-install record is cleared.
  if (!*found) {
    remove_failed_record(app);
    return report_update_state(app, update_state::current(current));
  }
  Update& update = **found;
  const std::string offered = update.version();
  if (auto recorded = read_failed_record(app, offered); recorded && !manual)
    return report_update_state(
        app, update_state::error(current, failed_version_message(offered, *recorded)));

  ProgressRule progress;
  auto bytes = update.download(
      [&](uint64_t length, std::optional<uint64_t> total) {
        if (auto p = progress.on_piece(length, total))
          report_update_state(app, update_state::downloading(current, offered, *p));
      },
      [] {});
  if (!bytes) return report_update_state(app, update_state::error(current, bytes.error().text));
  report_update_state(app, update_state::ready(current, offered));

  // Retries with no limit until the core answers idle within the reply timeout.
  while (!ask_core_idle(app, timings.idle_reply_timeout))
    std::this_thread::sleep_for(timings.idle_retry_delay);
  report_update_state(app, update_state::installing(current, offered));

  // stop_core may wait minutes for the core; whatever becomes of it, go on.
  try {
    std::async(std::launch::async, [app, &timings] {
      stop_core(app, timings.core_stop_timeout);
    }).get();
  } catch (...) {
  }
  // A quit requested while the core was being stopped ends the round without installing.
  if (shell_state(app).quit_requested.load()) return;

  // When install returns, a failure is recorded for later rounds, and the program restarts either
  // way.
  if (auto installed = update.install(std::move(*bytes)); !installed)
    write_failed_record(app, offered, installed.error().text);
  app.platform().restart();
}

}  // namespace velnor
