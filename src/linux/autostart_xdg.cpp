#include "linux/autostart_xdg.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/placed_file.h"
#include "linux/gtk_platform.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// Desktop entries are a few hundred bytes.
constexpr size_t MAX_ENTRY_BYTES = 64 * 1024;

// A directory from the environment; the base-directory rules ignore
// relative ones.
std::optional<fs::path> absolute(std::string_view dir) {
  if (dir.empty() || dir.front() != '/') return std::nullopt;
  return fs::path(dir);
}

fs::path machine_dir() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view rest = dirs ? dirs : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    if (auto dir = absolute(rest.substr(0, colon))) return *dir / "autostart";
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return fs::path("/etc/xdg") / "autostart";
}

fs::path user_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (auto dir = absolute(config ? config : "")) return *dir / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : g_get_home_dir()) / ".config" / "autostart";
}

// A string value as desktop entries escape it.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One argument of an Exec line: quoted when it holds a reserved character
// (always for the program, whose path is not ours to choose), with the
// characters that stay special inside quotes escaped, and "%" doubled so no
// part of a path reads as a field code.
std::string exec_argument(std::string_view arg, bool always_quote) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = always_quote || arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string out = quote ? "\"" : "";
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

bool missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

bool lacks_rights(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

std::string failure(const char* what, const fs::path& path, const std::string& reason) {
  return std::string("cannot ") + what + " " + path.string() + ": " + reason;
}

Result<void> write_entry(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return error(failure("write", path, ec.message()));
  GError* err = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &err)) {
    std::string reason = err->message;
    g_error_free(err);
    return error(failure("write", path, reason));
  }
  return ok();
}

// Removed or never there: true. Refused: the error code.
std::error_code remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return missing(ec) ? std::error_code() : ec;
}

std::optional<bool> key_flag(GKeyFile* file, const char* key) {
  GError* err = nullptr;
  gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &err);
  if (err) {
    g_error_free(err);
    return std::nullopt;
  }
  return value != FALSE;
}

// Whether the entry at `path` would start the program; none when there is none.
Result<std::optional<bool>> entry_state(const fs::path& path) {
  // Anything may stand there; the key-file loader would open a FIFO and wait.
  auto text = read_placed_file(path, MAX_ENTRY_BYTES);
  if (!text) return error(failure("read", path, text.error().text));
  if (!*text) return std::optional<bool>();
  GKeyFile* file = g_key_file_new();
  GError* err = nullptr;
  bool loaded =
      g_key_file_load_from_data(file, (*text)->data(), (*text)->size(), G_KEY_FILE_NONE, &err);
  std::optional<bool> on;
  if (loaded) {
    // Switched off as the autostart rules and the GNOME session have it.
    on = !key_flag(file, "Hidden").value_or(false) &&
         key_flag(file, "X-GNOME-Autostart-enabled").value_or(true);
  }
  g_key_file_free(file);
  if (!loaded) {
    std::string reason = err->message;
    g_error_free(err);
    return error(failure("read", path, reason));
  }
  return on;
}

class XdgAutostart final : public AutostartManager {
 public:
  XdgAutostart(AutostartConfig config, Result<fs::path> executable)
      : config_(std::move(config)), executable_(std::move(executable)) {}

  Result<void> enable() override {
    if (!executable_)
      return error("the program's own path is unknown: " + executable_.error().text);
    auto machine = machine_dir() / file_name();
    auto user = user_dir() / file_name();
    auto text = entry_text(false);
    if (auto written = write_entry(machine, text)) {
      // An entry of the same name in the user's directory hides the
      // machine-wide one, also one that switches it off.
      if (auto ec = remove_entry(user)) return error(failure("remove", user, ec.message()));
      return ok();
    } else if (auto own = write_entry(user, text); !own) {
      return error(written.error().text + "; " + own.error().text);
    }
    return ok();
  }

  Result<void> disable() override {
    auto user = user_dir() / file_name();
    if (auto ec = remove_entry(user)) return error(failure("remove", user, ec.message()));
    auto machine = machine_dir() / file_name();
    auto ec = remove_entry(machine);
    if (!ec) return ok();
    if (!lacks_rights(ec)) return error(failure("remove", machine, ec.message()));
    // A machine-wide entry we may not remove would still start the program
    // at log-on; the user's own entry switches it off.
    if (auto state = entry_state(machine); state && !state->value_or(false)) return ok();
    return write_entry(user, entry_text(true));
  }

  Result<bool> is_enabled() override {
    for (const auto& path : {user_dir() / file_name(), machine_dir() / file_name()}) {
      auto state = entry_state(path);
      if (!state) return state.error();
      if (*state) return **state;
    }
    return false;
  }

 private:
  std::string file_name() const { return config_.app_name + ".desktop"; }

  std::string entry_text(bool switched_off) const {
    std::string exec = exec_argument(executable_->string(), true);
    for (const auto& arg : config_.args) exec += " " + exec_argument(arg, false);
    std::string text =
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + escape_value(config_.app_name) +
        "\nExec=" + escape_value(exec) + "\nTerminal=false\n";
    text += switched_off ? "Hidden=true\n" : "X-GNOME-Autostart-enabled=true\n";
    return text;
  }

  AutostartConfig config_;
  Result<fs::path> executable_;
};

}  // namespace

std::shared_ptr<AutostartManager> xdg_autostart(AutostartConfig config,
                                                Result<std::filesystem::path> executable) {
  return std::make_shared<XdgAutostart>(std::move(config), std::move(executable));
}

Service autostart_service(AutostartConfig config) {
  return Service{
      "autostart", [config = std::move(config)](const App& app) {
        app.manage<AutostartManager>(xdg_autostart(config, app.platform().executable_path()));
        return ok();
      }};
}

}  // namespace velnor
