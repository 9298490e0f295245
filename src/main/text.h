// Unicode white space and lossy UTF-8, as the core link and its tools need them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnor {

// The Unicode White_Space property: exactly 25 code points.
bool is_unicode_space(char32_t c);

// Decodes UTF-8, replacing each invalid sequence by U+FFFD, and re-encodes it.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trimming of Unicode white space; the input must be valid UTF-8.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Words separated by runs of Unicode white space; nothing quotes anything.
std::vector<std::string> split_words(std::string_view text);

}  // namespace velnor
