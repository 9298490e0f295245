// The real single-instance service in a minimal application: the first start
// prints every hand-over it receives, as one JSON line.
#include <cstdio>

#include "config/app_context.h"
#include "config/backend_data.h"
#include "linux/gtk_platform.h"
#include "shell/shell_state.h"

int main(int argc, char** argv) {
  using namespace velnor;
  GtkPlatform platform(argc, argv);
  Builder builder;
  builder.service(
      single_instance_service([](const App&, std::vector<std::string> args, std::string cwd) {
        std::printf("%s\n", nlohmann::json{{"args", args}, {"cwd", cwd}}.dump().c_str());
        std::fflush(stdout);
      }));
  builder.manage(std::make_shared<Shell>());
  auto app = build_app(std::move(builder), platform, build_app_context({}));
  if (!app) {
    std::fprintf(stderr, "could not start: %s\n", app.error().text.c_str());
    return 101;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  platform.run(*app);
}
