// The dialog service's open command: a file chooser on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velnor {

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilterSpec> filters;
  bool multiple = false;
  bool directory = false;
};

// The command's arguments, {"options": {...}}; members of an unexpected type
// take their defaults.
OpenDialogOptions open_dialog_options(const nlohmann::json& args);

// Shows the chooser over `parent` without blocking and calls `done` once with
// the chosen path, the chosen paths (multiple) or null (cancelled, closed).
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(nlohmann::json)> done);

}  // namespace velnor
