#include "base/guarded.h"

#include <cstdio>
#include <exception>

namespace velnor {

void run_thread_body(const char* name, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    // Programming errors included: the thread ends, the process does not.
    std::fprintf(stderr, "thread '%s' failed: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed: an unknown exception\n", name);
  }
}

}  // namespace velnor
