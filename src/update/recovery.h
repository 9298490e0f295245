// The update check and install of the recovery flow after a fatal core error.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.h"
#include "update/updater.h"

namespace velnor {

inline constexpr std::chrono::milliseconds RECOVERY_CHECK_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds RECOVERY_DOWNLOAD_TIMEOUT{900'000};

// The update on offer, or null: under VELNOR_CORE no request is made, and
// every failure counts as no update.
std::unique_ptr<Update> find_update(
    const App& app, std::chrono::milliseconds check_timeout = RECOVERY_CHECK_TIMEOUT);

// Downloads without progress reports, installs and, should the install
// return success, restarts the program. Returns only the text of the error
// that stopped it, or nothing when the restart came back (never in the program).
std::optional<std::string> download_and_install(
    const App& app, std::unique_ptr<Update> update,
    std::chrono::milliseconds download_timeout = RECOVERY_DOWNLOAD_TIMEOUT);

}  // namespace velnor
