// Unicode white space and lossy UTF-8, as the core link and its tools need them,
// and text made one line for standard error.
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

// `text` on one line that a terminal shows as it is: line breaks, tabs and
// other controls written as escapes (\n, \r, \t, \x1B, \u{85}), a backslash
// doubled, invalid UTF-8 as U+FFFD.
std::string one_line(std::string_view text);

}  // namespace velnor
