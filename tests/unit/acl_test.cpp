/*
 * Checks the access-control data built into the program and the matchers it relies on.
 * build_acl_manifests gives each group's permissions and default set; build_resolved_acl gives the
 * grants check_command consults. check_command decides from a command key, the page URL, whether
 * the page is local content, and the window label. UrlPattern and parse_label_glob supply the page
 * and window matching those grants use, and are tested on their own.
 */
#include "config/acl.h"

#include <gtest/gtest.h>

#include <numeric>

namespace velnor {
namespace {

// The total must agree with the sum of the map, so growing a group means updating both. "core" has
// no permissions of its own, only a default set.
TEST(AclManifests, CatalogueEveryGroupWithItsPermissionCount) {
  const AclManifests manifests = build_acl_manifests();
  const std::map<std::string, size_t> expected = {
      {"autostart", 6},   {"core", 0},          {"core:app", 36},     {"core:event", 8},
      {"core:image", 10}, {"core:menu", 44},    {"core:path", 18},    {"core:resources", 2},
      {"core:tray", 32},  {"core:webview", 36}, {"core:window", 158}, {"dialog", 10},
      {"updater", 8}};
  std::map<std::string, size_t> counts;
  size_t total = 0;
  for (const auto& [key, m] : manifests) {
    counts[key] = m.permissions.size();
    total += m.permissions.size();
  }
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(total, 368u);
}

// Every permission names one command, starts with allow- or deny-, uses hyphens, and has an
// opposite naming the same command. For example, allow-set-title and deny-set-title both name
// set_title.
TEST(AclManifests, PermissionsFollowTheNamingRuleAndNameOneCommandEach) {
  for (const auto& [key, m] : build_acl_manifests()) {
    EXPECT_EQ(m.default_set.identifier, "default") << key;
    EXPECT_EQ(m.default_set.description, "") << key;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      ASSERT_EQ(p.allow.size() + p.deny.size(), 1u) << key << " " << id;
      const bool allow = !p.allow.empty();
      const std::string& command = allow ? p.allow[0] : p.deny[0];
      EXPECT_EQ(id.rfind(allow ? "allow-" : "deny-", 0), 0u) << id;
      EXPECT_EQ(id.find('_'), std::string::npos) << id;
      // Each permission has its opposite.
      const std::string other = (allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5);
      ASSERT_TRUE(m.permissions.count(other)) << key << " " << id;
      EXPECT_EQ(m.permissions.at(other).allow.empty() ? m.permissions.at(other).deny[0]
                                                      : m.permissions.at(other).allow[0],
                command);
    }
    // The default set names only permissions that exist.
    for (const auto& member : m.default_set.permissions)
      if (key != "core") {
        EXPECT_TRUE(m.permissions.count(member)) << key << " " << member;
      }
  }
}

TEST(AclManifests, DialogNamesItsMessageCommandAlsoAsAskAndConfirm) {
  const AclManifest dialog = build_acl_manifests().at("dialog");
  EXPECT_EQ(dialog.permissions.at("allow-open").allow, std::vector<std::string>{"open"});
  EXPECT_EQ(dialog.permissions.at("deny-save").deny, std::vector<std::string>{"save"});
  // ask and confirm are extra names for the message command. Identifiers use hyphens, while
  // command names such as set_title keep underscores.
  EXPECT_EQ(dialog.permissions.at("allow-ask").allow, std::vector<std::string>{"message"});
  EXPECT_EQ(dialog.permissions.at("deny-confirm").deny, std::vector<std::string>{"message"});
  EXPECT_EQ(build_acl_manifests().at("core:window").permissions.at("allow-set-title").allow,
            std::vector<std::string>{"set_title"});
  EXPECT_EQ(build_acl_manifests().at("core").default_set.permissions,
            (std::vector<std::string>{
                "core:app:default", "core:event:default", "core:image:default", "core:menu:default",
                "core:path:default", "core:resources:default", "core:tray:default",
                "core:webview:default", "core:window:default"}));
}

TEST(ResolvedAcl, GrantsOnlyTheOpenDialogToTheMainWindowForLocalAndLoopbackPages) {
  const ResolvedAcl acl = build_resolved_acl();
  ASSERT_EQ(acl.allowed.size(), 1u);
  const auto& grants = acl.allowed.at("plugin:dialog|open");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LocalContent>(grants[0].context));
  const auto& remote = std::get<RemotePagePattern>(grants[1].context);
  EXPECT_EQ(remote.source, "http://127.0.0.1:*/*");
  const auto c = remote.pattern.components();
  EXPECT_EQ(c.protocol, "http");
  EXPECT_EQ(c.hostname, "127.0.0.1");
  EXPECT_EQ(c.port, "*");
  EXPECT_EQ(c.pathname, "/*");
  EXPECT_EQ(c.search, "*");
  EXPECT_EQ(c.hash, "*");
  for (const auto& g : grants) {
    ASSERT_EQ(g.window_labels.size(), 1u);
    EXPECT_EQ(g.window_labels[0].text(), "main");
    EXPECT_TRUE(g.webview_labels.empty());
    EXPECT_FALSE(g.scope);
  }
  EXPECT_TRUE(acl.denied.empty());
  EXPECT_TRUE(acl.command_scopes.empty());
  EXPECT_TRUE(acl.global_scopes.empty());
}

