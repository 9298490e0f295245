/*
 * Initialises the platform, moves the builder's parts into a shared core and runs each service's
 * setup against the resulting handle.
 */
#include "platform/app.h"

namespace velnor {

Result<App> Builder::build(Platform& platform, std::shared_ptr<const AppContext> context,
                           BackendData backend) && {
  if (auto r = platform.initialise(); !r) return r.error();
  auto core = std::make_shared<AppCore>();
  core->platform = &platform;
  core->context = std::move(context);
  core->backend = std::move(backend);
  core->state = std::move(state_);
  core->setup = std::move(setup_);
  core->window_event = std::move(window_event_);
  core->termination = std::move(termination_);
  App app(core);
  for (auto& s : services_) {
    // The first failing service ends the build, and the services after it are never set up.
    if (auto r = s.setup(app); !r) return r.error();
  }
  return app;
}

}  // namespace velnor
