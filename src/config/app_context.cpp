/*
 * Builds the start-up AppContext in one pass: the fixed shell settings with the updater's
 * configuration, the given asset table, the window icon, the package description, the ACL
 * manifests and resolved grants, and the page API scripts. The update endpoint and its
 * scheme-and-host base are each computed on first use and kept in function-local statics.
 */
#include "config/app_context.h"

#include "base/guarded.h"
#include "config/api_scripts.h"
#include "config/window_icon.h"

#ifndef VELNOR_UPDATE_ENDPOINT
#define VELNOR_UPDATE_ENDPOINT "https://updates.velnor.app/latest.json"
#endif

namespace velnor {

const std::string& update_endpoint() {
  static const std::string endpoint = VELNOR_UPDATE_ENDPOINT;
  return endpoint;
}

const std::string& update_host_base() {
  static const std::string base = [] {
    const std::string& e = update_endpoint();
    auto scheme_end = e.find("://");
    auto path = e.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    // An endpoint with no slash after its host is its own base.
    return path == std::string::npos ? e : e.substr(0, path);
  }();
  return base;
}

namespace {

// The project's version, handed in by the build (test builds of other versions set their own).
constexpr const char* PACKAGE_VERSION = VELNOR_PACKAGE_VERSION;

ShellConfig shell_config() {
  ShellConfig c;
  c.product_name = "Velnor";
  c.version = PACKAGE_VERSION;
  c.identifier = APP_IDENTIFIER;
  c.security.csp = CONTENT_SECURITY_POLICY;
  c.global_api = true;
  c.frontend_dir = "ui";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.plugin_config = nlohmann::json::object();
  // The updater's configuration lists update_endpoint() as its one endpoint; plugin_config is an
  // object keyed by service name, so other services would sit beside this key.
  c.plugin_config["updater"] = {
      {"endpoints", nlohmann::json::array({update_endpoint()})},
      {"pubkey", ""},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
  return c;
}

}  // namespace

AppContext build_app_context(AssetTableDescriptor assets) {
  AppContext ctx;
  ctx.config = shell_config();
  ctx.assets = AssetTable(std::move(assets));
  ctx.default_window_icon = load_default_window_icon();
  // The build-time version string is parsed here; one that does not parse stops the program, since
  // no later input could change it.
  auto version = Version::parse(PACKAGE_VERSION);
  if (!version) programming_error("the built-in package version does not parse");
  ctx.package = PackageDescription{
      "Velnor", *version, "",
      "Velnor's desktop app: the window, the tray and the installer around its core", "velnor-app"};
  ctx.acl_manifests = build_acl_manifests();
  ctx.resolved_acl = build_resolved_acl();
  ctx.global_api_scripts = built_in_api_scripts();
  return ctx;
}

AppContext context_thread_main(AssetTableDescriptor assets) {
  return build_app_context(std::move(assets));
}

}  // namespace velnor
