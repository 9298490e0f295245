#include "linux/webview_policy.h"

#include <cstdio>

namespace velnor {
namespace {

constexpr std::size_t MAX_LOGGED_ADDRESS = 200;
constexpr const char* CONTEXT_DONE_KEY = "velnor-web-policy";

// The shell has no use for downloads, so none writes a file. Cancelling here,
// before a destination is chosen, writes nothing and fails the download.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  webkit_download_cancel(download);
  std::fprintf(stderr, "%s\n", refused_download_line(uri ? uri : "").c_str());
  std::fflush(stderr);
}

// Navigations of any frame, whatever starts them (a link, a script, a file
// dropped on the window, the context menu, the shell itself), and new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (navigation_allowed(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and the like: the shell has one window and makes no other.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// Geolocation, notifications, camera and microphone, device lists, clipboard
// reads, pointer lock, media keys, storage access, media plug-ins: denied
// without a prompt, and reported as denied when a page asks beforehand.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
  webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

}  // namespace

bool navigation_allowed(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  const bool local = scheme && g_ascii_strcasecmp(scheme, "file") == 0;
  g_free(scheme);
  return !local;
}

std::string refused_download_line(const std::string& uri) {
  std::string address = uri.substr(0, MAX_LOGGED_ADDRESS);
  if (uri.size() > MAX_LOGGED_ADDRESS) address += "...";
  return "download: refused " + address;
}

void apply_web_view_policy(WebKitWebView* view) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!g_object_get_data(G_OBJECT(context), CONTEXT_DONE_KEY)) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    g_object_set_data(G_OBJECT(context), CONTEXT_DONE_KEY, GINT_TO_POINTER(1));
  }
  // Without developer extras the context menu offers no inspector.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), nullptr);
}

}  // namespace velnor
