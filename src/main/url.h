// Absolute URLs, parsed and written back in their normal form.
#pragma once

#include <optional>
#include <string>

namespace velnor {

// The normal form of `text` when it is an absolute URL (a scheme, "://" and
// what follows), else nothing.
std::optional<std::string> parse_absolute_url(const std::string& text);

}  // namespace velnor
