/*
 * Fetches one https address with libcurl and feeds the body, piece by piece, to the caller's sink.
 * Only https is allowed for the request and for every redirect, the peer is verified, and a
 * transfer ends once no bytes arrive for stall_timeout, while an optional overall timeout bounds
 * the whole request. The header and body callbacks share a Transfer record: they hold max_bytes
 * against the declared length and the bytes received, refuse non-2xx bodies, and store their own
 * failure, which https_get returns before anything else. Any other curl error becomes a readable
 * message naming what was fetched.
 */
#include "update/https_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velnor {
namespace {

constexpr long MAX_REDIRECTS = 5;

// curl_global_init must not run on several threads at once, so call_once runs it a single time
// however many threads fetch.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  const BodySink* sink = nullptr;
  uint64_t received = 0;
  // The callbacks' own error; https_get returns it in preference to curl's code and the HTTP
  // status.
  std::optional<Error> failure;  // set by the write callback
};

// curl reports -1 when no length was declared, as for a chunked response; that and a failed query
// both give nothing.
std::optional<uint64_t> declared_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return std::nullopt;
  return static_cast<uint64_t>(length);
}

std::string too_large(const FetchOptions& o) {
  return "The update server sent more than " + std::to_string(*o.max_bytes) + " bytes for " +
         o.what + ", which is more than the updater accepts.";
}

std::string declared_too_large(const FetchOptions& o, uint64_t declared) {
  return "The update server announced " + std::to_string(declared) + " bytes for " + o.what +
         ", which is more than the updater accepts (" + std::to_string(*o.max_bytes) + " bytes).";
}

bool successful(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Any status from 200 to 299 counts; 0, before any response, does not.
  return status >= 200 && status <= 299;
}

// At the end of a successful response's headers: a declared length above the
// cap ends the transfer before any of the body is taken.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // curl passes headers one line at a time, and the blank line that ends them is "\r\n" or "\n",
  // so at most 2 bytes; redirects and other interim responses end the same way, hence the status
  // check.
  const bool end_of_headers = n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n');
  // Without a cap, or for a non-2xx response, every header line passes untouched.
  if (!end_of_headers || !t.options->max_bytes || !successful(t.curl)) return n;
  if (auto total = declared_length(t.curl); total && *total > *t.options->max_bytes) {
    t.failure = error(declared_too_large(*t.options, *total));
    // Returning fewer bytes than were given makes curl abort the transfer.
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // No failure is stored here, so https_get reports the HTTP status; the CURLE_WRITE_ERROR this
  // causes is accepted by its status check.
  if (!successful(t.curl)) return CURL_WRITEFUNC_ERROR;  // reported after perform
  auto total = declared_length(t.curl);
  // Checked before counting: with max_bytes 1000 and 900 already received, a 200-byte piece fails
  // (1100 > 1000) and none of it reaches the sink; a piece that brings the total to exactly 1000
  // passes.
  if (t.options->max_bytes && t.received + n > *t.options->max_bytes) {
    t.failure = error(too_large(*t.options));
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += n;
  try {
    auto r = (*t.sink)(std::span(reinterpret_cast<const uint8_t*>(data), n), total);
    if (!r) {
      t.failure = r.error();
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (const std::bad_alloc&) {
    t.failure = error("There is not enough memory to hold " + t.options->what + ".");
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

std::string seconds(std::chrono::milliseconds d) {
  auto ms = d.count();
  // Whole seconds print as seconds, 5000 giving "5 s"; anything else stays in milliseconds, 1500
  // giving "1500 ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

Error transfer_error(CURLcode code, const char* detail, const FetchOptions& o, bool timed_out) {
  // The text curl wrote into its error buffer is preferred when there is any, else the generic
  // text for the code.
  std::string why = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return error("The update server sent the request for " + o.what +
                   " to an address that is not https, so it was refused.");
    case CURLE_TOO_MANY_REDIRECTS:
      return error("The update server redirected the request for " + o.what + " too many times.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return error("Could not connect to the update server (" + why + ").");
    case CURLE_OPERATION_TIMEDOUT:
      // curl reports both the overall limit and a stall with this one code; timed_out tells them
      // apart.
      if (timed_out)
        return error("The update server did not deliver " + o.what + " within " +
                     seconds(*o.timeout) + ".");
      return error("The update server stopped sending " + o.what + " (" + why + ").");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return error("The connection to the update server broke before " + o.what +
                   " was complete (" + why + ").");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
      return error("The update server's identity could not be verified (" + why + ").");
    default:
      return error("The request to the update server for " + o.what + " failed (" + why + ").");
  }
}

}  // namespace

bool is_https_url(const std::string& url) {
  init_curl();
  // curl's own URL parser judges the scheme and host as curl will when fetching; an address it
  // cannot parse is not https.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  // The scheme must be exactly "https" and the host must be non-empty.
  bool https = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               std::string(scheme) == "https" &&
               curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && *host;
  curl_free(scheme);
  curl_free(host);
  return https;
}

Result<void> https_get(const std::string& url, const FetchOptions& options, const BodySink& sink) {
  if (!is_https_url(url))
    return error("The address of " + options.what + " is not an https address: " + url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
    return error("The network library could not start a request for " + options.what + ".");
  Transfer t;
  t.curl = curl.get();
  t.options = &options;
  t.sink = &sink;
  // curl writes its error text into this buffer, which must outlive curl_easy_perform.
  char detail[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The first request and every redirect are both limited to https, so a redirect to http ends
  // with CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_bundle) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_bundle->c_str());
  // Keeps curl from using signals for its timeouts, as fetches run on threads other than the main
  // one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Velnor-updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Example: a stall_timeout of 60000 ms gives a 60000 ms connect limit and a stall after 60 s
  // below 1 byte a second; 1500 ms rounds up to 2 s, and anything up to 1000 ms, zero included,
  // gives 1 s.
  const long stall_ms = static_cast<long>(options.stall_timeout.count());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, stall_ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (stall_ms + 999) / 1000));
  // With no overall timeout, only the connect limit and the stall rule bound the transfer.
  if (options.timeout)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));

  const auto started = std::chrono::steady_clock::now();
  CURLcode code = curl_easy_perform(c);
  if (t.failure) return *t.failure;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The message names the address last requested, after any redirects, or the given one when curl
  // reports none.
  if ((code == CURLE_OK || code == CURLE_WRITE_ERROR) && (status < 200 || status > 299)) {
    char* last = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &last);
    return error("The update server answered the request for " + options.what +
                 " with HTTP status " + std::to_string(status) + " (" + (last ? last : url) + ").");
  }
  if (code != CURLE_OK) {
    // A stall fires only after stall_timeout without a byte; earlier, the whole
    // request's limit fired (curl's clock and ours can differ by a tick).
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Example: with a timeout of 30 s and a stall limit of 60 s, a timeout at 30 s falls before
    // any stall could fire, so it is the overall limit; with a timeout of 120 s, one at 61 s is a
    // stall.
    bool timed_out =
        options.timeout && (elapsed >= *options.timeout || elapsed < options.stall_timeout);
    return transfer_error(code, detail, options, timed_out);
  }
  return ok();
}

}  // namespace velnor
