// The program's own front-end, built into the executable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velnor {

struct AssetTableDescriptor {
  std::map<std::string, std::vector<uint8_t>> assets;  // path -> stored bytes
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>> page_csp_hashes;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(AssetTableDescriptor d) : d_(std::move(d)) {}
  // The stored bytes of exactly that path, decompressed; none when absent.
  std::optional<std::vector<uint8_t>> get(const std::string& path) const;
  std::vector<std::string> csp_hashes(const std::string& path) const;

 private:
  AssetTableDescriptor d_;
};

// The descriptor of the assets compiled into this executable.
AssetTableDescriptor embedded_asset_table();

}  // namespace velnor
