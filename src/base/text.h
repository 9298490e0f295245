// Unicode white space and lossy UTF-8, as the core link and its tools need them,
// text made one line for standard error, and text made to fit a message dialog.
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

// What a message dialog shows of `text`, however long it is and whatever it
// holds: its first DIALOG_HEAD_LINES and last DIALOG_TAIL_LINES lines with a
// line "…" between them when there are more, each line cut to
// DIALOG_LINE_CHARS characters ending in "…"; controls but the tab shown as
// their symbols (NUL as U+2400), invalid UTF-8 as U+FFFD; and each line isolated
// from the dialog's own left-to-right layout (U+200E, then the line between
// U+2068 and U+2069, its own isolates closed within it), so that nothing in one
// line moves or turns another. Lines end at \n, \r\n, \r, U+2028 and U+2029.
inline constexpr size_t DIALOG_HEAD_LINES = 20;
inline constexpr size_t DIALOG_TAIL_LINES = 5;
inline constexpr size_t DIALOG_LINE_CHARS = 400;
std::string dialog_text(std::string_view text);

}  // namespace velnor
