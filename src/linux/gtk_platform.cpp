#include "linux/gtk_platform.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "base/text.h"
#include "linux/install_layout.h"
#include "linux/web_engine.h"

namespace velnor {
namespace {

// The message dialogs on screen, innermost last; main thread only.
std::vector<GtkWidget*> open_dialogs;

gboolean on_termination_signal(gpointer data) {
  const App& app = static_cast<GtkPlatform*>(data)->app();
  if (const auto& handler = app.termination_handler()) handler(app);
  return G_SOURCE_CONTINUE;
}

// The web engine runs some dialogs of its own (printing) in a loop of their
// own, which holds the program's loop for as long as they are open: they are
// cancelled as if the user had closed them.
void close_engine_dialogs() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window) &&
        std::find(open_dialogs.begin(), open_dialogs.end(), window) == open_dialogs.end())
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
  }
  g_list_free(windows);
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GtkPlatform::GtkPlatform(int argc, char** argv)
    : args_(argv, argv + argc), main_thread_(std::this_thread::get_id()) {
  keep_inspector_servers_off();
  // A write past the file-size limit then fails as a full disk does, and the
  // writer cleans up (the update's file), instead of the program being killed.
  signal(SIGXFSZ, SIG_IGN);
}

Result<void> GtkPlatform::initialise() {
  // The window's WM_CLASS, whatever the executable is called: the installed
  // launcher's StartupWMClass names this class.
  g_set_prgname("velnor");
  gdk_set_program_class("Velnor");
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
  return ok();
}

void GtkPlatform::run(const App& app) {
  app_ = app;
  main_thread_ = std::this_thread::get_id();
  if (const auto& icon = app.backend().window_icon) {
    // Every window of the application shows the default window icon.
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width) * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  post([this] {
    if (const auto& hook = app_.setup_hook()) {
      if (auto r = hook(app_); !r) {
        std::fprintf(stderr, "Velnor could not start: %s\n", r.error().text.c_str());
        request_exit(101);
      }
    }
  });
  // Added after the setup hook's task, so a signal that is already waiting
  // is handled after the hook, with the core it has to stop. One that comes
  // before this line still ends the process the default way, with no core yet.
  if (app.termination_handler())
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_termination_signal, this);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  loop_ended_ = true;
  cleanup_before_exit();
  exit_process(exit_code_);
  std::abort();  // exit_process does not return here
}

bool GtkPlatform::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

bool GtkPlatform::post(std::function<void()> task) {
  if (loop_ended_) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  free_task);
  return true;
}

bool GtkPlatform::post_and_wait(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!post([task = std::move(task), done] {
        task();
        done->set_value();
      }))
    return false;
  finished.wait();
  return true;
}

bool GtkPlatform::request_exit(int code) {
  if (!loop_running_ || loop_ended_) return false;
  // The first request ends the loop with its code; later ones change nothing.
  bool expected = false;
  if (exit_requested_.compare_exchange_strong(expected, true)) exit_code_ = code;
  return post([] {
    // A dialog still open would hold the loop; it closes as if dismissed.
    for (GtkWidget* dialog : std::vector<GtkWidget*>(open_dialogs))
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    close_engine_dialogs();
    gtk_main_quit();
  });
}

void GtkPlatform::cleanup_before_exit() {
  std::fflush(stdout);
  std::fflush(stderr);
}

void GtkPlatform::exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Other threads may hold locks; skip the static destructors.
  _exit(code);
}

void GtkPlatform::restart() {
  cleanup_before_exit();
  auto exe = executable_path();
  if (exe) {
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe->c_str(), argv.data());
  }
  exit_process(1);
}

EnvValue GtkPlatform::env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return {EnvValue::State::unset, ""};
  if (!g_utf8_validate(value, -1, nullptr)) return {EnvValue::State::invalid_unicode, ""};
  return {EnvValue::State::set, value};
}

std::vector<std::string> GtkPlatform::args() {
  return args_;
}

namespace {

Result<std::filesystem::path> real_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return error("unknown path");
  return exe;
}

}  // namespace

// An installed program is started through the installation's link, which
// outlives the version's tree that it runs from now.
Result<std::filesystem::path> GtkPlatform::executable_path() {
  auto exe = real_executable();
  if (!exe) return exe.error();
  return installed_program(*exe);
}

// The files that came with this very executable.
Result<std::filesystem::path> GtkPlatform::resource_dir() {
  auto exe = real_executable();
  if (!exe) return exe.error();
  return exe->parent_path();
}

Result<std::filesystem::path> GtkPlatform::local_data_dir() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return error("unknown path");
  return std::filesystem::path(base) / VELNOR_APP_IDENTIFIER;
}

namespace {

// GTK 3 draws no icon for a message type since 3.12; the theme's error icon
// goes where GTK put it before, left of the text, at the dialog icon size.
void add_error_icon(GtkWidget* dialog) {
  GtkWidget* text_box = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GtkWidget* row = text_box ? gtk_widget_get_parent(text_box) : nullptr;
  if (!row || !GTK_IS_BOX(row)) return;
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(row), icon, 0);
  gtk_widget_show(icon);
}

}  // namespace

GtkWidget* new_message_dialog(GtkWindow* parent, const MessageDialogSpec& spec,
                              const std::string& text) {
  // Over the application's window, where there is one: window managers
  // place it there and give it no minimise or maximise button.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                             spec.error_icon ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, nullptr);
  if (spec.error_icon) add_error_icon(dialog);
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

  // The text wraps, inside a word where it must, and scrolls once it is
  // taller than the screen leaves room for: the dialog never grows past the
  // work area of its monitor, and its buttons stay on the screen. A text view
  // lays out a long text in a small fraction of a label's time.
  GdkDisplay* display = gtk_widget_get_display(dialog);
  GdkWindow* over = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = over ? gdk_display_get_monitor_at_window(display, over) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 800, 600};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  const int width = std::max(std::min(DIALOG_TEXT_WIDTH, area.width - DIALOG_FRAME_WIDTH), 100);
  const int height = std::max(area.height - DIALOG_FRAME_HEIGHT, 100);

  GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
  gtk_text_buffer_set_text(buffer, text.data(), static_cast<int>(text.size()));
  GtkWidget* view = gtk_text_view_new_with_buffer(buffer);
  g_object_unref(buffer);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_widget_set_can_focus(view, FALSE);  // Return goes to the button
  gtk_widget_set_size_request(view, width, -1);
  // On the dialog's own background, as its text would be.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "textview, textview text { background-color: transparent; }",
                                  -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(view), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), height);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  GtkWidget* text_box = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(text_box), scrolled, TRUE, TRUE, 0);
  gtk_widget_show_all(scrolled);

  if (spec.cancel_label)
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label ? spec.ok_label->c_str() : "_OK",
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return dialog;
}

bool GtkPlatform::show_message_dialog(const MessageDialogSpec& spec) {
  // Made fit on the asking thread: the main thread lays out only what shows.
  const std::string text = dialog_text(spec.text);
  bool accepted = false;
  auto show = [&] {
    GtkWidget* dialog = new_message_dialog(dialog_parent(), spec, text);
    open_dialogs.push_back(dialog);
    accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    std::erase(open_dialogs, dialog);
    gtk_widget_destroy(dialog);
  };
  if (!post_and_wait(show)) return false;
  return accepted;
}

Service dialog_service() {
  return Service{"dialog", [](const App&) { return ok(); }};
}

}  // namespace velnor
