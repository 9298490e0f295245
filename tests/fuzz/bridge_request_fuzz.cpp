// Feeds: the input as one message of the page bridge script (the envelope
// {"url", "request"} with the page's request inside) to read_bridge_request,
// for the main window and for a window with another label, and its outcome
// to bridge_reply; the arguments of an admitted call to open_dialog_options.
// Asserts: every reply is a JSON object that carries the request's id and
// says whether it succeeded; another window is refused every command; the
// main window is let through only the open-file dialog, and only from the
// shell's own pages or from http pages on 127.0.0.1 as libcurl reads the
// frame's address; the dialog's filters keep only non-empty extensions.
#include <curl/curl.h>

#include <memory>

#include "config/acl.h"
#include "config/assets.h"
#include "config/bridge_request.h"
#include "fuzz_target.h"
#include "linux/webview_dialog.h"

using namespace velnor;

namespace {

std::string url_part(const std::string& url, CURLUPart which) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u{curl_url(), curl_url_cleanup};
  char* value = nullptr;
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(u.get(), which, &value, 0) != CURLUE_OK || !value)
    return "";
  std::string out = value;
  curl_free(value);
  return out;
}

void check_reply(const BridgeRequest& request) {
  const Result<nlohmann::json> outcome = request.invocation
                                             ? Result<nlohmann::json>(request.invocation->args)
                                             : Result<nlohmann::json>(request.invocation.error());
  const auto reply = nlohmann::json::parse(bridge_reply(request.id, outcome), nullptr, false);
  FUZZ_CHECK(reply.is_object() && reply.contains("id") && reply["ok"].is_boolean());
  FUZZ_CHECK(reply["ok"].get<bool>() == request.invocation.has_value());
  FUZZ_CHECK(reply["id"] == request.id);
}

}  // namespace

FUZZ_TARGET(bridge_request) {
  static const ResolvedAcl acl = build_resolved_acl();
  const std::string_view message = fuzz::text(data);

  const BridgeRequest other = read_bridge_request(acl, "settings", message);
  FUZZ_CHECK(!other.invocation);
  check_reply(other);

  const BridgeRequest main = read_bridge_request(acl, "main", message);
  check_reply(main);
  if (!main.invocation) return;
  FUZZ_CHECK(main.invocation->key == "plugin:dialog|open");
  const std::string url = nlohmann::json::parse(message)["url"];
  FUZZ_CHECK(is_asset_url(url) || (url_part(url, CURLUPART_SCHEME) == "http" &&
                                   url_part(url, CURLUPART_HOST) == "127.0.0.1"));
  for (const auto& filter : open_dialog_options(main.invocation->args).filters) {
    FUZZ_CHECK(!filter.extensions.empty());
    for (const auto& extension : filter.extensions) FUZZ_CHECK(!extension.empty());
  }
}
