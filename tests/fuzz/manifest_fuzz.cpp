// Feeds: the input as the update server's release manifest (/latest.json) to
// parse_manifest and platform_release for this build's platform.
// Asserts: a parsed version round-trips (its text form is the manifest's own
// text, which parses again to an equal version) and compares the same way
// against a running version from either side; a release found for this
// platform has an address and a signature; every error text is valid UTF-8,
// as the update state that carries it to the core must be.
#include "base/text.h"
#include "base/version.h"
#include "fuzz_target.h"
#include "update/manifest.h"

using namespace velnor;

FUZZ_TARGET(manifest) {
  const std::string_view text = fuzz::text(data);
  if (auto manifest = parse_manifest(text)) {
    const Version& version = manifest->version;
    FUZZ_CHECK(version.to_string() == manifest->version_text);
    auto again = Version::parse(manifest->version_text);
    FUZZ_CHECK(again && compare(*again, version) == 0 && again->build == version.build);
    // "Newer than the running version" must not depend on the side it is asked from.
    for (const char* running : {"0.1.0", "0.1.0-rc.1", "1.0.0-alpha.1+build"}) {
      const Version other = *Version::parse(running);
      const auto forward = compare(version, other), backward = compare(other, version);
      FUZZ_CHECK((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0));
    }
  } else {
    FUZZ_CHECK(is_valid_utf8(manifest.error().text));
  }
  if (auto release = platform_release(text, platform_key())) {
    FUZZ_CHECK(!release->url.empty() && !release->signature.empty());
  } else {
    FUZZ_CHECK(is_valid_utf8(release.error().text));
  }
}
