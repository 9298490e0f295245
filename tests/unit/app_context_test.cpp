/*
 * Checks the context the program builds with no input: identity, version, security policy, bundle
 * icons, and the updater entry of the plugin configuration. Also covers the carried update key,
 * the text helpers used to trim it, and semantic version ordering.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/text.h"
#include "update/minisign.h"
#include "update/update_public_key.h"

namespace velnor {
namespace {

TEST(AppContext, CarriesIdentityVersionAndPolicy) {
  AppContext ctx = build_app_context({});
  EXPECT_EQ(ctx.config.product_name, "Velnor");
  // The project's version, the one the installer and the release also carry.
  EXPECT_EQ(ctx.config.version, VELNOR_PROJECT_VERSION);
  EXPECT_EQ(ctx.package.version.to_string(), VELNOR_PROJECT_VERSION);
  EXPECT_EQ(ctx.package.name, "Velnor");
  EXPECT_EQ(ctx.package.package_name, "velnor-app");
  EXPECT_EQ(ctx.package.description.size(), 76u);
  EXPECT_EQ(ctx.config.security.csp, "default-src 'self'; object-src 'none'; base-uri 'none'");
  EXPECT_TRUE(ctx.config.global_api);
  EXPECT_EQ(ctx.config.frontend_dir, "ui");
  EXPECT_TRUE(ctx.config.declared_windows.empty());
  EXPECT_EQ(
      ctx.config.bundle_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, IdentifierIsAFourLabelReverseDomainEndingInVelnor) {
  const std::string id = build_app_context({}).config.identifier;
  EXPECT_EQ(id.size(), 27u);
  EXPECT_TRUE(std::regex_match(id, std::regex("[a-z0-9]+\\.[a-z0-9]+\\.[a-z0-9]+\\.velnor")));
}

TEST(AppContext, UpdaterConfigurationIsTheOnlyServiceEntryWithSortedKeys) {
  const auto& plugins = build_app_context({}).config.plugin_config;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  // The dump starting with "endpoints" and the key order checked below show the keys are emitted
  // sorted.
  EXPECT_EQ(updater.dump().substr(0, 14), R"({"endpoints":[)");
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_EQ(endpoint.substr(endpoint.size() - 12), "/latest.json");
  EXPECT_EQ(updater["pubkey"], "");
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"passive"})");
  std::vector<std::string> keys;
  for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
}

TEST(UpdatePublicKey, TrimsToTheBase64OfAMinisignPublicKeyFile) {
  // The constant has blanks around it; once they are trimmed, no inner blank may remain.
  std::string_view key = trim(UPDATE_PUBLIC_KEY);
  EXPECT_NE(std::string_view(UPDATE_PUBLIC_KEY).size(), key.size())
      << "the constant carries blanks";
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find_first_of(" \n\t"), std::string_view::npos);
  // What the updater service is handed: a minisign public key it can use.
  EXPECT_TRUE(parse_encoded_public_key(key));
}

// Only Unicode white space is trimmed or split on, so a zero-width character stays. Quotes group
// nothing in split_words. In utf8_lossy, a stray byte and a cut-off multibyte sequence each become
// one replacement sequence.
TEST(Text, TrimsAndSplitsAtExactlyTheUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\xC2\xA0 a b\t\r\n\xE3\x80\x80"), "a b");
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B is no white space
  EXPECT_EQ(trim_end("   x\n"), "   x");
  EXPECT_EQ(split_words(" one  two\xC2\xA0three "),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(split_words("\"C:\\Program Files\\core\""),
            (std::vector<std::string>{"\"C:\\Program", "Files\\core\""}));
  EXPECT_TRUE(split_words(" \t ").empty());
  EXPECT_EQ(utf8_lossy("\xFF"
                       "A"),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
}

// Numeric identifiers compare as numbers (2 < 10) and sort below alphanumeric ones. Build metadata
// ties rather than ordering. A "v" prefix, a missing patch and leading zeros are rejected.
TEST(Version, ComparesBySemanticVersioningPrecedence) {
  auto v = [](const char* s) { return *Version::parse(s); };
  EXPECT_TRUE(v("0.1.0") < v("0.2.0"));
  EXPECT_TRUE(v("0.2.0-rc.1") < v("0.2.0"));
  EXPECT_TRUE(v("1.0.0-alpha") < v("1.0.0-alpha.1"));
  EXPECT_TRUE(v("1.0.0-alpha.2") < v("1.0.0-alpha.10"));
  EXPECT_TRUE(v("1.0.0-1") < v("1.0.0-alpha"));
  EXPECT_FALSE(v("1.0.0+build.2") < v("1.0.0+build.1"));
  EXPECT_FALSE(Version::parse("v1.0.0"));
  EXPECT_FALSE(Version::parse("1.0"));
  EXPECT_FALSE(Version::parse("01.0.0"));
  EXPECT_EQ(v("1.2.3-rc.1+x").to_string(), "1.2.3-rc.1+x");
}

}  // namespace
}  // namespace velnor
