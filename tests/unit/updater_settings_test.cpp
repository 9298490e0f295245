/*
 * Checks updater_settings, which combines the app's built-in configuration, a public key and an
 * optional timeout into the updater's settings, or returns an error with text. The first test
 * checks the defaults: an https endpoint ending in /latest.json, a signed version required, the
 * package version, the installer arguments, the platform name, no extra CA bundle and the stall
 * timeout. The other tests check that a configured endpoint list replaces the default, and that a
 * key that is not a minisign public key yields an error instead of settings.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "config/app_context.h"
#include "fake/fake_platform.h"
#include "update/http_updater.h"
#include "update/update_public_key.h"

namespace velnor {
namespace {

TEST(UpdaterSettings, ComeFromTheBuiltInConfigurationAndTheShippedKey) {
  testing::FakeApp f;
  // trim strips the whitespace around the embedded key, and the 15 seconds asked for appear in the
  // settings as 15000 ms.
  auto s = updater_settings(f.app, std::string(trim(UPDATE_PUBLIC_KEY)), std::chrono::seconds(15));
  ASSERT_TRUE(s) << s.error().text;  // the shipped key is a valid minisign public key
  // The build chooses the host; the manifest is fetched over https from /latest.json.
  EXPECT_TRUE(s->endpoint.starts_with("https://")) << s->endpoint;
  EXPECT_TRUE(s->endpoint.ends_with("/latest.json")) << s->endpoint;
  EXPECT_TRUE(s->require_signed_version);
  EXPECT_EQ(s->current.to_string(), "0.1.0");
  EXPECT_EQ(s->timeout, std::chrono::milliseconds(15'000));
  EXPECT_EQ(s->installer_args, std::vector<std::string>{"--passive"});
  EXPECT_EQ(s->platform, "linux-x86_64");
  EXPECT_FALSE(s->ca_bundle);  // the system's certificate store
  EXPECT_EQ(s->stall_timeout, UPDATE_STALL_TIMEOUT);
}

TEST(UpdaterSettings, TheEndpointIsTheConfiguredOne) {
  testing::FakeApp f([](AppContext& context) {
    context.config.plugin_config["updater"]["endpoints"] = {
        "https://mirror.example.test/velnor/latest.json", "https://second.example.test/"};
  });
  // With no timeout given, only the endpoint is checked here.
  auto s = updater_settings(f.app, std::string(trim(UPDATE_PUBLIC_KEY)), std::nullopt);
  ASSERT_TRUE(s) << s.error().text;
  // Of the two configured endpoints, only the first becomes the endpoint.
  EXPECT_EQ(s->endpoint, "https://mirror.example.test/velnor/latest.json");
}

TEST(UpdaterSettings, AKeyThatIsNoMinisignKeyCannotBuildAnUpdater) {
  testing::FakeApp f;
  // The keys are an empty one, text that is not base64, and base64 text that is still not a
  // minisign key. Each must fail with an error naming the update signing key.
  for (const char* key : {"", "not base64!", "aGVsbG8K"}) {
    SCOPED_TRACE(key);
    auto s = updater_settings(f.app, key, std::nullopt);  // the configuration's own key is empty
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text.find("update signing key"), std::string::npos) << s.error().text;
  }
}

}  // namespace
}  // namespace velnor
