// The web engine module's entry (velnor-web.so): the WebKit side of the
// shell's web views, offered to the program as a table of functions.
#include <webkit2/webkit2.h>

#include "linux/web_engine.h"
#include "linux/webview.h"
#include "linux/webview_reload.h"

namespace velnor {
namespace {

// Starts the web process and its script engine (the page API scripts run in
// it). Empty, it shows only the view's background and holds no memory that
// the page will not need; loaded as HTML on about:blank, it leaves no entry in
// the history that a page could go back to.
constexpr const char* WARM_UP_PAGE = "<!doctype html>";

GtkWidget* create_view(const App& app, const std::string& label) {
  return GTK_WIDGET(create_web_view(app, label));
}

void set_background(GtkWidget* view, const Rgba& c) {
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &rgba);
}

// Each loads the page again, the same way, when the view's process has ended.
void load_uri(GtkWidget* view, const std::string& uri) {
  auto load = [uri](WebKitWebView* v) { webkit_web_view_load_uri(v, uri.c_str()); };
  set_page_loader(WEBKIT_WEB_VIEW(view), load);
  load(WEBKIT_WEB_VIEW(view));
}

void warm_up(GtkWidget* view) {
  auto load = [](WebKitWebView* v) { webkit_web_view_load_html(v, WARM_UP_PAGE, "about:blank"); };
  set_page_loader(WEBKIT_WEB_VIEW(view), load);
  load(WEBKIT_WEB_VIEW(view));
}

}  // namespace
}  // namespace velnor

extern "C" __attribute__((visibility("default"))) const velnor::WebEngine* velnor_web_engine() {
  static const velnor::WebEngine engine{velnor::create_view, velnor::set_background,
                                        velnor::load_uri, velnor::warm_up};
  return &engine;
}
