/*
 * Reads the release manifest in two steps. parse_manifest takes only the version, and
 * platform_release parses the same text again to pick this build's entry by the key that
 * platform_key gives. Both go through parse_object, so malformed JSON or a non-object root fails
 * with the same prefixed message.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

namespace velnor {
namespace {

constexpr const char* INVALID = "The update server's release manifest is not valid: ";

Result<nlohmann::json> parse_object(std::string_view text) {
  // With exceptions off, a parse failure yields a discarded value instead of throwing.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return error(std::string(INVALID) + "it is not JSON.");
  if (!doc.is_object()) return error(std::string(INVALID) + "it is not a JSON object.");
  return doc;
}

// A missing or non-string member comes back empty, which platform_release then rejects as absent.
std::string string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const char* platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  // On other architectures the key is linux-unknown, and platform_release reports no build unless
  // the manifest lists that key.
  return "linux-unknown";
#endif
}

Result<ReleaseManifest> parse_manifest(std::string_view text) {
  auto doc = parse_object(text);
  if (!doc) return doc.error();
  auto it = doc->find("version");
  if (it == doc->end() || !it->is_string())
    return error(std::string(INVALID) + "it names no version.");
  std::string version_text = it->get<std::string>();
  auto version = Version::parse(version_text);
  if (!version)
    return error(std::string(INVALID) + "its version \"" + version_text +
                 "\" is not a semantic version.");
  return ReleaseManifest{version_text, *version};
}

Result<PlatformRelease> platform_release(std::string_view text, const std::string& key) {
  auto doc = parse_object(text);
  if (!doc) return doc.error();
  auto platforms = doc->find("platforms");
  if (platforms == doc->end() || !platforms->is_object())
    return error(std::string(INVALID) + "it lists no platforms.");
  auto entry = platforms->find(key);
  if (entry == platforms->end() || !entry->is_object())
    return error("The newest release has no build for this system (" + key + ").");
  PlatformRelease release{string_member(*entry, "url"), string_member(*entry, "signature")};
  if (release.url.empty()) return error(std::string(INVALID) + "the " + key + " build has no url.");
  if (release.signature.empty())
    return error(std::string(INVALID) + "the " + key + " build has no signature.");
  return release;
}

}  // namespace velnor
