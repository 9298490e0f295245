// The key that signs releases: base64 of a whole minisign public-key file, the
// one the build names (config/update_public_key.pub unless told otherwise).
// Its secret half is kept by whoever publishes releases, never in this tree.
#pragma once

#include "update_public_key_file.h"

namespace velnor {

inline constexpr const char* UPDATE_PUBLIC_KEY = "\n" VELNOR_UPDATE_PUBLIC_KEY_BASE64 "\n";

}  // namespace velnor
