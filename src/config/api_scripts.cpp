/*
 * Supplies the page scripts compiled into the executable. `source` looks a script up in the
 * generated table. `built_in_api_scripts` splices the shell's own command groups, read from the
 * command catalogue, into the core script and lists that script first. The bridge script is
 * returned as built.
 */
#include "config/api_scripts.h"

#include "base/embedded.h"
#include "base/guarded.h"
#include "config/acl.h"

namespace velnor {
namespace {

std::string source(const char* name) {
  const EmbeddedFile* file = generated::SOURCE_FILES.find(name);
  // A script missing from the table is a build error, not a runtime condition, so it stops the
  // program instead of yielding empty text.
  if (!file) programming_error(std::string("script not built in: ") + name);
  return std::string(file->text());
}

// The shell's own groups ("core:*" manifests) by service name.
nlohmann::json core_command_groups() {
  nlohmann::json groups = nlohmann::json::object();
  for (const auto& [key, group] : command_catalogue().items())
    if (key.starts_with("core:")) groups[key.substr(5)] = group.at("commands");
  return groups;
}

}  // namespace

std::vector<std::string> built_in_api_scripts() {
  std::string core = source("api/core.js");
  const std::string placeholder = "/*COMMAND_GROUPS*/ {}";
  const size_t at = core.find(placeholder);
  if (at == std::string::npos) programming_error("the core API script has no place for its groups");
  // The whole marker, its empty object included, is replaced by the groups' JSON text, so the
  // script receives them as a literal object.
  core.replace(at, placeholder.size(), core_command_groups().dump());
  return {core, source("api/autostart.js"), source("api/dialog.js"), source("api/updater.js")};
}

std::string bridge_script() {
  return source("api/bridge.js");
}

}  // namespace velnor
