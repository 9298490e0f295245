// The application shell as the program sees it: the operations the shell's own
// logic asks of the desktop. The real implementation sits on GTK, WebKitGTK and
// POSIX; tests use a recording fake. Nothing above this layer touches those.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/image.h"
#include "base/result.h"

namespace velnor {

class App;

// ---- windows -------------------------------------------------------------

struct WindowSpec {
  std::string label;
  std::string url;  // external address the web view loads
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // minimum inner size
  Rgba background;                    // window and web view
  bool always_on_top = false;
  bool visible = true;
};

enum class WindowEventKind {
  close_requested,
  moved,
  resized,
  focused,
  scale_changed,
  theme_changed,
  file_drop,
  destroyed
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::moved;
  bool close_prevented = false;  // set by the handler to refuse a close request
};

using WindowEventHandler = std::function<void(const App&, const std::string& label, WindowEvent&)>;

// Called on the main thread when the system asks the program to end (SIGTERM,
// SIGINT, SIGHUP), once per signal.
using TerminationHandler = std::function<void(const App&)>;

// ---- tray and menus --------------------------------------------------------

// One menu entry, shared between the menu that shows it and whoever retitles it.
struct MenuItem {
  std::string id;
  std::string text;  // changed only through Platform::set_menu_item_text
  bool enabled = true;
  bool separator = false;
};
using MenuItemHandle = std::shared_ptr<MenuItem>;

struct Menu {
  std::vector<MenuItemHandle> items;
};
using MenuHandle = std::shared_ptr<Menu>;

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { pressed, released };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::released;
  std::string tray_id;
};

using TrayMenuHandler = std::function<void(const App&, const std::string& item_id)>;
using TrayIconHandler = std::function<void(const App&, const TrayIconEvent&)>;

struct TraySpec {
  std::string id;
  std::string tooltip;
  MenuHandle menu;
  bool menu_on_left_click = true;
  bool menu_on_right_click = true;
  std::optional<Image> icon;
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon;
};

// ---- dialogs ---------------------------------------------------------------

struct MessageDialogSpec {
  std::string title;
  std::string text;
  bool error_icon = true;
  std::optional<std::string> ok_label;      // none: the system's own OK
  std::optional<std::string> cancel_label;  // none: a single button
};

// ---- processes and pipes ---------------------------------------------------

class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Reads up to buf.size() bytes; 0 is the end of the stream. Interrupted
  // reads are repeated inside; any other failure is an error.
  virtual Result<size_t> read(std::span<uint8_t> buf) = 0;
};

class PipeWriter {
 public:
  virtual ~PipeWriter() = default;
  // Writes every byte, retrying partial writes, for at most `timeout`: a pipe
  // that stays full that long is an error, and so is a broken pipe (never a
  // signal). A line cut short that way is ended with "\n" before the next
  // write, so the next line reaches the reader whole.
  virtual Result<void> write_all(std::string_view bytes, std::chrono::milliseconds timeout) = 0;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // True once the process has ended and its status was collected.
  virtual bool poll_exited() = 0;
  // Ends it at once (exit code 1 where the system lets us choose); errors ignored.
  virtual void terminate() = 0;
  // Ends what the process started that still runs beside it (asked first,
  // forced after a short grace), collects the status of a process that has
  // ended or is ending, and releases the handles.
  virtual void close() = 0;
};

struct SpawnedProcess {
  std::unique_ptr<ChildProcess> process;
  std::unique_ptr<PipeWriter> input;
  std::unique_ptr<PipeReader> output;
  std::unique_ptr<PipeReader> error;
};

// ---- environment -----------------------------------------------------------

struct EnvValue {
  enum class State { unset, invalid_unicode, set };
  State state = State::unset;
  std::string value;  // valid UTF-8 when state is set
};

// ---- start with the desktop session -----------------------------------------

struct AutostartConfig {
  std::string app_name;
  std::vector<std::string> args;
};

