// The real autostart service on its own: `autostart_probe PROGRAM OPERATION`
// runs enable, disable or is_enabled for an entry that starts PROGRAM with
// --hidden, and prints the outcome as one JSON line.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "linux/autostart_xdg.h"

int main(int argc, char** argv) {
  using namespace velnor;
  if (argc != 3) return 2;
  auto manager =
      xdg_autostart(AutostartConfig{"Velnor", {"--hidden"}}, std::filesystem::path(argv[1]));
  std::string op = argv[2];
  nlohmann::json out;
  if (op == "is_enabled") {
    auto r = manager->is_enabled();
    out = r ? nlohmann::json{{"enabled", *r}} : nlohmann::json{{"error", r.error().text}};
  } else {
    auto r = op == "enable" ? manager->enable() : manager->disable();
    out = r ? nlohmann::json{{"ok", true}} : nlohmann::json{{"error", r.error().text}};
  }
  std::printf("%s\n", out.dump().c_str());
}
