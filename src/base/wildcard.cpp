/*
 * Compiles a pattern text into a list of tokens and tests whole strings against it. parse turns
 * each character into a literal, any-run or any-one token and keeps the source text for text();
 * matches walks the tokens and the input together.
 */
#include "base/wildcard.h"

namespace velnor {

std::optional<Wildcard> Wildcard::parse(std::string_view text, bool question_mark_is_wildcard,
                                        std::string_view refused) {
  Wildcard w;
  w.text_ = std::string(text);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // An escaped character is always a literal, even '*' or a refused one: "a\*" matches only
      // "a*".
      if (++i == text.size()) return std::nullopt;
      w.tokens_.push_back({Kind::literal, text[i]});
    } else if (refused.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else if (c == '*') {
      w.tokens_.push_back({Kind::any_run, c});
    } else if (c == '?' && question_mark_is_wildcard) {
      w.tokens_.push_back({Kind::any_one, c});
    } else {
      w.tokens_.push_back({Kind::literal, c});
    }
  }
  return w;
}

bool Wildcard::matches(std::string_view text) const {
  // Greedy scan that backs up to the last '*' on a mismatch: linear in practice,
  // never exponential.
  size_t p = 0, t = 0;
  // `star` is the last '*' token reached, and `resume` is the text position from which that '*' is
  // being tried.
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Kind::any_run) {
      star = p++;
      resume = t;
    } else if (p < tokens_.size() &&
               (tokens_[p].kind == Kind::any_one || tokens_[p].c == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last '*' absorbs one more character. For "*b" against "ab", 'b' fails on 'a', the '*'
      // takes "a", and 'b' then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Kind::any_run) ++p;
  // The whole text must be used up, so an empty pattern matches only empty text.
  return p == tokens_.size();
}

std::optional<Wildcard> parse_label_glob(std::string_view text) {
  return Wildcard::parse(text, true, "[]{}");
}

}  // namespace velnor
