#include "linux/webview_dialogs.h"

#include <cstdio>

#include "linux/web_extension.h"

namespace velnor {
namespace {

constexpr const char* STATE_KEY = "velnor-dialogs";

struct DialogState {
  std::optional<DialogNotice> asking;  // announced, not yet answered
  // The page holds a frame of another origin; unknown until the extension says.
  std::optional<bool> foreign_frames;
  bool printing = false;  // the print dialog is on its way or open
};

DialogState& state_of(WebKitWebView* view) {
  auto* state = static_cast<DialogState*>(g_object_get_data(G_OBJECT(view), STATE_KEY));
  if (!state) {
    state = new DialogState;
    g_object_set_data_full(G_OBJECT(view), STATE_KEY, state,
                           [](gpointer p) { delete static_cast<DialogState*>(p); });
  }
  return *state;
}

const char* kind_of(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return "beforeunload";
  }
  return "";
}

// The page's print dialog, over the view's window. It runs a loop of its own,
// so it starts from the main loop, not from a signal.
gboolean print_page(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  g_object_unref(operation);
  state_of(view).printing = false;
  return G_SOURCE_REMOVE;
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  const std::string_view name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  DialogState& state = state_of(view);
  if (name == DIALOG_NOTICE && parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    const char *kind, *origin, *top;
    g_variant_get(parameters, "(&s&s&s)", &kind, &origin, &top);
    DialogNotice notice{kind, origin, top};
    if (notice.kind != "print") {
      state.asking = std::move(notice);
    } else if (dialog_allowed(notice, "print") && !state.printing) {
      state.printing = true;  // one print dialog at a time
      g_idle_add_full(G_PRIORITY_DEFAULT, print_page, g_object_ref(view), g_object_unref);
    }
    return TRUE;
  }
  if (name == DIALOG_NOTICE_END) {
    state.asking.reset();
    return TRUE;
  }
  if (name == FOREIGN_FRAMES && parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    gboolean any;
    g_variant_get(parameters, "(b)", &any);
    state.foreign_frames = any != FALSE;
    return TRUE;
  }
  return FALSE;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  DialogState& state = state_of(view);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    if (state.foreign_frames == false) return FALSE;           // the engine's own dialog
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);  // the page may go
    return TRUE;
  }
  const bool allowed = dialog_allowed(state.asking, kind_of(type));
  state.asking.reset();
  if (allowed) return FALSE;
  // As if dismissed: alert returns, confirm is false, prompt is null.
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;
}

// The engine's own way to print (its print() waits while the page loads, its
// print command asks at once) comes unannounced: nothing is printed.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  return TRUE;
}

void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  DialogState& state = state_of(view);
  state.asking.reset();
  state.foreign_frames.reset();
}

std::string origin_text(WebKitSecurityOrigin* origin) {
  char* text = origin ? webkit_security_origin_to_string(origin) : nullptr;
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Sign-ins: for the top frame's origin, whatever loads from it; not for
// another origin's frame or resource. A proxy that asks is the user's own.
gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  WebKitSecurityOrigin* asking = webkit_authentication_request_get_security_origin(request);
  const std::string asking_text = origin_text(asking);
  if (asking) webkit_security_origin_unref(asking);
  const char* uri = webkit_web_view_get_uri(view);
  WebKitSecurityOrigin* page = uri ? webkit_security_origin_new_for_uri(uri) : nullptr;
  const std::string page_text = origin_text(page);
  if (page) webkit_security_origin_unref(page);
  if (!asking_text.empty() && asking_text == page_text) return FALSE;  // the engine's own dialog
  webkit_authentication_request_authenticate(request, nullptr);        // on without a sign-in
  std::fprintf(stderr, "%s\n", refused_sign_in_line(asking_text).c_str());
  std::fflush(stderr);
  return TRUE;
}

}  // namespace

bool dialog_allowed(const std::optional<DialogNotice>& notice, std::string_view kind) {
  return notice && notice->kind == kind && !notice->origin.empty() && notice->origin != "null" &&
         notice->origin == notice->top_origin;
}

std::string refused_sign_in_line(const std::string& asking_origin) {
  return "auth: refused the sign-in that " +
         (asking_origin.empty() ? std::string("an unknown origin") : asking_origin) +
         " asked for, another origin than the page's";
}

void apply_dialog_policy(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
}

}  // namespace velnor
