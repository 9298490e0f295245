// Threads with a chosen stack size and name, for the one thread that needs them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace velnor {

// Runs body on a new thread with the given stack size and name and waits for it.
Result<void> run_joined_thread(const std::string& name, size_t stack_size,
                               std::function<void()> body);

}  // namespace velnor
