// Semantic versions: parsing, precedence and text form.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after '-'
  std::string build;             // after '+', ignored for precedence

  static std::optional<Version> parse(std::string_view text);
  std::string to_string() const;
};

// Semantic-versioning precedence (build metadata ignored).
std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator<(const Version& a, const Version& b) {
  return compare(a, b) < 0;
}

}  // namespace velnor