// One check_command call: command key, page URL, whether the page is local content, window label,
// and whether it must be allowed.
struct CheckCase {
  const char* key;
  const char* url;
  bool local;
  const char* label;
  bool allowed;
};

class CheckCommandTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckCommandTest, DecidesByCommandPageAndWindow) {
  // Static, so the ACL is built once and shared by every parameter case.
  static const ResolvedAcl acl = build_resolved_acl();
  const auto& c = GetParam();
  const auto result = check_command(acl, c.key, c.url, c.local, c.label);
  EXPECT_EQ(result.has_value(), c.allowed);
  if (!c.allowed) {
    // Every refusal has the same text, naming only the command, whatever the reason.
    EXPECT_EQ(result.error().text, std::string("Command ") + c.key + " not allowed by ACL");
  }
}

// The port is a wildcard, so an absent port and an explicit :80 both match. Command keys are
// compared exactly, so OPEN is not open.
INSTANTIATE_TEST_SUITE_P(
    Grants, CheckCommandTest,
    ::testing::Values(
        CheckCase{"plugin:dialog|open", "http://127.0.0.1:5173/settings?tab=2#top", false, "main",
                  true},
        CheckCase{"plugin:dialog|open", "http://127.0.0.1/", false, "main", true},
        CheckCase{"plugin:dialog|open", "http://127.0.0.1:80/a/b/c", false, "main", true},
        CheckCase{"plugin:dialog|open", "velnor://localhost/index.html", true, "main", true},
        // Another command of the same page: the dialog's own, the shell's, the services'.
        CheckCase{"plugin:dialog|save", "http://127.0.0.1:5173/", false, "main", false},
        CheckCase{"plugin:dialog|message", "http://127.0.0.1:5173/", false, "main", false},
        CheckCase{"plugin:window|set_title", "http://127.0.0.1:5173/", false, "main", false},
        CheckCase{"plugin:autostart|enable", "velnor://localhost/index.html", true, "main", false},
        CheckCase{"plugin:updater|check", "http://127.0.0.1:5173/", false, "main", false},
        CheckCase{"plugin:dialog|OPEN", "http://127.0.0.1:5173/", false, "main", false},
        // Host and protocol are literal.
        CheckCase{"plugin:dialog|open", "http://localhost:5173/", false, "main", false},
        CheckCase{"plugin:dialog|open", "https://127.0.0.1/", false, "main", false},
        CheckCase{"plugin:dialog|open", "http://127.0.0.10:5173/", false, "main", false},
        CheckCase{"plugin:dialog|open", "http://127.0.0.1.example.com/", false, "main", false},
        CheckCase{"plugin:dialog|open", "http://[::1]:5173/", false, "main", false},
        CheckCase{"plugin:dialog|open", "about:blank", false, "main", false},
        CheckCase{"plugin:dialog|open", "blob:http://127.0.0.1:5173/0f1e", false, "main", false},
        CheckCase{"plugin:dialog|open", "not a url", false, "main", false},
        // Only the window labelled main.
        CheckCase{"plugin:dialog|open", "http://127.0.0.1:5173/", false, "settings", false},
        CheckCase{"plugin:dialog|open", "velnor://localhost/index.html", true, "main2", false},
        CheckCase{"plugin:dialog|open", "velnor://localhost/index.html", true, "", false}));

