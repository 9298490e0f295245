// The real updater: release manifest and installer over HTTPS, minisign
// signature check, and the hand-over to the installer.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "platform/app.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace velnor {

inline constexpr uint64_t MAX_MANIFEST_BYTES = 1 << 20;
// The whole update is held in memory; a release is far smaller than this.
inline constexpr uint64_t MAX_DOWNLOAD_BYTES = uint64_t{1} << 30;
// A transfer that receives nothing for this long has stalled.
inline constexpr std::chrono::milliseconds UPDATE_STALL_TIMEOUT{60'000};
inline constexpr const char* INSTALLER_FILE_NAME = "Velnor-setup.sh";

struct HttpUpdaterSettings {
  std::string endpoint;
  MinisignPublicKey key;
  bool require_signed_version = true;
  Version current;
  std::string platform = "linux-x86_64";
  UpdaterTimeout timeout;
  std::chrono::milliseconds stall_timeout = UPDATE_STALL_TIMEOUT;
  uint64_t max_download_bytes = MAX_DOWNLOAD_BYTES;
  std::optional<std::string> ca_bundle;  // none: the system's store
  std::vector<std::string> installer_args;
};

// Settings from the application's updater configuration and the key handed
// to the service at start-up (which wins over the configuration's own).
Result<HttpUpdaterSettings> updater_settings(const App& app, const std::string& public_key,
                                             UpdaterTimeout timeout);

std::unique_ptr<Updater> make_http_updater(Platform& platform, HttpUpdaterSettings settings);

}  // namespace velnor
