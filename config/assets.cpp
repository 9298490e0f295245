/*
 * Answers asset and CSP-hash lookups from a descriptor held by value; the embedded descriptor
 * returned here is empty.
 */
#include "config/assets.h"

namespace velnor {

std::optional<std::vector<uint8_t>> AssetTable::get(const std::string& path) const {
  auto it = d_.assets.find(path);
  if (it == d_.assets.end()) return std::nullopt;
  return it->second;
}

// Global hashes come first, then the page's own; a path with no entry gets only the globals.
std::vector<std::string> AssetTable::csp_hashes(const std::string& path) const {
  std::vector<std::string> out = d_.global_csp_hashes;
  if (auto it = d_.page_csp_hashes.find(path); it != d_.page_csp_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

AssetTableDescriptor embedded_asset_table() {
  return {};
}

}  // namespace velnor
