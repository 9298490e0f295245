#include "update/idle.h"

#include <future>

#include "shell/core_link.h"
#include "shell/shell_state.h"

namespace velnor {

bool ask_core_idle(const App& app, std::chrono::milliseconds reply_timeout) {
  Shell& shell = shell_state(app);
  std::promise<bool> reply;
  auto answer = reply.get_future();
  const uint64_t id = shell.next_idle_id.fetch_add(1);
  {
    // An earlier question still in the slot is dropped here, closing its channel.
    auto slot = shell.idle_request.lock();
    *slot = PendingIdleQuestion{id, std::move(reply)};
  }
  send_to_core(app, nlohmann::json{{"call", "idle"}, {"id", id}});
  if (answer.wait_for(reply_timeout) != std::future_status::ready) return false;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // the question was replaced before an answer came
  }
}

void accept_idle_reply(const App& app, const nlohmann::json& message) {
  auto slot = shell_state(app).idle_request.lock();
  if (!slot->has_value() || !message.is_object()) return;
  auto id = message.find("id");
  // Only digits count: 0.0, "0" and -0 do not name question 0.
  if (id == message.end() || !id->is_number_unsigned() || id->get<uint64_t>() != (*slot)->id)
    return;
  PendingIdleQuestion question = std::move(**slot);
  slot->reset();
  auto idle = message.find("idle");
  question.reply.set_value(idle != message.end() && idle->is_boolean() && idle->get<bool>());
}

}  // namespace velnor
