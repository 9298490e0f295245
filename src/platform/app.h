// The application handle, its managed state and the builder that assembles it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "platform/platform.h"

namespace velnor {

// The configuration (config/app_context.h). The layers below it hold it
// without looking inside: what the backend needs of it is its BackendData.
struct AppContext;

using SetupHook = std::function<Result<void>(const App&)>;

struct AppCore {
  Platform* platform = nullptr;
  std::shared_ptr<const AppContext> context;
  BackendData backend;
  std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> state;
  SetupHook setup;
  WindowEventHandler window_event;
  TerminationHandler termination;
};

// A cheap, copyable handle through which every routine reaches the platform,
// the configuration and the managed state.
class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  Platform& platform() const { return *core_->platform; }
  const AppContext& context() const { return *core_->context; }
  const BackendData& backend() const { return core_->backend; }
  const SetupHook& setup_hook() const { return core_->setup; }
  const WindowEventHandler& window_event_handler() const { return core_->window_event; }
  const TerminationHandler& termination_handler() const { return core_->termination; }

  // One value per type for the life of the application.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    std::lock_guard lock(core_->state_mutex);
    auto [it, inserted] = core_->state.emplace(std::type_index(typeid(T)), std::move(value));
    (void)it;
    if (!inserted)
      programming_error(std::string("state of this type is managed already: ") + typeid(T).name());
  }

  template <class T>
  T* try_state() const {
    std::lock_guard lock(core_->state_mutex);
    auto it = core_->state.find(std::type_index(typeid(T)));
    return it == core_->state.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& state() const {
    if (T* value = try_state<T>()) return *value;
    programming_error(std::string("no managed state of type ") + typeid(T).name());
  }

 private:
  std::shared_ptr<AppCore> core_;
};

struct Service {
  std::string name;
  std::function<Result<void>(const App&)> setup;
};

class Builder {
 public:
  Builder& service(Service s) {
    services_.push_back(std::move(s));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    auto [it, inserted] = state_.emplace(std::type_index(typeid(T)), std::move(value));
    (void)it;
    if (!inserted)
      programming_error(std::string("state of this type is managed already: ") + typeid(T).name());
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler) {
    window_event_ = std::move(handler);
    return *this;
  }
  Builder& on_termination(TerminationHandler handler) {
    termination_ = std::move(handler);
    return *this;
  }

  // Sets up the services in order of registration; the first failure ends the
  // build. The handle holds the configuration whole; the backend gets what it
  // needs of it as `backend` (config/backend_data.h makes both).
  Result<App> build(Platform& platform, std::shared_ptr<const AppContext> context,
                    BackendData backend) &&;

 private:
  std::vector<Service> services_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  TerminationHandler termination_;
};

}  // namespace velnor
