// Web-view windows: a GtkWindow holding one WebKitWebView, found by label.
// Requests made off the main thread are posted to it without waiting. A web
// view prepared ahead of its window waits, in no window, until the window opens.
#include <gtk/gtk.h>

#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include "linux/gtk_platform.h"
#include "linux/web_engine.h"
#include "linux/window_css.h"

namespace velnor {
namespace {

enum class RequestKind { show, hide, unminimize, focus, keep_above };

struct WindowRequest {
  RequestKind kind;
  bool on = false;  // keep_above's value
};

}  // namespace

struct WindowArea {
  std::mutex m;  // the maps are changed on the main thread and read from any
  std::map<std::string, GtkWindow*> windows;
  // Requests of other threads not yet carried out, per window: at most one of
  // each kind, in the order of their latest asking. A flood costs nothing and
  // the last request still wins.
  std::map<std::string, std::vector<WindowRequest>> pending;
  // Web views whose engine runs before their window opens; each holds a
  // reference. Main thread only.
  std::map<std::string, GtkWidget*> prepared;
};

namespace {

// What the window's signal handlers need; freed when the window is destroyed.
struct WindowRecord {
  GtkPlatform* platform;
  std::shared_ptr<WindowArea> area;
  std::string label;
  GdkRectangle geometry{};
};

WindowArea& area_of(std::shared_ptr<WindowArea>& slot) {
  static std::mutex init;
  std::lock_guard lock(init);
  if (!slot) slot = std::make_shared<WindowArea>();
  return *slot;
}

Error no_window(const std::string& label) {
  return error("no window labelled `" + label + "`");
}
Error loop_ended() {
  return error("the event loop no longer runs");
}

void send_event(WindowRecord* record, WindowEventKind kind, WindowEvent* out = nullptr) {
  const App& app = record->platform->app();
  WindowEvent event{kind};
  if (const auto& handler = app.window_event_handler()) handler(app, record->label, event);
  if (out) *out = event;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event;
  send_event(static_cast<WindowRecord*>(data), WindowEventKind::close_requested, &event);
  return event.close_prevented ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  GdkRectangle now{e->x, e->y, e->width, e->height};
  const GdkRectangle before = record->geometry;
  record->geometry = now;
  if (now.x != before.x || now.y != before.y) send_event(record, WindowEventKind::moved);
  if (now.width != before.width || now.height != before.height)
    send_event(record, WindowEventKind::resized);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  send_event(static_cast<WindowRecord*>(data), WindowEventKind::focused);
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  send_event(static_cast<WindowRecord*>(data), WindowEventKind::scale_changed);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  {
    std::lock_guard lock(record->area->m);
    record->area->windows.erase(record->label);
  }
  send_event(record, WindowEventKind::destroyed);
  delete record;
}

void set_background(const WebEngine& engine, GtkWidget* window, GtkWidget* view, const Rgba& c) {
  // The window's colour shows before the web view draws; the web view's
  // behind a page that sets none.
  const std::string css = window_background_css(c);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  engine.set_background(view, c);
}

// The view prepared for `label` (a reference of the caller's), or null.
GtkWidget* take_prepared_view(WindowArea& area, const std::string& label) {
  auto it = area.prepared.find(label);
  if (it == area.prepared.end()) return nullptr;
  GtkWidget* view = it->second;
  area.prepared.erase(it);
  return view;
}

void carry_out(GtkWindow* window, const WindowRequest& request) {
  switch (request.kind) {
    case RequestKind::show:
      gtk_widget_show(GTK_WIDGET(window));
      break;
    case RequestKind::hide:
      gtk_widget_hide(GTK_WIDGET(window));
      break;
    case RequestKind::unminimize:
      gtk_window_deiconify(window);
      break;
    case RequestKind::focus:
      gtk_window_present(window);
      break;
    case RequestKind::keep_above:
      gtk_window_set_keep_above(window, request.on);
      break;
  }
}

GtkWindow* find_window(WindowArea& area, const std::string& label) {
  auto it = area.windows.find(label);
  return it == area.windows.end() ? nullptr : it->second;
}

// Main thread: carries out what other threads asked of the window.
void run_pending(WindowArea& area, const std::string& label) {
  std::vector<WindowRequest> requests;
  GtkWindow* window;
  {
    std::lock_guard lock(area.m);
    if (auto it = area.pending.find(label); it != area.pending.end()) {
      requests = std::move(it->second);
      area.pending.erase(it);
    }
    window = find_window(area, label);
  }
  if (window)
    for (const auto& request : requests) carry_out(window, request);
}

// Carries out `request` on the window labelled `label`: at once on the main
// thread; from any other, queued for the main thread, which one task drains.
Result<void> window_request(GtkPlatform& platform, std::shared_ptr<WindowArea>& slot,
                            const std::string& label, WindowRequest request) {
  WindowArea& area = area_of(slot);
  if (platform.on_main_thread()) {
    GtkWindow* window;
    {
      std::lock_guard lock(area.m);
      window = find_window(area, label);
    }
    if (!window) return no_window(label);
    carry_out(window, request);
    return ok();
  }
  std::lock_guard lock(area.m);
  auto& queue = area.pending[label];
  const bool drain_posted = !queue.empty();
  std::erase_if(queue, [&](const WindowRequest& r) { return r.kind == request.kind; });
  queue.push_back(request);
  if (drain_posted) return ok();
  if (!platform.post(
          [area = std::shared_ptr<WindowArea>(slot), label] { run_pending(*area, label); })) {
    area.pending.erase(label);
    return loop_ended();
  }
  return ok();
}

}  // namespace

// printf would write the alpha with the user's decimal comma once GTK has set
// the locale, and GTK's CSS parser would then drop the rule.
std::string window_background_css(const Rgba& c) {
  char alpha[16];
  const auto end =
      std::to_chars(alpha, alpha + sizeof alpha, c.a / 255.0, std::chars_format::fixed, 3).ptr;
  return "window { background-color: rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) +
         "," + std::to_string(c.b) + "," + std::string(alpha, end) + "); }";
}

void GtkPlatform::prepare_window(const WindowSpec& spec) {
  if (!on_main_thread()) {
    (void)post([this, spec] { prepare_window(spec); });
    return;
  }
  WindowArea& area = area_of(windows_);
  {
    std::lock_guard lock(area.m);
    if (area.windows.count(spec.label)) return;
  }
  if (area.prepared.count(spec.label)) return;
  // Without the engine the window fails to open later, in its own words.
  auto engine = web_engine();
  if (!engine) return;
  // In no window, the view draws nothing until it has one: its processes
  // start and load, and nothing on or off screen takes memory for pixels.
  GtkWidget* view = GTK_WIDGET(g_object_ref_sink((*engine)->create_view(app(), spec.label)));
  (*engine)->set_background(view, spec.background);
  (*engine)->warm_up(view);
  area.prepared[spec.label] = view;
}

Result<void> GtkPlatform::open_window(const WindowSpec& spec) {
  if (!on_main_thread()) {
    Result<void> result = loop_ended();
    if (!post_and_wait([&] { result = open_window(spec); })) return loop_ended();
    return result;
  }
  WindowArea& area = area_of(windows_);
  {
    std::lock_guard lock(area.m);
    if (area.windows.count(spec.label))
      return error("a window labelled `" + spec.label + "` already exists");
  }

  auto engine = web_engine();
  if (!engine) return engine.error();
  GtkWidget* view = take_prepared_view(area, spec.label);
  if (!view) view = GTK_WIDGET(g_object_ref_sink((*engine)->create_view(app(), spec.label)));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
  set_background(**engine, window, view, spec.background);
  // The minimum inner size is the web view's: on Wayland the window's own size
  // limits count GTK's title bar and shadow in.
  gtk_widget_set_size_request(view, spec.min_width, spec.min_height);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_object_unref(view);  // the window holds it

  auto* record = new WindowRecord{this, windows_, spec.label};
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), record);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), record);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), record);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), record);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), record);
  {
    std::lock_guard lock(area.m);
    area.windows[spec.label] = GTK_WINDOW(window);
  }

  (*engine)->load_uri(view, spec.url);
  gtk_widget_show(view);
  if (spec.visible) gtk_widget_show(window);
  return ok();
}

GtkWindow* GtkPlatform::dialog_parent() {
  WindowArea& area = area_of(windows_);
  std::lock_guard lock(area.m);
  return area.windows.empty() ? nullptr : area.windows.begin()->second;
}

bool GtkPlatform::window_exists(const std::string& label) {
  WindowArea& area = area_of(windows_);
  std::lock_guard lock(area.m);
  return area.windows.count(label) > 0;
}

Result<void> GtkPlatform::window_show(const std::string& label) {
  return window_request(*this, windows_, label, {RequestKind::show});
}

Result<void> GtkPlatform::window_hide(const std::string& label) {
  return window_request(*this, windows_, label, {RequestKind::hide});
}

Result<void> GtkPlatform::window_unminimize(const std::string& label) {
  return window_request(*this, windows_, label, {RequestKind::unminimize});
}

Result<void> GtkPlatform::window_focus(const std::string& label) {
  return window_request(*this, windows_, label, {RequestKind::focus});
}

Result<void> GtkPlatform::window_set_always_on_top(const std::string& label, bool on_top) {
  return window_request(*this, windows_, label, {RequestKind::keep_above, on_top});
}

}  // namespace velnor