class AutostartManager {
 public:
  virtual ~AutostartManager() = default;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

using SecondInstanceCallback =
    std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;

// ---- the shell's pages ---------------------------------------------------------

// One message of a page's command bridge, handed up as the bridge script
// posted it (the posting frame's address and the request) with the label of
// the page's window. What it may do is decided above the backend.
struct BridgeMessage {
  std::string label;
  std::string text;
  // Takes the one answer, now or later, on the main thread.
  std::function<void(const std::string& answer)> reply;
  // Shows the system's file chooser over the page's window without blocking:
  // `args` as the dialog API sends them; `done` gets the chosen path, the
  // chosen paths or null.
  std::function<void(const nlohmann::json& args, std::function<void(nlohmann::json)> done)>
      open_file_dialog;
};

using BridgeHandler = std::function<void(const App&, BridgeMessage)>;

// An embedded file of the pages, as served under the asset scheme.
struct PageAsset {
  std::vector<uint8_t> bytes;
  std::string mime_type;
  std::string csp;  // the Content-Security-Policy header
};

// What the backend gives the shell's pages, decided above it and handed down
// as data.
struct PageContent {
  std::string asset_scheme;  // the embedded files are served under it
  std::function<std::optional<PageAsset>(const std::string& path)> asset;
  // Run first in every frame, in a script world of its own; it posts to the
  // reply-capable message handler named `bridge_handler`.
  std::string bridge_script;
  std::string bridge_handler;
  std::vector<std::string> scripts;  // then in every frame, in the page's world
  BridgeHandler on_bridge_message;
};

// What the backend needs of the configuration, which it never sees itself.
struct BackendData {
  std::string identifier;  // keys the single instance
  std::optional<Image> window_icon;
  PageContent pages;
};

// ---- the application shell ---------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // The shell's own initialisation, the first step of building the application.
  virtual Result<void> initialise() = 0;

  // Main-thread queue. Posting fails only once the event loop has ended.
  virtual bool on_main_thread() const = 0;
  virtual bool post(std::function<void()> task) = 0;
  virtual bool post_and_wait(std::function<void()> task) = 0;

  // Ending the program. request_exit fails when the loop no longer runs; then
  // the caller runs cleanup_before_exit and exit_process itself.
  virtual bool request_exit(int code) = 0;
  virtual void cleanup_before_exit() = 0;
  virtual void exit_process(int code) = 0;  // does not return on the real platform
  virtual void restart() = 0;               // does not return on the real platform

  // Process facts.
  virtual EnvValue env(const std::string& name) = 0;
  virtual std::vector<std::string> args() = 0;  // program name first
  virtual Result<std::filesystem::path> resource_dir() = 0;
  virtual Result<std::filesystem::path> local_data_dir() = 0;
  // The path that starts this program again; for an installed program the
  // installation's, which an install does not move.
  virtual Result<std::filesystem::path> executable_path() = 0;

  // Processes. A piped child is ended by the kernel when the shell ends,
  // however it ends, and what it started goes with it. Its output and error
  // end when the pipe ends or when the child has ended, whichever comes first
  // (a program it started may hold the pipe): what it wrote before its end is
  // still read, nothing written after it is waited for.
  virtual Result<SpawnedProcess> spawn_piped(const std::string& program,
                                             const std::vector<std::string>& args) = 0;
  virtual Result<void> spawn_detached(const std::string& program,
                                      const std::vector<std::string>& args) = 0;

  // Windows. Requests made off the main thread are posted without waiting.
  // prepare_window starts the web engine for a window that is yet to open, so
  // that its processes are up by then: nothing shows and none of the page is
  // loaded (the spec's url is not used). open_window with the same label takes
  // the prepared web view over; it changes nothing the window shows.
  virtual void prepare_window(const WindowSpec& spec) = 0;
  virtual Result<void> open_window(const WindowSpec& spec) = 0;
  virtual bool window_exists(const std::string& label) = 0;
  virtual Result<void> window_show(const std::string& label) = 0;
  virtual Result<void> window_hide(const std::string& label) = 0;
  virtual Result<void> window_unminimize(const std::string& label) = 0;
  virtual Result<void> window_focus(const std::string& label) = 0;
  virtual Result<void> window_set_always_on_top(const std::string& label, bool on_top) = 0;

  // Tray and menus (main thread only).
  virtual Result<MenuItemHandle> create_menu_item(const std::string& id, const std::string& text,
                                                  bool enabled) = 0;
  virtual Result<MenuItemHandle> create_separator() = 0;
  virtual Result<MenuHandle> create_menu(const std::vector<MenuItemHandle>& items) = 0;
  virtual Result<void> set_menu_item_text(const MenuItemHandle& item, const std::string& text) = 0;
  virtual Result<void> build_tray(const TraySpec& spec) = 0;
  virtual bool tray_exists(const std::string& id) = 0;
  virtual void remove_tray(const std::string& id) = 0;
  // From the first call on, `handler` runs on the main thread each time a tray
  // host (a StatusNotifierWatcher, a system tray on the display) appears that
  // was not there before (a panel started after the program, or restarted),
  // and each time the host of a tray icon goes away, after which that icon is
  // gone as if removed. A later call replaces the handler.
  virtual void on_tray_hosts_changed(std::function<void()> handler) = 0;

  // Blocks the calling thread (never the main thread) while the main thread
  // shows the dialog; true only when OK was chosen.
  virtual bool show_message_dialog(const MessageDialogSpec& spec) = 0;
};

}  // namespace velnor
