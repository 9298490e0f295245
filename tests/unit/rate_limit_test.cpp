// Retries spaced out: at most so many in any span of time, the next one told
// how long to wait.
#include "base/rate_limit.h"

#include <gtest/gtest.h>

namespace velnor {
namespace {

using std::chrono::milliseconds;

TEST(RateLimit, LetsTheFirstOnesGoAtOnceThenSpacesTheRest) {
  RateLimit limit(3, milliseconds(1000));
  const auto t0 = RateLimit::Clock::now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(limit.wait(t0 + milliseconds(10 * i)), milliseconds(0)) << i;
    limit.record(t0 + milliseconds(10 * i));
  }
  // The fourth waits until the first leaves the span, and no longer.
  EXPECT_EQ(limit.wait(t0 + milliseconds(20)), milliseconds(980));
  EXPECT_EQ(limit.wait(t0 + milliseconds(999)), milliseconds(1));
  EXPECT_EQ(limit.wait(t0 + milliseconds(1000)), milliseconds(0));
  limit.record(t0 + milliseconds(1000));
  // Now the second is the oldest of the last three.
  EXPECT_EQ(limit.wait(t0 + milliseconds(1000)), milliseconds(10));
}

TEST(RateLimit, EventsSpreadOutNeverWait) {
  RateLimit limit(2, milliseconds(100));
  auto t = RateLimit::Clock::now();
  for (int i = 0; i < 10; ++i, t += milliseconds(60)) {
    EXPECT_EQ(limit.wait(t), milliseconds(0)) << i;
    limit.record(t);
  }
}

}  // namespace
}  // namespace velnor
