// What a message dialog shows of a text: short enough to lay out at once,
// every character visible, and no line able to move or turn another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace velnor {
namespace {

// A line as the dialog shows it: a left-to-right mark, then the line isolated.
std::string shown(const std::string& line) {
  // Blank lines are not framed, as the second case below shows. Only lines with characters get
  // this prefix and closing isolate.
  return "\u200E\u2068" + line + "\u2069";
}

std::string numbered_lines(size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i <= to; ++i) text += "line " + std::to_string(i) + (i < to ? "\n" : "");
  return text;
}

struct Case {
  const char* name;
  std::string text;
  std::string wanted;
};

TEST(DialogText, KeepsTheWordsAndIsolatesEachLine) {
  // \r\n, a lone \r, U+2028 and U+2029 each end a line as a single \n. Controls turn into visible
  // symbols while a tab stays. Stray isolate closers are dropped, and isolates a line opened are
  // closed at its end, so no line affects the next.
  const std::vector<Case> cases = {
      {"the surrounding text is kept as it is", "Velnor could not start: port taken",
       shown("Velnor could not start: port taken")},
      {"blank lines stay blank", "Velnor's core did not start.\n\nfirst\n  last\n",
       shown("Velnor's core did not start.") + "\n\n" + shown("first") + "\n" + shown("  last") +
           "\n"},
      {"every kind of line end ends a line", "a\r\nb\rc\u2028d\u2029e",
       shown("a") + "\n" + shown("b") + "\n" + shown("c") + "\n" + shown("d") + "\n" + shown("e")},
      {"a NUL and the other controls are shown, a tab is kept",
       std::string("a\0b\x1B[2J\x7F\tc", 10), shown("a\u2400b\u241B[2J\u2421\tc")},
      {"invalid UTF-8 is replaced", "a\xFF\xC3", shown("a\uFFFD\uFFFD")},
      {"an override is ended by the line's own isolate", "Details: \u202Eexe.txt",
       shown("Details: \u202Eexe.txt")},
      {"an isolate closer that closes nothing of the line is dropped", "x\u2069y\u2069\u2069z",
       shown("xyz")},
      {"isolates the line opened are closed within it", "\u2067a\u2066b\u2069c",
       shown("\u2067a\u2066b\u2069c\u2069")},
      {"the core's balanced isolates stay", "\u2068\u05D0\u2069 b", shown("\u2068\u05D0\u2069 b")},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_text(c.text), c.wanted) << c.name;
}

TEST(DialogText, CutsALongLineAfterItsCharactersNotItsBytes) {
  // Plain ASCII at exactly DIALOG_LINE_CHARS characters passes uncut.
  const std::string two_byte(DIALOG_LINE_CHARS, 'x');
  EXPECT_EQ(dialog_text(two_byte), shown(two_byte)) << "exactly the limit is not cut";
  std::string accented;
  for (size_t i = 0; i < DIALOG_LINE_CHARS + 1; ++i) accented += "\u00E9";
  std::string kept;
  for (size_t i = 0; i < DIALOG_LINE_CHARS; ++i) kept += "\u00E9";
  // One character over keeps DIALOG_LINE_CHARS of the two-byte é characters plus an ellipsis, so
  // the cut counts characters, not bytes.
  EXPECT_EQ(dialog_text(accented), shown(kept + "\u2026"));
  // The isolate opener counts toward the limit, so one 'a' fewer is kept, and the closer comes
  // after the ellipsis.
  EXPECT_EQ(dialog_text("\u2067" + std::string(DIALOG_LINE_CHARS, 'a')),
            shown("\u2067" + std::string(DIALOG_LINE_CHARS - 1, 'a') + "\u2026\u2069"))
      << "an isolate cut open is still closed";
}

TEST(DialogText, KeepsTheFirstAndLastLinesOfALongText) {
  const size_t shown_lines = DIALOG_HEAD_LINES + DIALOG_TAIL_LINES;
  std::string all;
  for (size_t i = 1; i <= shown_lines; ++i)
    all += (i > 1 ? "\n" : "") + shown("line " + std::to_string(i));
  EXPECT_EQ(dialog_text(numbered_lines(1, shown_lines)), all) << "as many as are shown: all";

  std::string wanted;
  for (size_t i = 1; i <= DIALOG_HEAD_LINES; ++i)
    wanted += shown("line " + std::to_string(i)) + "\n";
  wanted += "\u2026";
  // For 300 lines, the first DIALOG_HEAD_LINES are kept, one bare ellipsis line marks the gap, and
  // the last DIALOG_TAIL_LINES lines up to 300 follow.
  for (size_t i = 301 - DIALOG_TAIL_LINES; i <= 300; ++i)
    wanted += "\n" + shown("line " + std::to_string(i));
  EXPECT_EQ(dialog_text(numbered_lines(1, 300)), wanted);
}

TEST(DialogText, StaysSmallWhateverTheText) {
  // Thirty lines of 64 KiB after the text around them, and one line of 2 MB.
  std::string tail = "Velnor's core did not start.\n\n";
  for (int i = 0; i < 30; ++i) tail += std::string(64 * 1024, 'e') + "\n";
  // Bound: every kept line plus the ellipsis line, each at most the character limit plus four
  // framing characters, at four bytes per character.
  const size_t most = (DIALOG_HEAD_LINES + DIALOG_TAIL_LINES + 1) * (DIALOG_LINE_CHARS + 4) * 4;
  for (const std::string& text : {tail, std::string(2 << 20, 'm')})
    EXPECT_LT(dialog_text(text).size(), most);
  EXPECT_EQ(dialog_text(tail).substr(0, shown("Velnor's core did not start.").size()),
            shown("Velnor's core did not start."));
}

}  // namespace
}  // namespace velnor
