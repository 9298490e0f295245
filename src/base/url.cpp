#include "base/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/text.h"

// Browsers read an address by the WHATWG URL Standard. libcurl parses by RFC
// 3986 and refuses much of what browsers take (blanks around the address, a
// space in the path, tabs and newlines inside it, "http:\\host\"); its own
// flags do not close the gap (CURLU_ALLOW_SPACE keeps the spaces raw,
// CURLU_URLENCODE writes a space in the query as "+" and none in the
// fragment). So the standard's clean-up, its slashes and its percent-encoding
// happen here, its refusals of a host too, and libcurl checks and normalises
// what is left: the port, IP literals, the dot segments of the path.
namespace velnor {
namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Blanks and C0 controls around the address go; tabs and newlines inside it too.
std::string strip_and_remove_tab_newline(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The standard's percent-encode sets; every one holds the C0 controls and
// everything above '~'.
enum class EncodeSet { fragment, query, special_query, path, userinfo };

bool encoded_in(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const std::string_view fragment = " \"<>`";
  const std::string_view query = " \"#<>";
  const std::string_view path_extra = "?^`{}";
  const std::string_view userinfo_extra = "/:;=@[\\]|";
  switch (set) {
    case EncodeSet::fragment:
      return fragment.find(c) != std::string_view::npos;
    case EncodeSet::query:
      return query.find(c) != std::string_view::npos;
    case EncodeSet::special_query:
      return c == '\'' || query.find(c) != std::string_view::npos;
    case EncodeSet::path:
      return query.find(c) != std::string_view::npos ||
             path_extra.find(c) != std::string_view::npos;
    case EncodeSet::userinfo:
      return encoded_in(c, EncodeSet::path) || userinfo_extra.find(c) != std::string_view::npos;
  }
  return true;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (encoded_in(c, set)) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      unsigned value = 0;
      std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The special schemes and their default ports (file has none).
struct SpecialScheme {
  std::string_view name;
  std::string_view default_port;
};
constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{
    {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}, {"file", ""}}};

const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& s : SPECIAL_SCHEMES)
    if (s.name == scheme) return &s;
  return nullptr;
}

// One part of an IPv4 address as the standard reads it: decimal, 0x-hex or
// 0-octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = is_digit(c) ? c - '0' : is_hex_digit(c) ? ascii_lower(c) - 'a' + 10 : base;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way
  }
  return value;
}

// A host whose last label is a number is an IPv4 address: it must be a valid one.
bool ends_in_a_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool valid_ipv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::vector<uint64_t> numbers;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    auto n = ipv4_number(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!n) return false;
    numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.size() > 4) return false;
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return false;
  return numbers.back() < (1ull << (8 * (5 - numbers.size())));
}

// The host of a special URL as the standard leaves it (percent-decoded, ASCII
// lower case), or nothing where the standard refuses it.
std::optional<std::string> special_host(std::string_view host) {
  if (host.starts_with('[')) {
    // IPv6: libcurl checks the form; the standard knows no zone id.
    if (!host.ends_with(']') ||
        host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") !=
            std::string_view::npos)
      return std::nullopt;
    return std::string(host);
  }
  std::string decoded = percent_decode(host);
  if (decoded.empty()) return std::nullopt;
  for (char& c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string::npos)
      return std::nullopt;
    c = ascii_lower(c);
  }
  if (ends_in_a_number(decoded) && !valid_ipv4(decoded)) return std::nullopt;
  return decoded;
}

// Path segments that the standard reads as "." or ".." although written
// with "%2e", written plainly so that libcurl removes them too.
std::string dot_segments_plain(std::string_view path) {
  std::string out;
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string segment(path.substr(start, end - start));
    std::string lower;
    for (char c : segment) lower += ascii_lower(c);
    if (lower == "%2e") segment = ".";
    if (lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") segment = "..";
    out += segment;
    if (end < path.size()) out += '/';
    start = end + 1;
  }
  return out;
}

std::string curl_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

}  // namespace

