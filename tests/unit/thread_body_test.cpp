/*
 * Checks that an exception escaping a thread body, whether run through run_thread_body or a
 * WatchedThread, ends only that thread and writes exactly one stderr line naming it.
 */
#include <gtest/gtest.h>

#include <ios>
#include <thread>

#include "base/guarded.h"
#include "base/watched_thread.h"

namespace velnor {
namespace {

using namespace std::chrono_literals;

TEST(ThreadBody, WhateverABodyThrowsEndsItsThreadWithOneLineAndNotTheProcess) {
  struct Case {
    std::function<void()> body;
    const char* line;
  };
  // The expected lines show the format. A std::exception gives its what() text, which for the ios
  // failure ends in ': iostream error' after the text it was built with, and a thrown
  // non-exception gets a fixed phrase.
  const Case cases[] = {
      {[] { programming_error("a lock was left behind"); },
       "thread 'core-messages' failed: a lock was left behind\n"},
      {[] { throw std::ios_base::failure("basic_filebuf::underflow error reading the file"); },
       "thread 'core-messages' failed: basic_filebuf::underflow error reading the file: iostream "
       "error\n"},
      {[] { throw 7; }, "thread 'core-messages' failed: an unknown exception\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    std::thread([&] { run_thread_body("core-messages", c.body); }).join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST(ThreadBody, AWatchedThreadThatThrowsEndsAndSaysSo) {
  ::testing::internal::CaptureStderr();
  auto t = WatchedThread::start([] { throw std::runtime_error("no more memory maps"); }, "stderr");
  // Polls for up to 20 s, so a thread that never ends fails the test instead of hanging it.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!t.ended() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(t.ended());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "thread 'stderr' failed: no more memory maps\n");
}

}  // namespace
}  // namespace velnor
