/*
 * Compiles a URL Pattern constructor string into eight Wildcard components and tests URLs against
 * them by having libcurl split each URL into its parts. compile cuts the pattern text by hand at
 * unescaped delimiters, fills absent components with "*", and passes each one through component,
 * which refuses named groups and the UNSUPPORTED characters. matches parses the URL with curl,
 * lowercases its scheme and host as compile lowercased the pattern's, and requires every part to
 * match its wildcard; a part curl does not report is read as empty text.
 */
#include "base/url_pattern.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace velnor {
namespace {

// Characters with a meaning in the URL Pattern syntax that this matcher does
// not implement: groups, regular expressions and modifiers.
constexpr std::string_view UNSUPPORTED = "(){}+?";

// Only ASCII letters change, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Position of the first unescaped character of `stops` at or after `from`.
size_t find_unescaped(std::string_view s, std::string_view stops, size_t from = 0) {
  // A backslash skips the character after it, so escaped delimiters never stop the scan: in
  // "a\:b:c" with stops ":" the result is 4, not 2.
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (stops.find(s[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// Returns the first `end` characters and drops them from `s`; npos takes the whole rest and leaves
// `s` empty.
std::string_view take(std::string_view& s, size_t end) {
  std::string_view head = s.substr(0, end);
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return head;
}

// Any ':' followed by a letter, '_' or '$' counts as a named group and refuses the component. '?'
// is passed as a literal but is then refused, because UNSUPPORTED lists it.
std::optional<Wildcard> component(std::string_view text) {
  // A ':' that starts a name is a named group.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == ':' && (std::isalpha(static_cast<unsigned char>(text[i + 1])) ||
                           text[i + 1] == '_' || text[i + 1] == '$'))
      return std::nullopt;
  return Wildcard::parse(text, false, UNSUPPORTED);
}

// Owns a CURLU handle that curl_url_cleanup frees when the object goes out of scope; curl_url()
// can return null, which matches checks.
struct CurlUrl {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle{curl_url(), curl_url_cleanup};

  // Gives "" when curl reports an error or no value, so an absent part such as a missing user name
  // matches only a pattern that accepts empty text, such as "*".
  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || !value) return "";
    std::string out = value;
    curl_free(value);
    return out;
  }
};

}  // namespace

std::optional<UrlPattern> UrlPattern::compile(std::string_view text) {
  std::string_view rest = text;
  const size_t colon = find_unescaped(rest, ":/?#");
  // The scheme must end before any '/', '?' or '#', and it must not be empty: "/path" or ":x"
  // fails to compile.
  if (colon == std::string_view::npos || rest[colon] != ':' || colon == 0) return std::nullopt;
  // Drops the ':' after the scheme.
  const std::string protocol = ascii_lower(take(rest, colon));
  rest.remove_prefix(1);

  // User name and password default to "*", but hostname and port default to empty, which matches
  // only an empty host or port.
  std::string username = "*", password = "*", hostname, port, pathname, search, hash;
  // Without "//" there is no authority, and everything after the scheme is read as path, search
  // and hash.
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::string_view authority = take(rest, find_unescaped(rest, "/?#"));
    // The user info ends at the first unescaped '@'. For "bob:pw@h" the user name is "bob" and the
    // password "pw"; for "bob@h" the password stays "*"; for "@h" the user name is empty.
    if (size_t at = find_unescaped(authority, "@"); at != std::string_view::npos) {
      std::string_view userinfo = take(authority, at);
      authority.remove_prefix(1);
      const size_t sep = find_unescaped(userinfo, ":");
      username = std::string(take(userinfo, sep));
      if (!userinfo.empty()) password = std::string(userinfo.substr(1));
    }
    // An IPv6 host keeps its brackets; the port follows the last unescaped ':'.
    size_t port_sep =
        find_unescaped(authority, ":", authority.starts_with('[') ? authority.find(']') : 0);
    // For "[::1]:8080" the search starts at the ']' at index 4, giving hostname "[::1]" and port
    // "8080". If there is a '[' with no ']', find returns npos and the whole authority becomes the
    // hostname.
    hostname = ascii_lower(take(authority, port_sep));
    // "host:" leaves an empty port.
    if (!authority.empty()) port = std::string(authority.substr(1));
  }
  pathname = std::string(take(rest, find_unescaped(rest, "?#")));
  if (rest.starts_with('?')) {
    rest.remove_prefix(1);
    search = std::string(take(rest, find_unescaped(rest, "#")));
  }
  // The hash is everything after the first '#', including any later '#'.
  if (rest.starts_with('#')) hash = std::string(rest.substr(1));

  if (pathname.empty() || pathname == "/") pathname = "*";
  if (search.empty()) search = "*";
  if (hash.empty()) hash = "*";

  UrlPattern p;
  const std::pair<Wildcard*, const std::string*> parts[] = {
      {&p.protocol_, &protocol}, {&p.username_, &username}, {&p.password_, &password},
      {&p.hostname_, &hostname}, {&p.port_, &port},         {&p.pathname_, &pathname},
      {&p.search_, &search},     {&p.hash_, &hash}};
  // Components compile in order, and the first one that fails rejects the whole pattern.
  for (auto [slot, source] : parts) {
    auto compiled = component(*source);
    if (!compiled) return std::nullopt;
    *slot = std::move(*compiled);
  }
  return p;
}

bool UrlPattern::matches(std::string_view url) const {
  CurlUrl u;
  // A null handle, or text curl cannot parse as a URL, matches nothing. CURLU_NON_SUPPORT_SCHEME
  // lets curl accept schemes it does not itself handle.
  if (!u.handle || curl_url_set(u.handle.get(), CURLUPART_URL, std::string(url).c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  return protocol_.matches(ascii_lower(u.part(CURLUPART_SCHEME))) &&
         username_.matches(u.part(CURLUPART_USER)) &&
         password_.matches(u.part(CURLUPART_PASSWORD)) &&
         hostname_.matches(ascii_lower(u.part(CURLUPART_HOST))) &&
         port_.matches(u.part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) &&
         pathname_.matches(u.part(CURLUPART_PATH)) && search_.matches(u.part(CURLUPART_QUERY)) &&
         hash_.matches(u.part(CURLUPART_FRAGMENT));
}

// Returns the source texts, including the "*" defaults that compile filled in.
UrlPattern::Components UrlPattern::components() const {
  return {protocol_.text(), username_.text(), password_.text(), hostname_.text(),
          port_.text(),     pathname_.text(), search_.text(),   hash_.text()};
}

}  // namespace velnor
