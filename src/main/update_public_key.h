// The key that signs releases: base64 of a whole minisign public-key file.
// Its secret half is kept by whoever publishes releases, never in this tree.
#pragma once

namespace velnor {

#ifdef VELNOR_UPDATE_PUBLIC_KEY_OVERRIDE
inline constexpr const char* UPDATE_PUBLIC_KEY = VELNOR_UPDATE_PUBLIC_KEY_OVERRIDE;
#else
inline constexpr const char* UPDATE_PUBLIC_KEY = R"(
dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTJBNTk2Nzk4QTNDNzY4QwpSV1NNZGp5S2VaYWxvdmk2alBqVWU5VE9vdzE3aHJrSVBRM2MxVE5NcGtweHd1S1R5MlFLclJMSwo=
)";
#endif

}  // namespace velnor
