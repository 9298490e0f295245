/*
 * Tests how the shell matches the core's idle replies to the one pending question, and how
 * ask_core_idle numbers its questions and waits for the answers. A question is a
 * PendingIdleQuestion in the shell's locked idle_request slot, holding an id and a promise.
 * accept_idle_reply empties the slot and fulfils the promise only when the reply's id equals that
 * id, read as an unsigned integer; the answer is true only for a JSON true. The helpers pend and
 * pending stand in for the asking side so that replies can be tested without a core.
 */
#include "update/idle.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake/fake_platform.h"
#include "fake/idle_core.h"

namespace velnor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Puts question `id` in the slot as ask_core_idle would, and hands back its answer.
std::future<bool> pend(testing::FakeApp& f, uint64_t id) {
  // The future is taken before the promise moves into the slot, so the test keeps a way to see the
  // answer.
  std::promise<bool> reply;
  auto answer = reply.get_future();
  *f.shell().idle_request.lock() = PendingIdleQuestion{id, std::move(reply)};
  return answer;
}

bool pending(testing::FakeApp& f) {
  return f.shell().idle_request.lock()->has_value();
}

struct ReplyCase {
  const char* reply;
  bool taken;
  bool answer;
};

TEST(IdleReply, MatchesOnlyTheDigitsOfThePendingIdAndReadsIdleStrictly) {
  // Each case replies to question 0. An id given as a float, a string, -0, a missing id or 2^64
  // (beyond uint64) leaves the slot untouched; any matching reply is taken, but only "idle":true
  // answers true.
  const ReplyCase cases[] = {
      {R"({"type":"idle","id":0,"idle":true})", true, true},
      {R"({"type":"idle","id":0,"idle":false,"extra":[1]})", true, false},
      {R"({"type":"idle","id":0})", true, false},
      {R"({"type":"idle","id":0,"idle":null})", true, false},
      {R"({"type":"idle","id":0,"idle":1})", true, false},
      {R"({"type":"idle","id":0,"idle":"true"})", true, false},
      {R"({"type":"idle","id":0.0,"idle":true})", false, false},
      {R"({"type":"idle","id":"0","idle":true})", false, false},
      {R"({"type":"idle","id":-0,"idle":true})", false, false},
      {R"({"type":"idle","id":1,"idle":true})", false, false},
      {R"({"type":"idle","idle":true})", false, false},
      {R"({"type":"idle","id":18446744073709551616,"idle":true})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    testing::FakeApp f;
    auto answer = pend(f, 0);
    accept_idle_reply(f.app, json::parse(c.reply));
    // taken means the slot was emptied; a reply that is not taken leaves the question pending.
    EXPECT_EQ(pending(f), !c.taken);
    if (c.taken) {
      // wait_for(0s) checks whether the answer is ready without blocking the test.
      ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
      EXPECT_EQ(answer.get(), c.answer);
    } else {
      EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    }
  }
}

TEST(IdleReply, IsIgnoredWithoutAQuestionAndASecondCopyFindsNone) {
  testing::FakeApp f;
  const auto reply = json::parse(R"({"type":"idle","id":0,"idle":true})");
  // With no question pending, the reply is dropped rather than kept for a later question.
  accept_idle_reply(f.app, reply);  // nothing asked yet
  EXPECT_FALSE(pending(f));
  auto answer = pend(f, 0);
  accept_idle_reply(f.app, reply);
  // The first copy empties the slot, so the second copy finds nothing to answer.
  accept_idle_reply(f.app, reply);
  EXPECT_TRUE(answer.get());
  EXPECT_FALSE(pending(f));
}

TEST(IdleReply, AnAnswerLargerThanSignedRangeStillMatches) {
  testing::FakeApp f;
  // 18446744073709551615 is the largest uint64, above the largest int64, and it must still compare
  // equal.
  auto answer = pend(f, 18446744073709551615u);
  accept_idle_reply(f.app, json::parse(R"({"type":"idle","id":18446744073709551615,"idle":true})"));
  EXPECT_TRUE(answer.get());
}

TEST(AskCoreIdle, SendsNumberedQuestionsAndTakesTheAnswer) {
  testing::FakeApp f;
  f.attach_core();
  // The fake core answers each question by its id: here question 0 is busy and question 1 is idle.
  testing::IdleCore core(f, [](uint64_t id) { return std::optional<bool>(id == 1); });
  EXPECT_FALSE(ask_core_idle(f.app, 5s));
  EXPECT_TRUE(ask_core_idle(f.app, 5s));
  // Ids count up from 0, one newline-terminated JSON line per question.
  EXPECT_EQ(f.core_input(), "{\"call\":\"idle\",\"id\":0}\n{\"call\":\"idle\",\"id\":1}\n");
  EXPECT_FALSE(pending(f));
}

TEST(AskCoreIdle, UnansweredQuestionStaysPendingAndALateAnswerGoesNowhere) {
  testing::FakeApp f;
  f.attach_core();
  // A timed-out question is left in the slot, so an answer that arrives later still empties it.
  EXPECT_FALSE(ask_core_idle(f.app, 20ms));  // question 0 times out
  EXPECT_TRUE(pending(f));
  accept_idle_reply(f.app,
                    json::parse(R"({"type":"idle","id":0,"idle":true})"));  // late: taken, dropped
  EXPECT_FALSE(pending(f));

  // The late answer to question 1 arrives after question 2 was asked: ignored.
  EXPECT_FALSE(ask_core_idle(f.app, 20ms));
  // Waits until question 2 has been written, then answers question 1; that id does not match, so
  // question 2 stays pending after its own timeout.
  std::thread late([&] {
    while (f.core_input().find("\"id\":2") == std::string::npos) std::this_thread::sleep_for(1ms);
    accept_idle_reply(f.app, json::parse(R"({"type":"idle","id":1,"idle":true})"));
  });
  EXPECT_FALSE(ask_core_idle(f.app, 200ms));
  late.join();
  EXPECT_TRUE(pending(f));
}

TEST(AskCoreIdle, ALinkThatIsDownCountsAsNotIdle) {
  testing::FakeApp f;  // no core attached: the question is not written
  // The id is used up even when the question cannot be written: one question leaves next_idle_id
  // at 1.
  EXPECT_FALSE(ask_core_idle(f.app, 20ms));
  EXPECT_EQ(f.shell().next_idle_id.load(), 1u);
}

}  // namespace
}  // namespace velnor
