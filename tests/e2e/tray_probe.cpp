// The real tray of the platform layer in a minimal application: it builds the
// tray icon "velnor" with the shell's menu, prints every menu and icon event it
// receives and every change of tray hosts (with whether the icon still exists)
// as one JSON line, and obeys commands read from standard input:
// "retitle <text>", "remove", "build", "exists".
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "config/app_context.h"
#include "config/backend_data.h"
#include "linux/gtk_platform.h"

namespace {

using namespace velnor;
using nlohmann::json;

void say(const json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

const char* name(TrayIconEvent::Kind k) {
  const char* names[] = {"click", "double_click", "enter", "move", "leave"};
  return names[static_cast<int>(k)];
}
const char* name(TrayIconEvent::Button b) {
  const char* names[] = {"left", "right", "middle"};
  return names[static_cast<int>(b)];
}
const char* name(TrayIconEvent::State s) {
  return s == TrayIconEvent::State::pressed ? "pressed" : "released";
}

struct Probe {
  std::optional<Image> icon;
  MenuItemHandle meeting;

  void build(const App& app) {
    auto& p = app.platform();
    auto open = p.create_menu_item("open", "Open Velnor", true);
    auto meeting_item = p.create_menu_item("meeting", "Start meeting", true);
    auto quit = p.create_menu_item("quit", "Quit", true);
    auto separator = p.create_separator();
    auto menu = p.create_menu({*open, *meeting_item, *separator, *quit});
    meeting = *meeting_item;
    TraySpec spec;
    spec.id = "velnor";
    spec.tooltip = "Velnor";
    spec.menu = *menu;
    spec.menu_on_left_click = false;
    spec.icon = icon;
    spec.on_menu = [](const App&, const std::string& id) { say({{"menu", id}}); };
    spec.on_icon = [](const App&, const TrayIconEvent& e) {
      say({{"icon",
            {{"kind", name(e.kind)},
             {"button", name(e.button)},
             {"state", name(e.state)},
             {"id", e.tray_id}}}});
    };
    auto built = p.build_tray(spec);
    say(built ? json{{"built", true}} : json{{"built", false}, {"error", built.error().text}});
  }

  void command(const App& app, const std::string& line) {
    auto& p = app.platform();
    if (line.rfind("retitle ", 0) == 0) {
      auto r = p.set_menu_item_text(meeting, line.substr(8));
      say({{"retitled", bool(r)}});
    } else if (line == "remove") {
      p.remove_tray("velnor");
      say({{"removed", !p.tray_exists("velnor")}});
    } else if (line == "build") {
      build(app);
    } else if (line == "exists") {
      say({{"exists", p.tray_exists("velnor")}});
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  GtkPlatform platform(argc, argv);
  auto probe = std::make_shared<Probe>();
  std::string mode = argc > 1 ? argv[1] : "";
  // A 2x1 image: opaque red, then half-transparent blue.
  if (mode != "--no-icon") probe->icon = Image{{255, 0, 0, 255, 0, 0, 255, 128}, 2, 1};
  if (mode == "--bad-icon") probe->icon->width = 3;

  Builder builder;
  builder.setup([probe](const App& app) {
    probe->build(app);
    app.platform().on_tray_hosts_changed([app] {
      say({{"hosts_changed", app.platform().tray_exists("velnor")}});
    });
    std::thread([app, probe] {
      std::string line;
      while (std::getline(std::cin, line))
        app.platform().post([app, probe, line] { probe->command(app, line); });
      app.platform().request_exit(0);
    }).detach();
    return ok();
  });
  auto app = build_app(std::move(builder), platform, build_app_context({}));
  if (!app) {
    std::fprintf(stderr, "could not start: %s\n", app.error().text.c_str());
    return 101;
  }
  platform.run(*app);
}
