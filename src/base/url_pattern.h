// Page address patterns in the URL Pattern constructor-string form, as far as
// the grants need them: each component is literal text with '*' wildcards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/wildcard.h"

namespace velnor {

class UrlPattern {
 public:
  // Parses "scheme://[user[:password]@]host[:port][/path][?search][#hash]". A
  // missing user name or password matches any, a missing port only the
  // scheme's default, and a missing or empty search or hash, and a missing,
  // empty or "/" path, match any. Named groups, regular-expression groups and
  // modifiers are not supported and make the text fail to compile.
  static std::optional<UrlPattern> compile(std::string_view text);

  // Whether a whole, absolute URL matches every component.
  bool matches(std::string_view url) const;

  // The component patterns, in the URL Pattern's own order and spelling.
  struct Components {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
  };
  Components components() const;

 private:
  Wildcard protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace velnor
