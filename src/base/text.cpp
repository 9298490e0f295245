/*
 * Handles UTF-8 one code point at a time. valid_sequence applies the strict rules and utf8_lossy
 * uses it to replace bad bytes. decode assumes valid input and serves trimming, word splitting and
 * both display forms, which run utf8_lossy first.
 */
#include "base/text.h"

#include <cstdio>
#include <deque>

namespace velnor {
namespace {

// Decodes one valid code point at s[i]; returns its length.
size_t decode(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  // The lead byte gives the length and keeps the bits below its marker: 0xE2 gives n = 3, and 0xE2
  // & (0x7F >> 3) = 0x2.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  out = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) out = (out << 6) | (b(k) & 0x3F);
  return n;
}

size_t prev_start(std::string_view s, size_t end) {
  // Steps back over continuation bytes to the lead byte of the code point that ends at end, which
  // must be above zero.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the valid sequence at s[i], or 0 with `bad` set to the length of
// the maximal invalid subpart (replaced by one U+FFFD).
static size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = at(0);
  if (c < 0x80) return 1;
  size_t n;
  // lo and hi bound only the second byte, where overlong forms, surrogates (ED A0 upward) and code
  // points above U+10FFFF (F4 90 upward) show.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80 to C1 and F5 to FF never start a sequence (C0 and C1 would be overlong); each
    // counts as one bad byte.
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    // A sequence cut short by the end is bad as far as it goes: E2 82 at the end becomes a single
    // U+FFFD.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char b = at(k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The bad subpart stops before the first byte out of range, so E2 41 gives U+FFFD, then A.
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return n;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0, bad = 0; i < bytes.size();) {
    size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid runs are copied whole.
  size_t run = 0;
  for (size_t i = 0, bad = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = valid_sequence(bytes, i, bad);
    if (n > 0) {
      i += n;
      continue;
    }
    // The valid run before the bad bytes is copied, then one replacement stands for all of them.
    out.append(bytes.substr(run, i - run));
    out += "\xEF\xBF\xBD";
    i += bad;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Walks back one code point at a time; decode checks nothing, so the input must be valid.
    size_t start = prev_start(text, end);
    char32_t c;
    decode(text, start, c);
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  text = trim_end(text);
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    size_t n = decode(text, i, c);
    if (!is_unicode_space(c)) break;
    i += n;
  }
  return text.substr(i);
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = decode(text, i, c);
    if (is_unicode_space(c)) {
      // A run of spaces yields no empty words, since only a word in progress is pushed.
      if (in_word) words.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.append(text.substr(i, n));
      in_word = true;
    }
    i += n;
  }
  if (in_word) words.push_back(std::move(current));
  return words;
}

std::string one_line(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  char escape[16];
  for (size_t i = 0; i < valid.size();) {
    const unsigned char b = static_cast<unsigned char>(valid[i]);
    // A backslash leaves this fast path because it must be doubled.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      // Printable ASCII goes as it is, a run at a time.
      size_t end = i + 1;
      while (end < valid.size()) {
        const unsigned char e = static_cast<unsigned char>(valid[end]);
        if (e < 0x20 || e >= 0x7F || e == '\\') break;
        ++end;
      }
      out.append(valid, i, end - i);
      i = end;
      continue;
    }
    char32_t c;
    const size_t n = decode(valid, i, c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      // Other C0 controls and DEL become \x and two hex digits: ESC gives \x1B.
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      out += escape;
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      // C1 controls and the Unicode line and paragraph separators.
      std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(valid, i, n);
    }
    i += n;
  }
  return out;
}

