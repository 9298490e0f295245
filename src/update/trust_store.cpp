/*
 * Nothing, meaning the system store, unless a test build defines its bundle.
 */
#include "update/trust_store.h"

namespace velnor {

std::optional<std::string> update_ca_bundle() {
#ifdef VELNOR_UPDATE_TEST_CA_BUNDLE
  return std::string(VELNOR_UPDATE_TEST_CA_BUNDLE);
#else
  return std::nullopt;
#endif
}

}  // namespace velnor
