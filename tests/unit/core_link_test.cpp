/*
 * Checks how calls to the core become one line of compact JSON and how send_to_core writes that
 * line to the core's input pipe. core_line is compared with exact strings. send_to_core runs
 * through a FakeApp whose pipe is attached, absent, broken, or replaced by a writer that takes
 * each line three bytes at a time. The shell state's core_input slot, reached through lock(), is
 * the shared state these tests replace or inspect directly.
 */
#include "shell/core_link.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "fake/fake_platform.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

using nlohmann::json;
using testing::FakeApp;

TEST(CoreLine, IsCompactSortedEscapedAndEndsWithOneNewline) {
  const std::vector<std::pair<json, std::string>> cases = {
      {quit_call(), R"({"call":"quit"})"},
      {toggle_meeting_call(), R"({"call":"toggle_meeting"})"},
      {{{"id", 0}, {"call", "idle"}}, R"({"call":"idle","id":0})"},
      {{{"id", UINT64_MAX}, {"call", "idle"}}, R"({"call":"idle","id":18446744073709551615})"},
      {{{"state",
         {{"state", "error"}, {"message", "one\ntwo\r\t\"q\" \\ \x01 é"}, {"current", "0.1.0"}}},
        {"call", "update"}},
       R"({"call":"update","state":{"current":"0.1.0","message":"one\ntwo\r\t\"q\" \\ \u0001 é","state":"error"}})"},
      {{{"state",
         {{"version", "0.2.0"}, {"state", "downloading"}, {"progress", 12}, {"current", "0.1.0"}}},
        {"call", "update"}},
       R"({"call":"update","state":{"current":"0.1.0","progress":12,"state":"downloading","version":"0.2.0"}})"},
      // Byte order of keys: upper case before "_" before lower case.
      {{{"a", 1}, {"_", 2}, {"B", 3}}, R"({"B":3,"_":2,"a":1})"},
      {{{"call", "update"}, {"state", {{"message", "bad \xFF byte"}}}},
       "{\"call\":\"update\",\"state\":{\"message\":\"bad \xEF\xBF\xBD byte\"}}"},
  };
  // The loop adds exactly one "\n" to each expectation, because that newline is what the
  // two-thread test below splits lines on.
  for (const auto& [call, expected] : cases) EXPECT_EQ(core_line(call), expected + "\n");
}

TEST(SendToCore, WritesTheLineToTheStoredPipe) {
  FakeApp f;
  f.attach_core();
  send_to_core(f.app, quit_call());
  send_to_core(f.app, toggle_meeting_call());
  EXPECT_EQ(f.core_input(), "{\"call\":\"quit\"}\n{\"call\":\"toggle_meeting\"}\n");
}

TEST(SendToCore, WithoutAPipeOrToABrokenOneNothingHappens) {
  FakeApp f;
  // Sent before any pipe exists, so it must not show up once attach_core runs.
  send_to_core(f.app, quit_call());  // never started: dropped, not kept for a later core
  f.attach_core();
  send_to_core(f.app, toggle_meeting_call());
  EXPECT_EQ(f.core_input(), "{\"call\":\"toggle_meeting\"}\n");
  // The cast holds only because attach_core installed a FakePipeWriter. The first * goes through
  // the lock guard and the second through the stored pointer.
  auto& writer = static_cast<testing::FakePipeWriter&>(**f.shell().core_input.lock());
  // A broken writer drops the line. Setting it back shows the stored pipe is kept after a failed
  // write, so later lines get through.
  writer.broken = true;
  send_to_core(f.app, quit_call());
  EXPECT_EQ(f.core_input(), "{\"call\":\"toggle_meeting\"}\n");
  writer.broken = false;
  send_to_core(f.app, toggle_meeting_call());
  EXPECT_EQ(f.core_input(), "{\"call\":\"toggle_meeting\"}\n{\"call\":\"toggle_meeting\"}\n");
}

// Writes each line a few bytes at a time, yielding in between, the way a
// pipe that is nearly full takes it.
class TricklingWriter : public PipeWriter {
 public:
  explicit TricklingWriter(std::string& sink) : sink_(sink) {}
  // The timeout is ignored here. The mutex guards only each three-byte append, so nothing in this
  // writer stops two callers' chunks from mixing.
  Result<void> write_all(std::string_view bytes, std::chrono::milliseconds) override {
    for (size_t i = 0; i < bytes.size(); i += 3) {
      {
        std::lock_guard lock(m_);
        sink_.append(bytes.substr(i, 3));
      }
      std::this_thread::yield();
    }
    return ok();
  }

 private:
  std::mutex m_;
  std::string& sink_;
};

TEST(SendToCore, LinesFromTwoThreadsNeverInterleave) {
  FakeApp f;
  std::string sink;
  *f.shell().core_input.lock() = std::make_unique<TricklingWriter>(sink);
  // With 300 lines per thread, each split into three-byte chunks with a yield after each, the
  // threads get many chances to interleave unless send_to_core keeps whole lines together.
  const int per_thread = 300;
  auto sender = [&](const std::string& who) {
    for (int i = 0; i < per_thread; ++i)
      send_to_core(f.app, {{"call", "update"}, {"state", {{"message", who + std::to_string(i)}}}});
  };
  std::thread a(sender, "first-sender-"), b(sender, "second-sender-");
  a.join();
  b.join();

  std::istringstream lines(sink);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // With exceptions off, bad JSON gives a discarded value, so a torn line fails the assert and
    // is printed. Re-serialising must also reproduce the line exactly, and the count must be
    // exactly 600.
    auto parsed = json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(core_line(parsed), line + "\n");
    ++count;
  }
  EXPECT_EQ(count, 2 * per_thread);
}

}  // namespace
}  // namespace velnor