TEST(CheckCommand, DeniedEntriesOverrideAllowedOnes) {
  ResolvedAcl acl = build_resolved_acl();
  // Copies the first allowed grant, the local-content one, into denied. Local pages are then
  // blocked while the loopback grant still admits remote pages, so a denial applies per grant
  // context, not to the whole command.
  acl.denied["plugin:dialog|open"] = {acl.allowed["plugin:dialog|open"][0]};
  EXPECT_TRUE(check_command(acl, "plugin:dialog|open", "http://127.0.0.1:1/", false, "main"));
  EXPECT_FALSE(
      check_command(acl, "plugin:dialog|open", "velnor://localhost/index.html", true, "main"));
}

struct PatternCase {
  const char* pattern;
  const char* url;
  bool matches;
};

class UrlPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(UrlPatternTest, MatchesEveryComponent) {
  const auto& c = GetParam();
  auto p = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(p) << c.pattern;
  EXPECT_EQ(p->matches(c.url), c.matches) << c.pattern << " ~ " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, UrlPatternTest,
    ::testing::Values(
        // Without a port only the default port; an empty or "/" path, search and hash are open.
        PatternCase{"http://example.com", "http://example.com/any/path?q#h", true},
        PatternCase{"http://example.com/", "http://example.com:8080/", false},
        PatternCase{"http://example.com", "http://example.com:80/", true},
        PatternCase{"HTTP://Example.COM/docs/*", "http://example.com/docs/a", true},
        PatternCase{"http://example.com/docs/*", "http://example.com/doc", false},
        PatternCase{"http://example.com/docs", "http://example.com/docs/", false},
        PatternCase{"http://*.example.com/*", "http://a.b.example.com/", true},
        PatternCase{"http://*.example.com/*", "http://example.com/", false},
        PatternCase{"http://example.com/*?tab=*", "http://example.com/x?tab=2", true},
        PatternCase{"http://example.com/*?tab=*", "http://example.com/x?page=2", false},
        PatternCase{"http://example.com/*#top", "http://example.com/x#bottom", false},
        PatternCase{"http://user@example.com/*", "http://user:pw@example.com/", true},
        PatternCase{"http://user@example.com/*", "http://example.com/", false},
        PatternCase{"http://[::1]:*/*", "http://[::1]:9/", true},
        PatternCase{"http://example.com/a\\*b", "http://example.com/a*b", true},
        PatternCase{"http://example.com/a\\*b", "http://example.com/axb", false}));

// Named groups, regex groups, braces, modifiers, a missing scheme and a trailing backslash are all
// refused at compile time instead of being read literally.
TEST(UrlPattern, RefusesWhatItCannotExpress) {
  for (const char* text :
       {"", "127.0.0.1", "//example.com/*", "http://example.com/:id", "http://example.com/(a|b)",
        "http://example.com/{x}?", "http://example.com/a+", "http://example.com/*\\"})
    EXPECT_FALSE(UrlPattern::compile(text)) << text;
}

// The whole label must match, case-sensitively. * matches any run including an empty one, ?
// matches exactly one character, and character classes are refused.
TEST(LabelGlob, MatchesWholeLabels) {
  auto main = parse_label_glob("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->matches("main"));
  for (const char* label : {"Main", "main2", "mai", "", "xmain"})
    EXPECT_FALSE(main->matches(label)) << label;
  auto any = parse_label_glob("win-*");
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->matches("win-"));
  EXPECT_TRUE(any->matches("win-a-b"));
  EXPECT_FALSE(any->matches("wi"));
  auto one = parse_label_glob("a?c*d");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->matches("abcxxd"));
  EXPECT_TRUE(one->matches("axcd"));
  EXPECT_FALSE(one->matches("acd"));
  EXPECT_FALSE(parse_label_glob("win-[0-9]"));
}

}  // namespace
}  // namespace velnor
