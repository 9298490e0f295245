#include "linux/web_engine.h"

#include <dlfcn.h>
#include <glib.h>

#include <filesystem>

namespace velnor {
namespace {

Result<const WebEngine*> load_web_engine() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return error("the web engine cannot be found: unknown path");
  const auto path = exe.parent_path() / WEB_ENGINE_MODULE;
  // Kept for the life of the process: its views and engine threads use it.
  // Lazy binding for what the module brings in, as for a program at its start:
  // WebKit itself binds all at once (it is built so), its many libraries need not.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) return error(dlerror());
  auto entry = reinterpret_cast<WebEngineEntry>(dlsym(module, WEB_ENGINE_ENTRY));
  if (!entry) return error(dlerror());
  return entry();
}

}  // namespace

Result<const WebEngine*> web_engine() {
  static const Result<const WebEngine*> engine = load_web_engine();
  return engine;
}

void keep_inspector_servers_off() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

}  // namespace velnor
