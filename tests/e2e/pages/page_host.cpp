// Test host for the page tests: opens one window whose web view comes from
// create_web_view (the shell's scheme, page API and command bridge) on a given
// address, runs a script in the page once it has loaded, and prints
// "RESULT <value>" with what the script returned, then exits. A context menu
// that the engine would show is not shown: the page finds the names of its
// items in `window.hostMenu`.
//
//   velnor_page_host --label LABEL --url URL --script BODY [--timeout SECONDS]
//
// BODY is the body of an async function run in the page's main world.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "config/app_context.h"
#include "config/backend_data.h"
#include "linux/gtk_platform.h"
#include "linux/webview.h"
#include "platform/app.h"

namespace {

struct Host {
  velnor::GtkPlatform* platform = nullptr;
  std::string script;
  bool ran = false;
};

void finish(Host* host, const std::string& line, int code) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  host->platform->request_exit(code);
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  GError* err = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
  if (!value) {
    finish(static_cast<Host*>(data), std::string("SCRIPT-ERROR ") + (err ? err->message : "?"), 3);
    g_clear_error(&err);
    return;
  }
  char* text = jsc_value_to_string(value);
  finish(static_cast<Host*>(data), std::string("RESULT ") + text, 0);
  g_free(text);
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (event != WEBKIT_LOAD_FINISHED || host->ran) return;
  host->ran = true;
  webkit_web_view_call_async_javascript_function(view, host->script.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_script_done, host);
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult*, gpointer) {
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  std::string names = "window.hostMenu = [";
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    GEnumValue* value = g_enum_get_value(
        actions, webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
    names += std::string("'") + (value ? value->value_nick : "?") + "',";
  }
  names += "];";
  g_type_class_unref(actions);
  webkit_web_view_evaluate_javascript(view, names.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err, gpointer data) {
  finish(static_cast<Host*>(data), std::string("LOAD-FAILED ") + uri + ": " + err->message, 4);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt = {{"--timeout", "60"}};
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  if (!opt.count("--label") || !opt.count("--url") || !opt.count("--script")) {
    std::fprintf(stderr, "usage: %s --label LABEL --url URL --script BODY [--timeout SECONDS]\n",
                 argv[0]);
    return 2;
  }

  velnor::GtkPlatform platform(argc, argv);
  auto host = std::make_shared<Host>(Host{&platform, opt["--script"]});
  velnor::Builder builder;
  builder.setup([host, opt](const velnor::App& app) -> velnor::Result<void> {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), ("page host " + opt.at("--label")).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    WebKitWebView* view = velnor::create_web_view(app, opt.at("--label"));
    // A camera and a microphone of the engine's own, so that a page's request
    // for them reaches the permission decision on a machine without any.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    // Text of another program on the clipboard, which a page may not read
    // without the user's leave.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "host clipboard", -1);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), host.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), host.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, opt.at("--url").c_str());
    g_timeout_add_seconds(
        std::atoi(opt.at("--timeout").c_str()),
        [](gpointer data) {
          finish(static_cast<Host*>(data), "TIMEOUT", 5);
          return G_SOURCE_REMOVE;
        },
        host.get());
    return velnor::ok();
  });
  auto app = velnor::build_app(std::move(builder), platform,
                               velnor::build_app_context(velnor::embedded_asset_table()));
  if (!app) {
    std::fprintf(stderr, "cannot start: %s\n", app.error().text.c_str());
    return 1;
  }
  platform.run(*app);
}
