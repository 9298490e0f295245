#include "base/rate_limit.h"

namespace velnor {

RateLimit::Clock::duration RateLimit::wait(Clock::time_point now) const {
  if (recent_.size() < count_) return Clock::duration::zero();
  // The oldest of the last `count_` events leaves the span at its end.
  const auto free_at = recent_.front() + period_;
  return free_at > now ? free_at - now : Clock::duration::zero();
}

void RateLimit::record(Clock::time_point at) {
  recent_.push_back(at);
  while (recent_.size() > count_) recent_.pop_front();
}

}  // namespace velnor
