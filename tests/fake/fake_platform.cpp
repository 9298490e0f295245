/*
 * Provides test doubles for the platform layer. FakePlatform records each call as a text line in a
 * list guarded by mutex_, and answers from fields a test sets: scripted errors, dialog answers,
 * spawner and loop_running. FakeApp builds a real app on this platform with a shell, a
 * FakeAutostart that records into the same list, and an updater service that always fails.
 * attach_core then wires the shell to a fake core process and input pipe.
 */
#include "fake/fake_platform.h"

#include <cstring>

#include "config/backend_data.h"
#include "update/update_hooks.h"
#include "update/updater.h"

namespace velnor::testing {

// Hands out queued chunks in order, at most buf.size() bytes per call and never two chunks in one
// read. A chunk larger than the buffer is split, so "hello" with a 3-byte buffer gives "hel" and
// then "lo". An empty queue returns 0 as end of input, or an error when fail_at_end_ is set.
Result<size_t> FakePipeReader::read(std::span<uint8_t> buf) {
  if (chunks_.empty()) {
    if (fail_at_end_) return error("Input/output error (os error 5)");
    return size_t{0};
  }
  std::string& front = chunks_.front();
  size_t n = std::min(buf.size(), front.size());
  std::memcpy(buf.data(), front.data(), n);
  front.erase(0, n);
  if (front.empty()) chunks_.pop_front();
  return n;
}

// Each autostart call is recorded before the scripted error is checked, so failing calls still
// appear, and on error the entry flag stays as it was.
Result<void> FakeAutostart::enable() {
  record_("autostart.enable");
  if (enable_error) return error(*enable_error);
  entry = true;
  return ok();
}

Result<void> FakeAutostart::disable() {
  record_("autostart.disable");
  if (disable_error) return error(*disable_error);
  entry = false;
  return ok();
}

Result<bool> FakeAutostart::is_enabled() {
  record_("autostart.is_enabled");
  if (query_error) return error(*query_error);
  return entry;
}

FakePlatform::FakePlatform() = default;

std::vector<std::string> FakePlatform::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakePlatform::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Matches any recorded call starting with prefix, so "window.show" matches "window.show main".
bool FakePlatform::called(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : calls_)
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

void FakePlatform::record(const std::string& call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // The hook runs after the lock is released, so it may itself go through methods that take
  // mutex_.
  if (after_call) after_call(call);
}

Result<void> FakePlatform::initialise() {
  record("initialise");
  return ok();
}

// Fails while loop_running is false. Otherwise the task runs at once on the caller's thread, or
// with defer_posts is queued for run_posted.
bool FakePlatform::post(std::function<void()> task) {
  record("post");
  if (!loop_running) return false;
  if (defer_posts) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    return true;
  }
  task();
  return true;
}

// The queue is swapped out under the lock and the tasks run unlocked, so a task may post again;
// those new tasks wait for the next call. Returns how many tasks ran.
size_t FakePlatform::run_posted() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
  return tasks.size();
}

bool FakePlatform::post_and_wait(std::function<void()> task) {
  record("post_and_wait");
  if (!loop_running) return false;
  task();
  return true;
}

bool FakePlatform::request_exit(int code) {
  // Recorded last: a test that sees the call may end, and the fake with it.
  if (!loop_running) {
    // Without a running loop the exit is only recorded, not added to exit_requests, and false is
    // returned.
    record("exit " + std::to_string(code));
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    exit_requests.push_back(code);
  }
  record("exit " + std::to_string(code));
  return true;
}

void FakePlatform::cleanup_before_exit() {
  record("cleanup");
}

// Unlike request_exit, this stores the code in exit_requests whether or not the loop runs, and the
// process goes on.
void FakePlatform::exit_process(int code) {
  record("exit_process " + std::to_string(code));
  std::lock_guard lock(mutex_);
  exit_requests.push_back(code);
}

void FakePlatform::restart() {
  record("restart");
}

