// One update round: check, download with progress, wait for an idle core,
// stop it and install; every step reported to the core.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/app.h"
#include "shell/quit.h"
#include "update/idle.h"

namespace velnor {

inline constexpr std::chrono::milliseconds IDLE_RETRY_DELAY{30'000};
inline constexpr uint64_t PROGRESS_STEP = 5;

// The waits of a round; tests pass shorter ones.
struct RoundTimings {
  std::chrono::milliseconds idle_reply_timeout = IDLE_REPLY_TIMEOUT;
  std::chrono::milliseconds idle_retry_delay = IDLE_RETRY_DELAY;
  std::chrono::milliseconds core_stop_timeout = CORE_STOP_TIMEOUT;
};

// ", or install it from " and the full installer's address on the update server.
const std::string& manual_install_hint();

// "Version V could not be installed (TEXT). Check now tries again, or install it from ....".
std::string failed_version_message(const std::string& version, const std::string& recorded);

// Decides which received pieces bring a "downloading" report.
class ProgressRule {
 public:
  // The progress to report after a piece of `length` bytes, if any.
  std::optional<uint64_t> on_piece(uint64_t length, std::optional<uint64_t> total);

 private:
  uint64_t downloaded_ = 0;
  uint64_t last_progress_ = 0;
};

// `manual`: the core asked for this round. Returns when the round ends
// without installing; an install ends the process or restarts the program.
void run_update_round(const App& app, bool manual, const RoundTimings& timings = {});

}  // namespace velnor
