/*
 * Gives every web view one shared WebKit context whose website data and cache directories sit
 * under the user's data and cache directories, in a folder per application identifier.
 */
#include "platform/webview.h"

#include <filesystem>

namespace velnor {
namespace {

WebKitWebContext* shell_web_context() {
  // Built once, on the first call, by a function-local static; the context is kept for the life of
  // the program and never unreferenced.
  static WebKitWebContext* context = [] {
    const auto data = std::filesystem::path(g_get_user_data_dir()) / APP_IDENTIFIER / "webkit";
    const auto cache = std::filesystem::path(g_get_user_cache_dir()) / APP_IDENTIFIER / "webkit";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return ctx;
  }();
  return context;
}

}  // namespace

WebKitWebView* create_web_view(const App&, const std::string&) {
  return WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(shell_web_context()));
}

}  // namespace velnor