EnvValue FakePlatform::env(const std::string& name) {
  auto it = env_values.find(name);
  return it == env_values.end() ? EnvValue{} : it->second;
}

Result<std::filesystem::path> FakePlatform::resource_dir() {
  if (resource_dir_error) return error(*resource_dir_error);
  return resources;
}

Result<std::filesystem::path> FakePlatform::local_data_dir() {
  if (!data_dir) return error("unknown path");
  return *data_dir;
}

Result<std::filesystem::path> FakePlatform::executable_path() {
  return resources / "velnor";
}

// Each argument is recorded in brackets, e.g. "spawn core [--a] [b]"; without a spawner the call
// fails with spawn_error.
Result<SpawnedProcess> FakePlatform::spawn_piped(const std::string& program,
                                                 const std::vector<std::string>& args) {
  std::string call = "spawn " + program;
  for (const auto& a : args) call += " [" + a + "]";
  record(call);
  if (!spawner) return error(spawn_error);
  return spawner(program, args);
}

Result<void> FakePlatform::spawn_detached(const std::string& program,
                                          const std::vector<std::string>& args) {
  std::string call = "spawn_detached " + program;
  for (const auto& a : args) call += " [" + a + "]";
  record(call);
  if (spawn_detached_error) return error(*spawn_detached_error);
  return ok();
}

void FakePlatform::prepare_window(const WindowSpec& spec) {
  record("window.prepare " + spec.label);
  std::lock_guard lock(mutex_);
  prepared.push_back(spec);
}

// The open is recorded before the scripted error and the duplicate-label check, so rejected opens
// still appear, and an existing label is never replaced.
Result<void> FakePlatform::open_window(const WindowSpec& spec) {
  record("window.open " + spec.label + " url=" + spec.url + " visible=" +
         std::to_string(spec.visible) + " on_top=" + std::to_string(spec.always_on_top));
  if (open_window_error) return error(*open_window_error);
  std::lock_guard lock(mutex_);
  if (windows.count(spec.label))
    return error("a webview with label `" + spec.label + "` already exists");
  windows[spec.label] = WindowState{spec, spec.visible, false, false, spec.always_on_top};
  return ok();
}

bool FakePlatform::window_exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows.count(label) > 0;
}

// Used by every window operation: records "window.<what> <label>", then applies change to the
// stored state under the lock. An unknown label fails with "window not found" and changes nothing.
Result<void> FakePlatform::window_request(const std::string& what, const std::string& label,
                                          const std::function<void(WindowState&)>& change) {
  record("window." + what + " " + label);
  std::lock_guard lock(mutex_);
  auto it = windows.find(label);
  if (it == windows.end()) return error("window not found");
  change(it->second);
  return ok();
}

Result<void> FakePlatform::window_show(const std::string& label) {
  return window_request("show", label, [](WindowState& w) { w.visible = true; });
}
Result<void> FakePlatform::window_hide(const std::string& label) {
  return window_request("hide", label, [](WindowState& w) { w.visible = false; });
}
Result<void> FakePlatform::window_unminimize(const std::string& label) {
  return window_request("unminimize", label, [](WindowState& w) { w.minimized = false; });
}
Result<void> FakePlatform::window_focus(const std::string& label) {
  return window_request("focus", label, [](WindowState& w) { w.focused = true; });
}
Result<void> FakePlatform::window_set_always_on_top(const std::string& label, bool on_top) {
  return window_request(std::string("on_top=") + (on_top ? "1" : "0"), label,
                        [on_top](WindowState& w) { w.on_top = on_top; });
}

Result<MenuItemHandle> FakePlatform::create_menu_item(const std::string& id,
                                                      const std::string& text, bool enabled) {
  record("menu.item " + id + " \"" + text + "\"");
  if (create_menu_item_error) return error(*create_menu_item_error);
  return std::make_shared<MenuItem>(MenuItem{id, text, enabled, false});
}

Result<MenuItemHandle> FakePlatform::create_separator() {
  record("menu.separator");
  return std::make_shared<MenuItem>(MenuItem{"", "", true, true});
}

