// Which shell commands the window's pages may call, and from where: the
// catalogue of every permission, the grants resolved from it, and the check.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/url_pattern.h"
#include "base/wildcard.h"

namespace velnor {

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow;  // exactly one command in one of the two
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct AclManifest {
  PermissionSet default_set;
  std::map<std::string, CommandPermission> permissions;  // by identifier
};

// One manifest per command group, by manifest key ("core:window", "dialog", ...).
using AclManifests = std::map<std::string, AclManifest>;

struct RemotePagePattern {
  UrlPattern pattern;
  std::string source;
};

struct LocalContent {};  // pages the shell serves itself from its embedded assets

struct CommandGrant {
  std::variant<LocalContent, RemotePagePattern> context;
  std::vector<Wildcard> window_labels;
  std::vector<Wildcard> webview_labels;
  std::optional<std::string> scope;
};

struct ResolvedAcl {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // by command key
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::string, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json> global_scopes;
};

inline constexpr const char* REMOTE_PAGE_PATTERN = "http://127.0.0.1:*/*";
inline constexpr const char* MAIN_WINDOW_LABEL_PATTERN = "main";

// The command catalogue: manifest key -> {"commands", "default", optional
// "aliases" (permission name -> command)}, as built into the program.
const nlohmann::json& command_catalogue();

// "plugin:" + service + "|" + command; the service of a "core:" group is the
// group's name without that prefix.
std::string command_key(const std::string& manifest_key, const std::string& command);

AclManifests build_acl_manifests();
ResolvedAcl build_resolved_acl();

// Whether a page may invoke `key`: `page_url` is the address of the frame that
// made the call, `served_locally` whether the shell served that page itself,
// `window_label` the label of its window (whose one web view has the same label).
// A refusal is "Command <key> not allowed by ACL".
Result<void> check_command(const ResolvedAcl& acl, const std::string& key,
                           const std::string& page_url, bool served_locally,
                           const std::string& window_label);

}  // namespace velnor
