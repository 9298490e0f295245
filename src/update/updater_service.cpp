/*
 * Registers the updater service. At start it manages an UpdaterService whose build function turns
 * the release public key and an optional time-out into updater settings and then an HTTP updater.
 * build_updater only looks that state up, so a test can manage its own UpdaterService instead.
 */
#include "update/updater_service.h"

#include "update/http_updater.h"
#include "update/updater.h"

namespace velnor {

Service updater_service(std::string public_key) {
  return Service{
      "updater", [key = std::move(public_key)](const App& app) {
        app.manage(std::make_shared<UpdaterService>(UpdaterService{
            [key](const App& a, UpdaterTimeout timeout) -> Result<std::unique_ptr<Updater>> {
              auto settings = updater_settings(a, key, timeout);
              // Invalid settings return their error and no updater is made.
              if (!settings) return settings.error();
              return make_http_updater(a.platform(), std::move(*settings));
            }}));
        return ok();
      }};
}

Result<std::unique_ptr<Updater>> build_updater(const App& app, UpdaterTimeout timeout) {
  return app.state<UpdaterService>().build(app, timeout);
}

}  // namespace velnor
