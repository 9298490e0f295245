// Text patterns in which '*' stands for any run of characters and, where
// asked for, '?' for any one character; '\' takes the next character literally.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

class Wildcard {
 public:
  // None for a pattern this matcher cannot express: a dangling '\', or any of
  // `refused` outside an escape.
  static std::optional<Wildcard> parse(std::string_view text, bool question_mark_is_wildcard,
                                       std::string_view refused);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  enum class Kind { literal, any_run, any_one };
  struct Token {
    Kind kind;
    char c;
  };
  std::vector<Token> tokens_;
  std::string text_;
};

// A window or web-view label pattern: '*' and '?' wildcards; character classes
// are not supported and make the pattern fail to parse.
std::optional<Wildcard> parse_label_glob(std::string_view text);

}  // namespace velnor
