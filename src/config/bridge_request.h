// The command bridge's messages, apart from the web view: a posted invocation
// is read and judged by the grants before anything runs, and every answer is
// one JSON text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/acl.h"

namespace velnor {

struct BridgeInvocation {
  std::string key;      // command key, such as "plugin:dialog|open"
  nlohmann::json args;  // {} when the request has none
};

struct BridgeRequest {
  nlohmann::json id;  // echoed in the reply; null when the request names none
  // "invalid invocation", the grants' refusal, or the command to run.
  Result<BridgeInvocation> invocation;
};

// Reads one message of the bridge script, {"url": the posting frame's address,
// "request": "{\"id\":..,\"cmd\":..,\"args\":..}"}, and checks its command
// against `acl` for that address and the window `label`.
BridgeRequest read_bridge_request(const ResolvedAcl& acl, const std::string& label,
                                  std::string_view message);

// The answer to request `id`: {"id","ok","value"} or {"id","ok","error"}.
std::string bridge_reply(const nlohmann::json& id, const Result<nlohmann::json>& result);

}  // namespace velnor
