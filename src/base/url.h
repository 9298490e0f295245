// Absolute URLs, read as browsers read them and written back in their normal form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnor {

// The normal form of `text` when it is an absolute URL with an authority (a
// scheme, "//" and a host, where a browser would read one), else nothing.
std::optional<std::string> parse_absolute_url(std::string_view text);

}  // namespace velnor
