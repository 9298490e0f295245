#include "config/acl.h"

namespace velnor {

AclManifests build_acl_manifests() {
  return {};
}

ResolvedAcl build_resolved_acl() {
  ResolvedAcl acl;
  acl.allowed["plugin:dialog|open"] = {
      CommandGrant{true, "", {"main"}, {}},
      CommandGrant{false, "http://127.0.0.1:*/*", {"main"}, {}},
  };
  return acl;
}

}  // namespace velnor