namespace {

constexpr char32_t LEFT_TO_RIGHT_MARK = 0x200E;
constexpr char32_t LEFT_TO_RIGHT_ISOLATE = 0x2066;
constexpr char32_t RIGHT_TO_LEFT_ISOLATE = 0x2067;
constexpr char32_t FIRST_STRONG_ISOLATE = 0x2068;
constexpr char32_t POP_DIRECTIONAL_ISOLATE = 0x2069;
constexpr char32_t ELLIPSIS = 0x2026;
constexpr char32_t CONTROL_PICTURES = 0x2400;  // U+2400 + c for each C0 control c
constexpr char32_t DELETE_PICTURE = 0x2421;

void append_utf8(std::string& out, char32_t c) {
  // Encodes by the code point's range: U+2026 takes three bytes, E2 80 A6.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One line of valid UTF-8 as the dialog shows it.
std::string dialog_line(std::string_view line) {
  std::string out;
  // An empty line gets no marks at all.
  if (line.empty()) return out;
  append_utf8(out, LEFT_TO_RIGHT_MARK);
  append_utf8(out, FIRST_STRONG_ISOLATE);
  size_t open_isolates = 0, chars = 0;
  for (size_t i = 0; i < line.size();) {
    // The limit is checked before each decode, so a line of exactly DIALOG_LINE_CHARS code points
    // gets no ellipsis, while with one more the last is replaced by it.
    if (chars == DIALOG_LINE_CHARS) {
      append_utf8(out, ELLIPSIS);
      break;
    }
    char32_t c;
    i += decode(line, i, c);
    if (c == POP_DIRECTIONAL_ISOLATE) {
      // One that closes nothing of the line's own would close the line's isolate.
      if (open_isolates == 0) continue;
      --open_isolates;
    } else if (c == LEFT_TO_RIGHT_ISOLATE || c == RIGHT_TO_LEFT_ISOLATE ||
               c == FIRST_STRONG_ISOLATE) {
      // Isolates that the line opens are counted so that each is closed at the line's end.
      ++open_isolates;
    } else if (c < 0x20 && c != '\t') {
      // The tab stays as it is; ESC becomes U+241B.
      c += CONTROL_PICTURES;
    } else if (c == 0x7F) {
      c = DELETE_PICTURE;
    }
    append_utf8(out, c);
    ++chars;
  }
  // The closing isolate also ends the embeddings and overrides opened within it.
  for (; open_isolates > 0; --open_isolates) append_utf8(out, POP_DIRECTIONAL_ISOLATE);
  // This one closes the FIRST_STRONG_ISOLATE opened at the start.
  append_utf8(out, POP_DIRECTIONAL_ISOLATE);
  return out;
}

}  // namespace

std::string dialog_text(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  // One pass; only the lines that are shown are kept.
  std::vector<std::string_view> head;
  // tail is a window over the last DIALOG_TAIL_LINES after the head, so memory stays bounded
  // however many lines arrive.
  std::deque<std::string_view> tail;
  size_t lines = 0;
  auto add = [&](std::string_view line) {
    ++lines;
    if (head.size() < DIALOG_HEAD_LINES) {
      head.push_back(line);
      return;
    }
    tail.push_back(line);
    if (tail.size() > DIALOG_TAIL_LINES) tail.pop_front();
  };
  const std::string_view all = valid;
  size_t start = 0;
  for (size_t i = 0; i < all.size();) {
    char32_t c;
    const size_t n = decode(all, i, c);
    if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) {
      add(all.substr(start, i - start));
      i += n;
      // \r\n counts as one break, not two.
      if (c == '\r' && i < all.size() && all[i] == '\n') ++i;
      start = i;
    } else {
      i += n;
    }
  }
  // The rest after the last break is a line even when it is empty: "a\n" gives two lines.
  add(all.substr(start));

  std::string out;
  for (const auto& line : head) {
    // Lines are joined by newlines; comparing addresses keeps the separator even when the first
    // line comes out empty.
    if (!out.empty() || &line != &head.front()) out += '\n';
    out += dialog_line(line);
  }
  if (lines > DIALOG_HEAD_LINES + DIALOG_TAIL_LINES) {
    out += '\n';
    append_utf8(out, ELLIPSIS);
  }
  for (const auto& line : tail) {
    out += '\n';
    out += dialog_line(line);
  }
  return out;
}

}  // namespace velnor
