// The program's own front-end, built into the executable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

struct AssetTableDescriptor {
  std::map<std::string, std::vector<uint8_t>> assets;  // path -> brotli-compressed bytes
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>> page_csp_hashes;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(AssetTableDescriptor d) : d_(std::move(d)) {}
  // The stored bytes of exactly that path, decompressed anew on every call;
  // none when the table has no such path or its bytes do not decompress.
  std::optional<std::vector<uint8_t>> get(const std::string& path) const;
  // The global hashes, then the page's own.
  std::vector<std::string> csp_hashes(const std::string& path) const;

 private:
  AssetTableDescriptor d_;
};

// The descriptor of the assets compiled into this executable.
AssetTableDescriptor embedded_asset_table();

// The URI scheme under which the web views are served the embedded assets,
// and whether a page address is one of them.
inline constexpr const char* ASSET_SCHEME = "velnor";
inline constexpr const char* ASSET_ORIGIN = "velnor://localhost";
bool is_asset_url(std::string_view url);

// The media type of an asset, by its file name extension.
std::string asset_mime_type(std::string_view path);

}  // namespace velnor
