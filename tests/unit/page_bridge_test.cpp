// The pages' command bridge as the backend reaches it: through the data the
// application hands down, with the grants and the dispatch above the backend.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"

namespace velnor {
namespace {

using nlohmann::json;

// Collects what the backend sends back for one message: each reply string in arrival order, and
// the arguments of each file-dialog request.
struct Sent {
  std::vector<std::string> answers;
  std::vector<json> dialog_args;
};

// Wraps the request the way the page's bridge text arrives: the request is dumped to a string
// under "request", and the whole envelope is dumped again into message.text. An empty `chosen`
// means the dialog never calls `done`, which is how a chooser that is still open looks.
void send(const App& app, const std::string& label, const json& url, const json& request,
          Sent& sent, std::optional<json> chosen) {
  BridgeMessage message;
  message.label = label;
  message.text = json{{"url", url}, {"request", request.dump()}}.dump();
  // The reply captures `sent` by reference, so `sent` must outlive any answer that comes later.
  message.reply = [&sent](const std::string& answer) { sent.answers.push_back(answer); };
  message.open_file_dialog = [&sent, chosen](const json& args, std::function<void(json)> done) {
    sent.dialog_args.push_back(args);
    if (chosen) done(*chosen);
  };
  const auto& handler = app.backend().pages.on_bridge_message;
  // An ASSERT in a void helper returns from send only; the calling test runs on.
  ASSERT_TRUE(handler);
  handler(app, std::move(message));
}

const json OPEN = {{"id", 7}, {"cmd", "plugin:dialog|open"}, {"args", {{"options", {}}}}};

TEST(PageBridge, AGrantedCommandRunsAndItsResultIsTheOneAnswer) {
  testing::FakeApp f;
  Sent sent;
  send(f.app, "main", "http://127.0.0.1:5173/", OPEN, sent, json("/home/u/a.txt"));
  ASSERT_EQ(sent.dialog_args.size(), 1u);
  EXPECT_EQ(sent.dialog_args[0], OPEN["args"]);
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_EQ(json::parse(sent.answers[0]),
            (json{{"id", 7}, {"ok", true}, {"value", "/home/u/a.txt"}}));

  // A chooser that is still open has not answered yet.
  Sent pending;
  send(f.app, "main", "http://127.0.0.1:5173/", OPEN, pending, std::nullopt);
  EXPECT_EQ(pending.dialog_args.size(), 1u);
  EXPECT_TRUE(pending.answers.empty());
}

TEST(PageBridge, ARefusedOrBrokenRequestIsAnsweredWithoutRunningAnything) {
  testing::FakeApp f;
  struct Case {
    const char* label;
    json url;
    json request;
    json id;
    const char* error;
  };
  // Each case is refused differently: the "settings" label lacks the grant, example.com is an
  // origin outside the granted one, and a null url makes the invocation unreadable. Each still
  // gets exactly one answer carrying id 7.
  const Case cases[] = {
      {"settings", "http://127.0.0.1:5173/", OPEN, 7,
       "Command plugin:dialog|open not allowed by ACL"},
      {"main", "https://example.com/", OPEN, 7, "Command plugin:dialog|open not allowed by ACL"},
      {"main", nullptr, OPEN, 7, "invalid invocation"},
  };
  for (const auto& c : cases) {
    Sent sent;
    // A chosen path is supplied so any dialog that did run would answer; the empty dialog_args
    // shows that none ran.
    send(f.app, c.label, c.url, c.request, sent, json("/never"));
    EXPECT_TRUE(sent.dialog_args.empty()) << c.error;
    ASSERT_EQ(sent.answers.size(), 1u);
    EXPECT_EQ(json::parse(sent.answers[0]),
              (json{{"id", c.id}, {"ok", false}, {"error", c.error}}));
  }
}

}  // namespace
}  // namespace velnor
