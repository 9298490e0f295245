// Which shell commands the window's pages may call, and from where.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velnor {

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct AclManifest {
  PermissionSet default_set;
  std::map<std::string, CommandPermission> permissions;
};

using AclManifests = std::map<std::string, AclManifest>;

struct CommandGrant {
  bool local = true;           // content the shell serves itself
  std::string remote_pattern;  // source text when not local
  std::vector<std::string> window_labels;
  std::vector<std::string> webview_labels;
};

struct ResolvedAcl {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

}  // namespace velnor

namespace velnor {
AclManifests build_acl_manifests();
ResolvedAcl build_resolved_acl();
}  // namespace velnor
