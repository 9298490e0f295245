/*
 * Runs the recovery flow's update. find_update turns every failure of building the updater or
 * checking into null, and download_and_install takes an Update from it through download and
 * install before restarting.
 */
#include "update/recovery.h"

namespace velnor {

std::unique_ptr<Update> find_update(const App& app, std::chrono::milliseconds check_timeout) {
  if (app.platform().env("VELNOR_CORE").state != EnvValue::State::unset) return nullptr;
  auto updater = build_updater(app, check_timeout);
  if (!updater) return nullptr;
  auto found = (*updater)->check();
  if (!found) return nullptr;
  return std::move(*found);
}

std::optional<std::string> download_and_install(const App& app, std::unique_ptr<Update> update,
                                                std::chrono::milliseconds download_timeout) {
  update->set_timeout(download_timeout);
  // Both callbacks do nothing, since recovery shows no progress.
  auto bytes = update->download([](uint64_t, std::optional<uint64_t>) {}, [] {});
  if (!bytes) return bytes.error().text;
  if (auto installed = update->install(std::move(*bytes)); !installed)
    return installed.error().text;
  app.platform().restart();
  return std::nullopt;
}

}  // namespace velnor