std::optional<std::string> parse_absolute_url(std::string_view text) {
  std::string input = strip_and_remove_tab_newline(text);

  // The scheme: a letter, then letters, digits, "+", "-" and ".", up to ":".
  const size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(input[0])) return std::nullopt;
  std::string scheme;
  for (char c : std::string_view(input).substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += ascii_lower(c);
  }
  std::string rest = input.substr(colon + 1);
  const SpecialScheme* special = special_scheme(scheme);

  if (special) {
    // A backslash before the query is a slash.
    for (char& c : rest) {
      if (c == '?' || c == '#') break;
      if (c == '\\') c = '/';
    }
  }
  if (special && scheme != "file") {
    // Any number of slashes, none included, lead to the host.
    rest.erase(0, rest.find_first_not_of('/'));
  } else {
    // Only addresses with an authority are taken, as before ("mailto:x" is not).
    if (!rest.starts_with("//")) return std::nullopt;
    rest.erase(0, 2);
  }

  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = std::string_view(rest).substr(0, authority_end);
  const std::string_view tail = std::string_view(rest).substr(authority_end);

  // Credentials end at the last "@"; the first ":" in them ends the user.
  std::string credentials;
  std::string_view host_port = authority;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const size_t split = userinfo.find(':');
    const std::string user = percent_encode(userinfo.substr(0, split), EncodeSet::userinfo);
    const std::string password =
        split == std::string_view::npos
            ? std::string()
            : percent_encode(userinfo.substr(split + 1), EncodeSet::userinfo);
    if (!user.empty() || !password.empty())
      credentials = user + (password.empty() ? "" : ":" + password) + "@";
    host_port = authority.substr(at + 1);
  }

  // The port: digits only, empty allowed; the host before it.
  const size_t bracket = host_port.rfind(']');
  const size_t port_colon = host_port.find(':', bracket == std::string_view::npos ? 0 : bracket);
  std::string_view host = host_port.substr(0, port_colon);
  const std::string_view port =
      port_colon == std::string_view::npos ? std::string_view() : host_port.substr(port_colon + 1);
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // libcurl writes every host percent-decoded, and the standard reads a
  // special one so, as UTF-8: bytes that are not make no address (a browser
  // refuses "http://a%C3/").
  if (!is_valid_utf8(percent_decode(host))) return std::nullopt;
  // Only a file address goes without a host; libcurl would take the path's
  // first segment for one ("foo:///a/b" as "foo://a/b").
  if (host.empty() && scheme != "file") return std::nullopt;
  // A browser keeps the percent signs of another scheme's host; libcurl
  // decodes them, and reads "foo://1%2e2/" as "foo://1.2/" but that as
  // "foo://1.0.0.2/". Such a host is not taken.
  if (!special && host.find('%') != std::string_view::npos) return std::nullopt;
  std::string host_text(host);
  if (special && scheme != "file") {
    auto checked = special_host(host);
    if (!checked) return std::nullopt;
    host_text = std::move(*checked);
  }

  const size_t query_start = std::min(tail.find_first_of("?#"), tail.size());
  const size_t fragment_start = std::min(tail.find('#'), tail.size());
  const std::string rebuilt =
      scheme + "://" + credentials + host_text + (port.empty() ? "" : ":" + std::string(port)) +
      percent_encode(dot_segments_plain(tail.substr(0, query_start)), EncodeSet::path);

  // libcurl reads and normalises up to the path; it would drop an empty
  // query or fragment, which the standard keeps.
  CurlUrl url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, rebuilt.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK)
    return std::nullopt;
  if (special && !special->default_port.empty() &&
      curl_part(url.get(), CURLUPART_PORT) == special->default_port)
    curl_url_set(url.get(), CURLUPART_PORT, nullptr, 0);
  // A file address is "file://" and its path, as libcurl writes it, except
  // that libcurl 7.88 writes "file:///" as "file://(nil)".
  std::string normal = scheme == "file" ? "file://" + curl_part(url.get(), CURLUPART_PATH)
                                        : curl_part(url.get(), CURLUPART_URL);
  if (normal.empty()) return std::nullopt;
  // The normal form must read again: libcurl turns "file:///./c:" into
  // "file:///c:", whose drive letter it refuses.
  CurlUrl again(curl_url(), curl_url_cleanup);
  if (!again || curl_url_set(again.get(), CURLUPART_URL, normal.c_str(),
                             CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (query_start < fragment_start)
    normal += "?" + percent_encode(tail.substr(query_start + 1, fragment_start - query_start - 1),
                                   special ? EncodeSet::special_query : EncodeSet::query);
  if (fragment_start < tail.size())
    normal += "#" + percent_encode(tail.substr(fragment_start + 1), EncodeSet::fragment);
  return normal;
}

}  // namespace velnor
