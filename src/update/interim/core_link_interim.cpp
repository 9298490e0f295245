// Stand-in for the core link's sender until the shell's own lands; built only
// while src/main/core_link.cpp does not exist.
#include "main/shell_state.h"
#include "update/core_link_call.h"

namespace velnor {

void send_to_core(const App& app, const nlohmann::json& message) {
  auto input = shell_state(app).core_input.lock();
  if (!*input) return;
  (void)(*input)->write_all(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                            "\n");
}

}  // namespace velnor
