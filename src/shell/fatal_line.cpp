/*
 * Builds the single line that fatal errors leave on standard error, and renders a command line
 * with each word quoted the way a POSIX shell would read it back.
 */
#include "shell/fatal_line.h"

#include <cstdio>

#include "base/text.h"

namespace velnor {
namespace {

std::string shell_word(const std::string& word) {
  // A word made only of these characters needs no quotes; an empty word never counts as plain, so
  // it comes out as ''.
  const bool plain =
      !word.empty() && word.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                           "@%+=:,./_-") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // Inside single quotes only the quote itself is special, so it is closed, escaped and reopened:
  // it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

void write_fatal_line(std::string_view text, std::string_view tried) {
  std::string line = one_line(text);
  if (!tried.empty()) line += " (tried: " + one_line(tried) + ")";
  line += '\n';
  // One write, so that lines of other threads do not cut into it.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string command_line_text(const std::string& program, const std::vector<std::string>& args) {
  std::string text = shell_word(program);
  for (const auto& a : args) text += " " + shell_word(a);
  return text;
}

}  // namespace velnor
