// Feeds: the input's first line as a URL Pattern constructor string to
// UrlPattern::compile, and the rest as a page address to matches() of that
// pattern and of the built-in remote page pattern.
// Asserts: an address that the built-in pattern admits is http on the host
// 127.0.0.1, as libcurl reads it; for an address libcurl reads, the pattern
// spelled from its own parts, every character escaped, compiles and matches it.
#include <curl/curl.h>

#include <memory>

#include "base/url_pattern.h"
#include "config/acl.h"
#include "fuzz_target.h"

using namespace velnor;

namespace {

struct Parts {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url{curl_url(), curl_url_cleanup};

  std::optional<std::string> get(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out = value;
    curl_free(value);
    return out;
  }
};

std::optional<Parts> read_url(const std::string& text) {
  Parts parts;
  if (!parts.url || curl_url_set(parts.url.get(), CURLUPART_URL, text.c_str(),
                                 CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return parts;
}

// "scheme://host[:port]path[?query][#fragment]"; no user name or password,
// which then match any.
std::string literal_pattern(const Parts& parts) {
  std::string text = fuzz::escaped(parts.get(CURLUPART_SCHEME).value_or("")) + "://" +
                     fuzz::escaped(parts.get(CURLUPART_HOST).value_or(""));
  if (auto port = parts.get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
    text += ":" + fuzz::escaped(*port);
  // The path's first '/' ends the host and port: it stays as it is.
  const std::string path = parts.get(CURLUPART_PATH).value_or("");
  text += path.starts_with('/') ? "/" + fuzz::escaped(std::string_view(path).substr(1))
                                : fuzz::escaped(path);
  if (auto query = parts.get(CURLUPART_QUERY)) text += "?" + fuzz::escaped(*query);
  if (auto fragment = parts.get(CURLUPART_FRAGMENT)) text += "#" + fuzz::escaped(*fragment);
  return text;
}

}  // namespace

FUZZ_TARGET(url_pattern) {
  static const UrlPattern remote = *UrlPattern::compile(REMOTE_PAGE_PATTERN);
  const std::string_view text = fuzz::text(data);
  const size_t newline = text.find('\n');
  const std::string_view pattern_text = text.substr(0, newline);
  const std::string url(newline == std::string_view::npos ? "" : text.substr(newline + 1));

  // Any pattern against any address: no crash, no undefined behaviour.
  if (auto pattern = UrlPattern::compile(pattern_text)) (void)pattern->matches(url);

  const auto parts = read_url(url);
  if (remote.matches(url)) {
    FUZZ_CHECK(parts && parts->get(CURLUPART_SCHEME) == "http" &&
               parts->get(CURLUPART_HOST) == "127.0.0.1");
  }
  if (!parts) return;
  auto literal = UrlPattern::compile(literal_pattern(*parts));
  FUZZ_CHECK(literal);
  FUZZ_CHECK(literal->matches(url));
}
