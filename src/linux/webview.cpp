/*
 * Builds the web views of the shell's windows. One engine context, made on the first call and kept
 * for the process, stores site data under the program's data and cache directories, serves the
 * embedded assets under the pages' asset scheme, and hands the shell's extension the bridge's
 * script world name. Each view gets the bridge script in that world, then the page scripts, then
 * the dialog and view policies, reloading after its process ends, and the command bridge.
 */
#include "linux/webview.h"

#include <libsoup/soup.h>

#include <filesystem>

#include "linux/web_extension.h"
#include "linux/webview_bridge.h"
#include "linux/webview_dialogs.h"
#include "linux/webview_policy.h"
#include "linux/webview_reload.h"

namespace velnor {
namespace {

// Serves the embedded assets, found by exact path, with their headers.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const App& app = *static_cast<const App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& lookup = app.backend().pages.asset;
  // Without a lookup, or for a path the lookup does not know, the request gets the 404 branch
  // below.
  const auto asset = lookup ? lookup(path ? path : "") : std::nullopt;
  // An empty body still makes a stream of length zero, so a missing asset is answered rather than
  // left pending.
  GBytes* body =
      asset ? g_bytes_new(asset->bytes.data(), asset->bytes.size()) : g_bytes_new(nullptr, 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  if (asset) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Each asset carries its own policy, sent as a header alongside its content type.
    soup_message_headers_append(headers, "Content-Security-Policy", asset->csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// One engine context for every window: storage under the program's own data
// and cache directories, and the embedded assets under the pages' asset scheme.
WebKitWebContext* shell_web_context(const App& app) {
  // Only the first call's `app` is used: later views share this context and its asset handler,
  // which holds its own heap copy of that App.
  static WebKitWebContext* context = [&app] {
    const auto data =
        std::filesystem::path(g_get_user_data_dir()) / VELNOR_APP_IDENTIFIER / "webkit";
    const auto cache =
        std::filesystem::path(g_get_user_cache_dir()) / VELNOR_APP_IDENTIFIER / "webkit";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(ctx, app.backend().pages.asset_scheme.c_str(),
                                           serve_asset, new App(app),
                                           [](gpointer p) { delete static_cast<App*>(p); });
    // The shell's extension in every web process, with the script world it
    // calls the engine's dialogs from: the bridge's, out of the pages' reach.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the executable's path cannot be read, no extension directory is set and no dialog notices
    // arrive from the web processes.
    if (!ec)
      webkit_web_context_set_web_extensions_directory(
          ctx, (exe.parent_path() / WEB_EXTENSIONS_DIR).c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        ctx, g_variant_new_string(BRIDGE_WORLD));
    return ctx;
  }();
  return context;
}

void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  // A null world puts the script in the page's own world; both kinds go into every frame at
  // document start.
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(
                  source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

WebKitWebView* create_web_view(const App& app, const std::string& label) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The bridge first, so that it listens before any page script runs.
  const PageContent& pages = app.backend().pages;
  add_script(manager, pages.bridge_script, BRIDGE_WORLD);
  // Page scripts follow in their listed order, in the page's world, where the bridge world stays
  // out of their reach.
  for (const auto& source : pages.scripts) add_script(manager, source, nullptr);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_web_context(app),
                                   "user-content-manager", manager, nullptr));
  apply_dialog_policy(view);
  apply_web_view_policy(view);
  reload_when_process_ends(view);
  // Registers the bridge's message handler in BRIDGE_WORLD, the same world its script was added to
  // above.
  attach_command_bridge(app, label, manager, view);
  // The view holds the manager from here on, so this reference is only the one made above.
  g_object_unref(manager);
  return view;
}

}  // namespace velnor
