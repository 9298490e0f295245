/*
 * Dispatches bridge messages. `read_bridge_request` validates each message and checks it against
 * the grants. The command key is then looked up in a fixed table and run with an answer callback
 * that wraps the result in bridge_reply and sends it through the message's reply function.
 * Malformed, refused and unknown calls are answered at once without running anything.
 */
#include "config/page_bridge.h"

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "config/bridge_request.h"

namespace velnor {
namespace {

using Answer = std::function<void(Result<nlohmann::json>)>;
using Command = std::function<void(const BridgeMessage&, const nlohmann::json& args, Answer)>;

void dialog_open(const BridgeMessage& message, const nlohmann::json& args, Answer answer) {
  // The chosen value is always passed on as a successful result, and the dialog's callback decides
  // when the answer goes out.
  message.open_file_dialog(args, [answer](nlohmann::json chosen) { answer(chosen); });
}

// The commands this shell runs for pages, by command key. Whether a page may
// call one is decided by the grants alone.
const std::map<std::string, Command>& commands() {
  // The table is a function-local static, built once on first call and shared by every later
  // lookup.
  static const std::map<std::string, Command> table = {
      {"plugin:dialog|open", dialog_open},
  };
  return table;
}

}  // namespace

void handle_bridge_message(const App& app, BridgeMessage message) {
  BridgeRequest request =
      read_bridge_request(app.context().resolved_acl, message.label, message.text);
  if (!request.invocation) {
    message.reply(bridge_reply(request.id, request.invocation.error()));
    return;
  }
  const BridgeInvocation& call = *request.invocation;
  auto command = commands().find(call.key);
  // A command the grants allow but the table lacks is answered with a not-found error naming its
  // key.
  if (command == commands().end()) {
    message.reply(bridge_reply(request.id, error("command " + call.key + " not found")));
    return;
  }
  command->second(message, call.args,
                  [id = request.id, reply = message.reply](Result<nlohmann::json> result) {
                    reply(bridge_reply(id, result));
                  });
}

}  // namespace velnor
