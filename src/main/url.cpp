/*
 * Normalises an absolute URL with libcurl's URL API, also accepting schemes curl itself does not
 * support; a failure at any step gives nothing.
 */
#include "main/url.h"

#include <curl/curl.h>

#include <memory>

namespace velnor {

std::optional<std::string> parse_absolute_url(const std::string& text) {
  // curl reads a C string, so an embedded NUL would cut the input short.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* normal = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &normal, 0) != CURLUE_OK) return std::nullopt;
  std::string result(normal);
  curl_free(normal);
  return result;
}

}  // namespace velnor
