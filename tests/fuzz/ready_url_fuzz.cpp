// Feeds: the input as the address of the core's `ready` message to
// parse_absolute_url, alone and with blanks, controls and line breaks around it.
// Asserts: an address read is in its normal form for good: reading it again
// gives it unchanged; libcurl takes it; it holds no space, tab, line break or
// other control character, and is valid UTF-8 when the address was (as every
// address from the core is); and blanks or controls around the address do not
// change how it is read.
#include <curl/curl.h>

#include <memory>

#include "base/text.h"
#include "base/url.h"
#include "fuzz_target.h"

using namespace velnor;

namespace {

bool curl_takes(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u{curl_url(), curl_url_cleanup};
  return u &&
         curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

}  // namespace

FUZZ_TARGET(ready_url) {
  const std::string_view text = fuzz::text(data);
  const auto url = parse_absolute_url(text);
  FUZZ_CHECK(parse_absolute_url(" \t\x01" + std::string(text) + "\r\n\x1f ") == url);
  if (!url) return;
  FUZZ_CHECK(parse_absolute_url(*url) == url);
  FUZZ_CHECK(curl_takes(*url));
  for (const char c : *url) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
  if (is_valid_utf8(text)) FUZZ_CHECK(is_valid_utf8(*url));
}
