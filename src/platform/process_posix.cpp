#include "platform/gtk_platform.h"

namespace velnor {

Result<SpawnedProcess> GtkPlatform::spawn_piped(const std::string&,
                                                const std::vector<std::string>&) {
  return error("process start is not built yet");
}

Result<void> GtkPlatform::spawn_detached(const std::string&, const std::vector<std::string>&) {
  return error("process start is not built yet");
}

}  // namespace velnor
