// A scripted updater for the update round and the recovery flow. Every call
// is recorded on the fake platform ("updater.build timeout=none",
// "updater.check", "update.download", "update.install 12 bytes", ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake/fake_platform.h"
#include "update/updater.h"

namespace velnor::testing {

struct FakeUpdateScript {
  std::optional<std::string> build_error;
  std::optional<std::string> check_error;
  std::optional<std::string> offered;  // none: nothing newer
  // Pieces the download reports: length and declared total.
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> pieces;
  std::optional<std::string> download_error;
  // Success ends the process with exit code 0, as the real installer start does.
  std::optional<std::string> install_error;
  std::function<void()> during_check;  // runs inside check()
};

// Puts the fake behind the application's updater service; without it the
// FakeApp's updater cannot be built, so no update is ever found.
std::shared_ptr<FakeUpdateScript> install_fake_updater(FakeApp& f);

}  // namespace velnor::testing