Result<MenuHandle> FakePlatform::create_menu(const std::vector<MenuItemHandle>& items) {
  record("menu.create " + std::to_string(items.size()));
  return std::make_shared<Menu>(Menu{items});
}

// The text changes through the shared handle, so a menu holding this item sees the new text.
Result<void> FakePlatform::set_menu_item_text(const MenuItemHandle& item, const std::string& text) {
  record("menu.set_text " + item->id + " \"" + text + "\"");
  std::lock_guard lock(mutex_);
  item->text = text;
  return ok();
}

Result<void> FakePlatform::build_tray(const TraySpec& spec) {
  record("tray.build " + spec.id);
  if (build_tray_error) return error(*build_tray_error);
  std::lock_guard lock(mutex_);
  trays[spec.id] = spec;
  return ok();
}

bool FakePlatform::tray_exists(const std::string& id) {
  std::lock_guard lock(mutex_);
  return trays.count(id) > 0;
}

void FakePlatform::remove_tray(const std::string& id) {
  record("tray.remove " + id);
  std::lock_guard lock(mutex_);
  trays.erase(id);
}

void FakePlatform::on_tray_hosts_changed(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  tray_host_handler = std::move(handler);
}

// Simulates a lost tray host by dropping the tray, then calls the handler set by
// on_tray_hosts_changed after the lock is released, so the handler can call tray_exists.
void FakePlatform::lose_tray_host(const std::string& id) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    trays.erase(id);
    handler = tray_host_handler;
  }
  if (handler) handler();
}

// Answers come from dialog_answers in order, and with none left the dialog returns false.
// on_dialog sees each dialog before it is stored, outside the lock.
bool FakePlatform::show_message_dialog(const MessageDialogSpec& spec) {
  record("dialog \"" + spec.text + "\"");
  if (on_dialog) on_dialog(spec);
  std::lock_guard lock(mutex_);
  dialogs.push_back(spec);
  if (dialog_answers.empty()) return false;
  bool answer = dialog_answers.front();
  dialog_answers.pop_front();
  return answer;
}

FakeApp::FakeApp() : FakeApp([](AppContext&) {}) {}

AppContext fake_app_context() {
  AppContext context = build_app_context({});
  // Tests run as version 0.1.0, whatever the project's version is now.
  context.config.version = "0.1.0";
  context.package.version = *Version::parse("0.1.0");
  return context;
}

FakeApp::FakeApp(const std::function<void(AppContext&)>& adjust)
    : FakeApp([&] {
        AppContext context = fake_app_context();
        adjust(context);
        return context;
      }()) {}

FakeApp::FakeApp(AppContext context) {
  Builder builder;
  auto shell = std::make_shared<Shell>();
  shell->updates = update_hooks();
  builder.manage(std::move(shell));
  builder.manage<AutostartManager>(
      std::make_shared<FakeAutostart>([this](const std::string& c) { platform.record(c); }));
  // No update server here; tests that need one script it (fake_updater.h).
  builder.manage(std::make_shared<UpdaterService>(
      UpdaterService{[](const App&, UpdaterTimeout) -> Result<std::unique_ptr<Updater>> {
        return error("no update server in this test");
      }}));
  auto built = build_app(std::move(builder), platform, std::move(context));
  app = std::move(*built);
  // Drops the calls made while building, so a test sees only its own.
  platform.clear_calls();
}

// Bytes written to the fake input pipe collect in core_bytes_, which core_input returns. The
// returned record is shared with the fake child process.
std::shared_ptr<FakeChildProcess::Record> FakeApp::attach_core() {
  auto record = std::make_shared<FakeChildProcess::Record>();
  *shell().core_input.lock() = std::make_unique<FakePipeWriter>(core_bytes_, core_mutex_);
  *shell().core_process.lock() = std::make_unique<FakeChildProcess>(record);
  return record;
}

std::string FakeApp::core_input() const {
  std::lock_guard lock(*core_mutex_);
  return *core_bytes_;
}

}  // namespace velnor::testing
