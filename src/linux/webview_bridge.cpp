#include "linux/webview_bridge.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "config/api_scripts.h"
#include "linux/bridge_request.h"
#include "linux/webview_dialog.h"

namespace velnor {
namespace {

struct Bridge {
  App app;
  std::string label;
  WebKitWebView* view = nullptr;  // cleared when the view goes
};

using Answer = std::function<void(Result<nlohmann::json>)>;
using Command = std::function<void(const Bridge&, const nlohmann::json& args, Answer)>;

void dialog_open(const Bridge& bridge, const nlohmann::json& args, Answer answer) {
  GtkWidget* top = bridge.view ? gtk_widget_get_toplevel(GTK_WIDGET(bridge.view)) : nullptr;
  GtkWindow* parent = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  show_open_dialog(parent, open_dialog_options(args),
                   [answer](nlohmann::json chosen) { answer(chosen); });
}

// The commands this shell runs for pages, by command key. Whether a page may
// call one is decided by the grants alone.
const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table = {
      {"plugin:dialog|open", dialog_open},
  };
  return table;
}

// Runs one invocation posted by the bridge script.
void invoke(const Bridge& bridge, const std::string& message,
            std::function<void(std::string)> reply) {
  BridgeRequest request =
      read_bridge_request(bridge.app.context().resolved_acl, bridge.label, message);
  if (!request.invocation) {
    reply(bridge_reply(request.id, request.invocation.error()));
    return;
  }
  const BridgeInvocation& call = *request.invocation;
  auto command = commands().find(call.key);
  if (command == commands().end()) {
    reply(bridge_reply(request.id, error("command " + call.key + " not found")));
    return;
  }
  command->second(bridge, call.args, [id = request.id, reply](Result<nlohmann::json> result) {
    reply(bridge_reply(id, result));
  });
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
  const std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_message), bridge,
      [](gpointer data, GClosure*) {
        auto* b = static_cast<Bridge*>(data);
        if (b->view)
          g_object_remove_weak_pointer(G_OBJECT(b->view), reinterpret_cast<gpointer*>(&b->view));
        delete b;
      },
      GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_HANDLER,
                                                                         BRIDGE_WORLD);
}

}  // namespace velnor
