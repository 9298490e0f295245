/*
 * Reads bridge messages and formats their replies. Parsing runs with exceptions off, so malformed
 * JSON yields a discarded value that fails every is_object check and ends as "invalid invocation"
 * instead of throwing.
 */
#include "config/bridge_request.h"

#include "config/assets.h"

namespace velnor {

BridgeRequest read_bridge_request(const ResolvedAcl& acl, const std::string& label,
                                  std::string_view message) {
  const auto envelope = nlohmann::json::parse(message, nullptr, false);
  const auto request =
      envelope.is_object() && envelope.value("request", nlohmann::json()).is_string()
          ? nlohmann::json::parse(envelope["request"].get<std::string>(), nullptr, false)
          : nlohmann::json();
  // The id is taken before any validation, so even a rejected request is answered under its own id
  // when it names one.
  nlohmann::json id =
      request.is_object() ? request.value("id", nlohmann::json()) : nlohmann::json();
  if (!request.is_object() || !request.value("cmd", nlohmann::json()).is_string() ||
      !envelope.value("url", nlohmann::json()).is_string())
    return {std::move(id), error("invalid invocation")};
  const std::string url = envelope["url"], key = request["cmd"];
  // The grants are checked against the posting frame's address, whether that address is an
  // embedded asset URL, and the window label.
  if (auto allowed = check_command(acl, key, url, is_asset_url(url), label); !allowed)
    return {std::move(id), allowed.error()};
  return {std::move(id), BridgeInvocation{key, request.value("args", nlohmann::json::object())}};
}

std::string bridge_reply(const nlohmann::json& id, const Result<nlohmann::json>& result) {
  nlohmann::json reply = {{"id", id}, {"ok", result.has_value()}};
  if (result)
    reply["value"] = *result;
  else
    reply["error"] = result.error().text;
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing, so any result
  // can be turned into a reply.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velnor
