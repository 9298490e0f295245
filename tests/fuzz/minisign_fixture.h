// The minisign target's key and signed bytes, written by make_seeds.py. The
// secret half of the key was thrown away once the seed signatures were made.
#pragma once

#include <string_view>

namespace velnor::fuzz {

inline constexpr std::string_view MINISIGN_PUBLIC_KEY =
    "untrusted comment: minisign public key "
    "6C2A3DBE74B467A4\nRWSkZ7R0vj0qbNPhFhFvTCzci5RMhDMZldkBho6yr1ihYhygzmRh9QQF\n";
inline constexpr std::string_view MINISIGN_SIGNED_DATA = "Velnor 0.2.0 installer stand-in\n";
// Every trusted comment that the seed signatures carry.
inline constexpr std::string_view MINISIGN_TRUSTED_COMMENTS[] = {
    "timestamp:1 file:Velnor-0.2.0.sh version:0.2.0", "version:0.2.0"};

}  // namespace velnor::fuzz
