// Feeds: the input's first byte as options (bit 0: '?' is a wildcard), then up
// to the first newline a pattern for parse_label_glob and Wildcard::parse, and
// the rest as the text (a window label) that it is matched against.
// Asserts: a pattern parses exactly when it holds no dangling '\' and none of
// the refused characters outside an escape; matches() agrees with a plain
// dynamic-programming matcher; a text escaped character by character is a
// pattern that matches that text and not a longer one.
#include <vector>

#include "base/wildcard.h"
#include "fuzz_target.h"

using namespace velnor;

namespace {

struct Token {
  enum { literal, any_run, any_one } kind;
  char c;
};

// The reference reading of a pattern: none where it must be refused.
std::optional<std::vector<Token>> tokens(std::string_view text, bool question_mark,
                                         std::string_view refused) {
  std::vector<Token> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size()) return std::nullopt;
      out.push_back({Token::literal, text[++i]});
    } else if (refused.find(text[i]) != std::string_view::npos) {
      return std::nullopt;
    } else if (text[i] == '*') {
      out.push_back({Token::any_run, '*'});
    } else if (text[i] == '?' && question_mark) {
      out.push_back({Token::any_one, '?'});
    } else {
      out.push_back({Token::literal, text[i]});
    }
  }
  return out;
}

// matched[i][j]: the first i tokens match the first j characters.
bool reference_match(const std::vector<Token>& p, std::string_view t) {
  std::vector<std::vector<bool>> matched(p.size() + 1, std::vector<bool>(t.size() + 1, false));
  matched[0][0] = true;
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= t.size(); ++j) {
      const Token& k = p[i - 1];
      if (k.kind == Token::any_run)
        matched[i][j] = matched[i - 1][j] || (j > 0 && matched[i][j - 1]);
      else
        matched[i][j] =
            j > 0 && matched[i - 1][j - 1] && (k.kind == Token::any_one || k.c == t[j - 1]);
    }
  }
  return matched[p.size()][t.size()];
}

void check(std::string_view pattern, std::string_view text, bool question_mark,
           std::string_view refused, const std::optional<Wildcard>& parsed) {
  const auto expected = tokens(pattern, question_mark, refused);
  FUZZ_CHECK(parsed.has_value() == expected.has_value());
  if (!parsed) return;
  FUZZ_CHECK(parsed->text() == pattern);
  // The reference costs pattern x text steps: keep it to inputs of fuzzing size.
  if (expected->size() * text.size() <= (1u << 20))
    FUZZ_CHECK(parsed->matches(text) == reference_match(*expected, text));
}

}  // namespace

FUZZ_TARGET(label_glob) {
  if (data.empty()) return;
  const bool question_mark = data[0] & 1;
  const std::string_view rest = fuzz::text(data.subspan(1));
  const size_t newline = rest.find('\n');
  const std::string_view pattern = rest.substr(0, newline);
  const std::string_view text =
      newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

  check(pattern, text, true, "[]{}", parse_label_glob(pattern));
  check(pattern, text, question_mark, "", Wildcard::parse(pattern, question_mark, ""));

  auto exact = parse_label_glob(fuzz::escaped(text));
  FUZZ_CHECK(exact && exact->matches(text));
  FUZZ_CHECK(!exact->matches(std::string(text) + "x"));
}
