/*
 * Tests read_bridge_request and bridge_reply. read_bridge_request parses a message from a window's
 * page, reads its id, and checks the command against the resolved ACL for that window label and
 * page URL before anything runs. bridge_reply builds the JSON answer. The message is an envelope
 * whose "request" holds the invocation as JSON text. A refused request keeps whatever id could be
 * read, so the reply can still carry it.
 */
#include "config/bridge_request.h"

#include <gtest/gtest.h>

namespace velnor {
namespace {

// A null url leaves the key out. An object request is dumped to text, while a string is placed as
// is, so malformed request text can be tested.
std::string envelope(const nlohmann::json& url, const nlohmann::json& request) {
  nlohmann::json e = nlohmann::json::object();
  if (!url.is_null()) e["url"] = url;
  e["request"] = request.is_string() ? request : nlohmann::json(request.dump());
  return e.dump();
}

struct RequestCase {
  const char* name;
  std::string message;
  const char* label;
  nlohmann::json id;
  const char* error;  // none: admitted
};

// Failure output names only the case, not the whole message.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class BridgeRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(BridgeRequestTest, IsReadAndJudgedBeforeAnythingRuns) {
  // Static, so the ACL is resolved once for all parameterised cases.
  static const ResolvedAcl acl = build_resolved_acl();
  const auto& c = GetParam();
  const BridgeRequest request = read_bridge_request(acl, c.label, c.message);
  // The id is read before any check, so it is compared even for refused requests. It stays null
  // only when the request text cannot be read as an object.
  EXPECT_EQ(request.id, c.id);
  if (c.error) {
    ASSERT_FALSE(request.invocation);
    EXPECT_EQ(request.invocation.error().text, c.error);
  } else {
    ASSERT_TRUE(request.invocation) << request.invocation.error().text;
    EXPECT_EQ(request.invocation->key, "plugin:dialog|open");
  }
}

const nlohmann::json OPEN = {{"id", 7}, {"cmd", "plugin:dialog|open"}};
// For window "main", the ACL admits plugin:dialog|open from this loopback origin and from the
// shell's own scheme. The same command from another window or host is refused, and so is the save
// command.
const char* const LOOPBACK = "http://127.0.0.1:5173/settings";

INSTANTIATE_TEST_SUITE_P(
    Messages, BridgeRequestTest,
    ::testing::Values(
        RequestCase{"loopback_page", envelope(LOOPBACK, OPEN), "main", 7, nullptr},
        RequestCase{"own_page", envelope("velnor://localhost/index.html", OPEN), "main", 7,
                    nullptr},
        RequestCase{"other_window", envelope(LOOPBACK, OPEN), "settings", 7,
                    "Command plugin:dialog|open not allowed by ACL"},
        RequestCase{"other_host", envelope("http://localhost:5173/", OPEN), "main", 7,
                    "Command plugin:dialog|open not allowed by ACL"},
        RequestCase{"other_command",
                    envelope(LOOPBACK, {{"id", "a"}, {"cmd", "plugin:dialog|save"}}), "main", "a",
                    "Command plugin:dialog|save not allowed by ACL"},
        RequestCase{"not_json", "{\"url\":", "main", nullptr, "invalid invocation"},
        RequestCase{"request_not_text", R"({"url":"http://127.0.0.1:1/","request":{"id":1}})",
                    "main", nullptr, "invalid invocation"},
        RequestCase{"request_not_an_object", envelope(LOOPBACK, "[1]"), "main", nullptr,
                    "invalid invocation"},
        RequestCase{"no_command", envelope(LOOPBACK, {{"id", 3}}), "main", 3, "invalid invocation"},
        RequestCase{"command_not_text", envelope(LOOPBACK, {{"id", 3}, {"cmd", 1}}), "main", 3,
                    "invalid invocation"},
        RequestCase{"no_address", envelope(nullptr, OPEN), "main", 7, "invalid invocation"},
        RequestCase{"address_not_text", envelope(5, OPEN), "main", 7, "invalid invocation"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeRequest, ArgumentsDefaultToAnEmptyObject) {
  const ResolvedAcl acl = build_resolved_acl();
  auto request = read_bridge_request(acl, "main", envelope(LOOPBACK, OPEN));
  ASSERT_TRUE(request.invocation);
  // With no "args" key the invocation gets an empty object, not null.
  EXPECT_EQ(request.invocation->args, nlohmann::json::object());
  nlohmann::json with_args = OPEN;
  with_args["args"] = {{"options", {{"multiple", true}}}};
  request = read_bridge_request(acl, "main", envelope(LOOPBACK, with_args));
  ASSERT_TRUE(request.invocation);
  EXPECT_EQ(request.invocation->args, with_args["args"]);
}

TEST(BridgeRequest, RepliesCarryTheIdAndTheOutcome) {
  EXPECT_EQ(bridge_reply(7, nlohmann::json("/tmp/a")), R"({"id":7,"ok":true,"value":"/tmp/a"})");
  // Keys come out in sorted order, as nlohmann::json objects keep them by default. "value" is left
  // out on failure, and a null id is kept.
  EXPECT_EQ(bridge_reply(nullptr, error("invalid invocation")),
            R"({"error":"invalid invocation","id":null,"ok":false})");
}

}  // namespace
}  // namespace velnor
