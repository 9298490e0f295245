// What every libFuzzer target links besides its own body.
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"

namespace velnor::fuzz {

void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
  std::abort();
}

bool register_target(const char*, Body) {
  return true;
}

}  // namespace velnor::fuzz
