// The real application shell: GTK 3 main loop, WebKitGTK windows, a
// StatusNotifierItem tray, GTK dialogs and POSIX processes. Its methods are
// defined across the gtk_*.cpp, tray_*.cpp and process_posix.cpp files, one
// file per area.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/platform.h"

typedef struct _GtkWindow GtkWindow;

namespace velnor {

struct WindowArea;  // gtk_window.cpp
struct TrayArea;    // tray_area.h

class GtkPlatform : public Platform {
 public:
  GtkPlatform(int argc, char** argv);

  // Runs the event loop on the calling thread; calls the setup hook once the
  // loop runs; ends the process with the code of the exit request.
  [[noreturn]] void run(const App& app);

  // gtk_platform.cpp
  Result<void> initialise() override;
  bool on_main_thread() const override;
  bool post(std::function<void()> task) override;
  bool post_and_wait(std::function<void()> task) override;
  bool request_exit(int code) override;
  void cleanup_before_exit() override;
  void exit_process(int code) override;
  void restart() override;
  EnvValue env(const std::string& name) override;
  std::vector<std::string> args() override;
  Result<std::filesystem::path> resource_dir() override;
  Result<std::filesystem::path> local_data_dir() override;
  Result<std::filesystem::path> executable_path() override;
  bool show_message_dialog(const MessageDialogSpec& spec) override;

  // process_posix.cpp
  Result<SpawnedProcess> spawn_piped(const std::string& program,
                                     const std::vector<std::string>& args) override;
  Result<void> spawn_detached(const std::string& program,
                              const std::vector<std::string>& args) override;

  // gtk_window.cpp
  void prepare_window(const WindowSpec& spec) override;
  Result<void> open_window(const WindowSpec& spec) override;
  bool window_exists(const std::string& label) override;
  Result<void> window_show(const std::string& label) override;
  Result<void> window_hide(const std::string& label) override;
  Result<void> window_unminimize(const std::string& label) override;
  Result<void> window_focus(const std::string& label) override;
  Result<void> window_set_always_on_top(const std::string& label, bool on_top) override;

  // tray_platform.cpp
  Result<MenuItemHandle> create_menu_item(const std::string& id, const std::string& text,
                                          bool enabled) override;
  Result<MenuItemHandle> create_separator() override;
  Result<MenuHandle> create_menu(const std::vector<MenuItemHandle>& items) override;
  Result<void> set_menu_item_text(const MenuItemHandle& item, const std::string& text) override;
  Result<void> build_tray(const TraySpec& spec) override;
  bool tray_exists(const std::string& id) override;
  void remove_tray(const std::string& id) override;
  void on_tray_hosts_changed(std::function<void()> handler) override;

  const App& app() const { return app_; }

 private:
  // gtk_window.cpp: the application's open window, which dialogs belong to;
  // null when none is open. Main thread only.
  GtkWindow* dialog_parent();

  std::vector<std::string> args_;
  App app_;
  std::thread::id main_thread_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
  std::shared_ptr<WindowArea> windows_;
  std::shared_ptr<TrayArea> tray_;
};

// The services registered while the application is built.
Service single_instance_service(SecondInstanceCallback on_second_instance);  // single_instance.cpp
Service dialog_service();                                                    // gtk_platform.cpp
Service autostart_service(AutostartConfig config);                           // autostart_xdg.cpp

}  // namespace velnor
