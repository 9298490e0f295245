// The release manifest (/latest.json): the newest version and, per platform,
// the installer's address and its minisign signature.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/version.h"

namespace velnor {

struct ReleaseManifest {
  std::string version_text;  // as the manifest writes it
  Version version;
};

struct PlatformRelease {
  std::string url;
  std::string signature;  // text of the installer's .minisig file
};

// This build's key in the manifest's `platforms`, such as "linux-x86_64".
const char* platform_key();

Result<ReleaseManifest> parse_manifest(std::string_view text);
// The entry of `key`; read only when the release is newer than the running one.
Result<PlatformRelease> platform_release(std::string_view text, const std::string& key);

}  // namespace velnor
