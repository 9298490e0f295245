/*
 * Builds the permission catalogue from the built-in commands.json and a fixed set of grants, and
 * checks page calls against those grants. build_acl_manifests turns each catalogue group into
 * allow- and deny- permissions; build_resolved_acl grants only "plugin:dialog|open", to the main
 * window, for locally served pages and pages under REMOTE_PAGE_PATTERN; check_command looks the
 * command key up in the denied and allowed maps.
 */
#include "config/acl.h"

#include <algorithm>

#include "base/embedded.h"
#include "base/guarded.h"

namespace velnor {
namespace {

// "open_file" becomes "open-file".
std::string permission_name(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

CommandPermission permission(const std::string& identifier, const std::string& command,
                             bool allow) {
  CommandPermission p{identifier, {}, {}};
  (allow ? p.allow : p.deny).push_back(command);
  return p;
}

Wildcard label_glob(const char* text) {
  auto glob = parse_label_glob(text);
  if (!glob) programming_error(std::string("the window label pattern does not parse: ") + text);
  return *glob;
}

bool grant_matches(const CommandGrant& grant, const std::string& page_url, bool served_locally,
                   const std::string& window_label) {
  // A LocalContent grant depends only on served_locally and never looks at the URL; a
  // RemotePagePattern grant depends only on the URL.
  const bool page = std::visit(
      [&](const auto& context) {
        if constexpr (std::is_same_v<std::decay_t<decltype(context)>, LocalContent>)
          return served_locally;
        else
          return context.pattern.matches(page_url);
      },
      grant.context);
  auto label = [&](const Wildcard& w) { return w.matches(window_label); };
  // The page must match, and so must at least one window or web-view label glob; a grant with both
  // label lists empty never matches.
  return page && (std::any_of(grant.window_labels.begin(), grant.window_labels.end(), label) ||
                  std::any_of(grant.webview_labels.begin(), grant.webview_labels.end(), label));
}

bool any_grant(const std::map<std::string, std::vector<CommandGrant>>& grants,
               const std::string& key, const std::string& page_url, bool served_locally,
               const std::string& window_label) {
  auto it = grants.find(key);
  // A key with no grants at all matches nothing.
  return it != grants.end() &&
         std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& g) {
           return grant_matches(g, page_url, served_locally, window_label);
         });
}

}  // namespace

const nlohmann::json& command_catalogue() {
  // Parsed once, on the first call; the initialization of a function-local static is thread-safe,
  // and malformed JSON makes nlohmann::json::parse throw.
  static const nlohmann::json catalogue = [] {
    const EmbeddedFile* file = generated::SOURCE_FILES.find("commands.json");
    if (!file) programming_error("the command catalogue is not built in");
    return nlohmann::json::parse(file->text());
  }();
  return catalogue;
}

std::string command_key(const std::string& manifest_key, const std::string& command) {
  // "core:window" with "close" gives "plugin:window|close"; "dialog" with "open" gives
  // "plugin:dialog|open".
  const std::string service =
      manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
  return "plugin:" + service + "|" + command;
}

AclManifests build_acl_manifests() {
  AclManifests manifests;
  for (const auto& [key, group] : command_catalogue().items()) {
    AclManifest m;
    // at() throws when a group lacks "default" or "commands".
    m.default_set = {"default", "", group.at("default").get<std::vector<std::string>>()};
    auto add = [&](const std::string& name, const std::string& command) {
      // Each name gets both an allow- and a deny- permission. emplace keeps an existing entry, so
      // an alias named like a command leaves that command's permission in place.
      for (bool allow : {true, false}) {
        const std::string id = (allow ? "allow-" : "deny-") + permission_name(name);
        m.permissions.emplace(id, permission(id, command, allow));
      }
    };
    for (const std::string command : group.at("commands")) add(command, command);
    // An alias gives the permission its own name but points it at the aliased command.
    if (group.contains("aliases"))
      for (const auto& [name, command] : group["aliases"].items())
        add(name, command.get<std::string>());
    manifests.emplace(key, std::move(m));
  }
  return manifests;
}

ResolvedAcl build_resolved_acl() {
  auto remote = UrlPattern::compile(REMOTE_PAGE_PATTERN);
  if (!remote) programming_error("the remote page pattern does not compile");
  ResolvedAcl acl;
  // Only the allowed map is filled; denied and both scope maps stay empty.
  acl.allowed["plugin:dialog|open"] = {
      CommandGrant{LocalContent{}, {label_glob(MAIN_WINDOW_LABEL_PATTERN)}, {}, std::nullopt},
      CommandGrant{RemotePagePattern{*remote, REMOTE_PAGE_PATTERN},
                   {label_glob(MAIN_WINDOW_LABEL_PATTERN)},
                   {},
                   std::nullopt},
  };
  return acl;
}

Result<void> check_command(const ResolvedAcl& acl, const std::string& key,
                           const std::string& page_url, bool served_locally,
                           const std::string& window_label) {
  // A matching deny grant refuses even when an allow grant also matches, and a key with no
  // matching allow grant is refused.
  if (any_grant(acl.denied, key, page_url, served_locally, window_label) ||
      !any_grant(acl.allowed, key, page_url, served_locally, window_label))
    return error("Command " + key + " not allowed by ACL");
  return ok();
}

}  // namespace velnor
