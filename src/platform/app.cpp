#include "platform/app.h"

#include <cstdio>
#include <exception>

namespace velnor {

Result<App> Builder::build(Platform& platform, AppContext context) && {
  if (auto r = platform.initialise(); !r) return r.error();
  auto core = std::make_shared<AppCore>();
  core->platform = &platform;
  core->context = std::move(context);
  core->state = std::move(state_);
  core->setup = std::move(setup_);
  core->window_event = std::move(window_event_);
  core->termination = std::move(termination_);
  App app(core);
  for (auto& s : services_) {
    if (auto r = s.setup(app); !r) return r.error();
  }
  return app;
}

void run_thread_body(const char* name, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    // Programming errors included: the thread ends, the process does not.
    std::fprintf(stderr, "thread '%s' failed: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed: an unknown exception\n", name);
  }
}

}  // namespace velnor
