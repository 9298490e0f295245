// A recording stand-in for the application shell: every call is written to
// `calls` in order, answers are set by the test, and work posted to the "main
// thread" runs at once on the calling thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "platform/app.h"
#include "platform/platform.h"
#include "shell/shell_state.h"

namespace velnor::testing {

// Bytes written to the core's standard input.
class FakePipeWriter : public PipeWriter {
 public:
  explicit FakePipeWriter(std::shared_ptr<std::string> sink, std::shared_ptr<std::mutex> m)
      : sink_(std::move(sink)), mutex_(std::move(m)) {}
  Result<void> write_all(std::string_view bytes, std::chrono::milliseconds) override {
    std::lock_guard lock(*mutex_);
    if (broken) return error("Broken pipe (os error 32)");
    sink_->append(bytes);
    return ok();
  }
  bool broken = false;

 private:
  std::shared_ptr<std::string> sink_;
  std::shared_ptr<std::mutex> mutex_;
};

// A stream made of the given chunks, then the end (or an error).
class FakePipeReader : public PipeReader {
 public:
  explicit FakePipeReader(std::vector<std::string> chunks, bool fail_at_end = false)
      : chunks_(chunks.begin(), chunks.end()), fail_at_end_(fail_at_end) {}
  Result<size_t> read(std::span<uint8_t> buf) override;

 private:
  std::deque<std::string> chunks_;
  bool fail_at_end_;
};

class FakeChildProcess : public ChildProcess {
 public:
  struct Record {
    std::mutex m;
    bool exited = false;
    bool terminated = false;
    bool closed = false;
    int polls = 0;
  };
  explicit FakeChildProcess(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  bool poll_exited() override {
    std::lock_guard lock(r_->m);
    ++r_->polls;
    return r_->exited;
  }
  void terminate() override {
    std::lock_guard lock(r_->m);
    r_->terminated = true;
    r_->exited = true;
  }
  void close() override {
    std::lock_guard lock(r_->m);
    r_->closed = true;
  }

 private:
  std::shared_ptr<Record> r_;
};

class FakeAutostart : public AutostartManager {
 public:
  explicit FakeAutostart(std::function<void(const std::string&)> record)
      : record_(std::move(record)) {}
  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  bool entry = false;
  std::optional<std::string> enable_error, disable_error, query_error;

 private:
  std::function<void(const std::string&)> record_;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();

  // What happened, in order: "window.open main url=... visible=1 on_top=0", ...
  std::vector<std::string> calls() const;
  void clear_calls();
  bool called(const std::string& prefix) const;
  void record(const std::string& call);
  // Runs after each recorded call, so a test can act at that moment (as
  // another thread would); set before the calls it watches.
  std::function<void(const std::string& call)> after_call;

  // Answers and failures set by the test.
  std::deque<bool> dialog_answers;  // empty: the dialog is answered "false"
  std::vector<MessageDialogSpec> dialogs;
  std::function<void(const MessageDialogSpec&)> on_dialog;  // runs while the dialog is "open"
  std::map<std::string, EnvValue> env_values;
  std::vector<std::string> arguments{"velnor"};
  std::optional<std::string> resource_dir_error;
  std::filesystem::path resources{"/opt/velnor"};
  std::optional<std::filesystem::path> data_dir;  // none: resolving fails
  std::optional<std::string> open_window_error;
  std::optional<std::string> build_tray_error;
  std::optional<std::string> create_menu_item_error;
  bool loop_running = true;
  // With this set, post() keeps its tasks until run_posted(), as a busy main
  // thread would.
  bool defer_posts = false;
  size_t run_posted();  // runs the kept tasks; how many there were
  std::vector<int> exit_requests;

  // The next spawn_piped returns these; none: spawn fails with spawn_error.
  std::function<Result<SpawnedProcess>(const std::string&, const std::vector<std::string>&)>
      spawner;
  std::string spawn_error = "No such file or directory (os error 2)";
  std::optional<std::string> spawn_detached_error;  // none: detached starts succeed

  // Window and tray state, as the recorded requests left them.
  struct WindowState {
    WindowSpec spec;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool on_top = false;
  };
  std::map<std::string, WindowState> windows;
  std::vector<WindowSpec> prepared;  // prepare_window's specs, in order
  std::map<std::string, TraySpec> trays;
  std::function<void()> tray_host_handler;  // as last registered
  // The panel that shows the tray `id` goes away: the icon is gone, and the
  // handler hears of it.
  void lose_tray_host(const std::string& id);

  // Platform
  Result<void> initialise() override;
  bool on_main_thread() const override { return true; }
  bool post(std::function<void()> task) override;
  bool post_and_wait(std::function<void()> task) override;
  bool request_exit(int code) override;
  void cleanup_before_exit() override;
  void exit_process(int code) override;
  void restart() override;
  EnvValue env(const std::string& name) override;
  std::vector<std::string> args() override { return arguments; }
  Result<std::filesystem::path> resource_dir() override;
  Result<std::filesystem::path> local_data_dir() override;
  Result<std::filesystem::path> executable_path() override;
  Result<SpawnedProcess> spawn_piped(const std::string& program,
                                     const std::vector<std::string>& args) override;
  Result<void> spawn_detached(const std::string& program,
                              const std::vector<std::string>& args) override;
  void prepare_window(const WindowSpec& spec) override;
  Result<void> open_window(const WindowSpec& spec) override;
  bool window_exists(const std::string& label) override;
  Result<void> window_show(const std::string& label) override;
  Result<void> window_hide(const std::string& label) override;
  Result<void> window_unminimize(const std::string& label) override;
  Result<void> window_focus(const std::string& label) override;
  Result<void> window_set_always_on_top(const std::string& label, bool on_top) override;
  Result<MenuItemHandle> create_menu_item(const std::string& id, const std::string& text,
                                          bool enabled) override;
  Result<MenuItemHandle> create_separator() override;
  Result<MenuHandle> create_menu(const std::vector<MenuItemHandle>& items) override;
  Result<void> set_menu_item_text(const MenuItemHandle& item, const std::string& text) override;
  Result<void> build_tray(const TraySpec& spec) override;
  bool tray_exists(const std::string& id) override;
  void remove_tray(const std::string& id) override;
  void on_tray_hosts_changed(std::function<void()> handler) override;
  bool show_message_dialog(const MessageDialogSpec& spec) override;

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> posted_;
  Result<void> window_request(const std::string& what, const std::string& label,
                              const std::function<void(WindowState&)>& change);
};

// The context of a FakeApp: the built-in one, running as version 0.1.0.
AppContext fake_app_context();

// An application on a FakePlatform with a fresh Shell and a FakeAutostart.
struct FakeApp {
  FakeApp();
  // With the configuration changed first (for example without a window icon).
  explicit FakeApp(const std::function<void(AppContext&)>& adjust);
  // With a context made by fake_app_context once for many apps: building one
  // takes longer than a fuzz input's whole run.
  explicit FakeApp(AppContext context);
  FakePlatform platform;
  App app;
  Shell& shell() const { return shell_state(app); }
  FakeAutostart& autostart() const {
    return static_cast<FakeAutostart&>(app.state<AutostartManager>());
  }

  // Stores a core whose standard input is captured in `core_input()`.
  std::shared_ptr<FakeChildProcess::Record> attach_core();
  std::string core_input() const;

 private:
  std::shared_ptr<std::string> core_bytes_ = std::make_shared<std::string>();
  std::shared_ptr<std::mutex> core_mutex_ = std::make_shared<std::mutex>();
};

}  // namespace velnor::testing
