#include "linux/webview_bridge.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "linux/webview_dialog.h"

namespace velnor {
namespace {

struct Bridge {
  App app;
  std::string label;
  WebKitWebView* view = nullptr;  // cleared when the view goes
};

// The file chooser over the view's window, for the command that asks for it.
void open_file_dialog(WebKitWebView* view, const nlohmann::json& args,
                      std::function<void(nlohmann::json)> done) {
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWindow* parent = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  show_open_dialog(parent, open_dialog_options(args), std::move(done));
}

// Hands one message of the bridge script up to the shell, which decides what
// it does.
void invoke(const Bridge& bridge, const std::string& message,
            std::function<void(std::string)> reply) {
  BridgeMessage up;
  up.label = bridge.label;
  up.text = message;
  up.reply = std::move(reply);
  // The message holds its view for as long as a command may still ask for the chooser.
  std::shared_ptr<WebKitWebView> view(
      bridge.view ? WEBKIT_WEB_VIEW(g_object_ref(bridge.view)) : nullptr, [](WebKitWebView* v) {
        if (v) g_object_unref(v);
      });
  up.open_file_dialog = [view](const nlohmann::json& args,
                               std::function<void(nlohmann::json)> done) {
    open_file_dialog(view.get(), args, std::move(done));
  };
  if (const auto& handler = bridge.app.backend().pages.on_bridge_message)
    handler(bridge.app, std::move(up));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  // The answer may come later (a dialog): keep the reply and its context.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  invoke(*bridge, message, [reply, context](const std::string& answer) {
    JSCValue* v = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  });
  return TRUE;
}

}  // namespace

void attach_command_bridge(const App& app, const std::string& label,
                           WebKitUserContentManager* manager, WebKitWebView* view) {
  auto* bridge = new Bridge{app, label, view};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&bridge->view));
  const std::string& handler = app.backend().pages.bridge_handler;
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_message), bridge,
      [](gpointer data, GClosure*) {
        auto* b = static_cast<Bridge*>(data);
        if (b->view)
          g_object_remove_weak_pointer(G_OBJECT(b->view), reinterpret_cast<gpointer*>(&b->view));
        delete b;
      },
      GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(),
                                                                         BRIDGE_WORLD);
}

}  // namespace velnor
