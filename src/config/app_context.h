// The configuration built into the program and assembled once at start-up.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/version.h"
#include "config/acl.h"
#include "config/assets.h"

namespace velnor {

struct SecurityPolicy {
  std::string csp;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> declared_windows;  // none: the one window is opened by code
  SecurityPolicy security;
  bool global_api = false;
  bool freeze_prototype = false;
  bool private_api = false;
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugin_config;  // service name -> configuration; keys sorted
};

struct PackageDescription {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  ShellConfig config;
  PackageDescription package;
  std::optional<Image> default_window_icon;
  AclManifests acl_manifests;
  ResolvedAcl resolved_acl;
  std::map<std::string, nlohmann::json> command_scopes;  // empty
  AssetTable assets;
  std::vector<std::string> global_api_scripts;
};

// Values fixed when the program is built.
inline constexpr const char* APP_IDENTIFIER = VELNOR_APP_IDENTIFIER;
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; object-src 'none'; base-uri 'none'";
const std::string& update_endpoint();   // https, path /latest.json
const std::string& update_host_base();  // scheme and host of update_endpoint()

AppContext build_app_context(AssetTableDescriptor assets);

// Body of the context thread: returns build_app_context of its input.
AppContext context_thread_main(AssetTableDescriptor assets);

}  // namespace velnor
