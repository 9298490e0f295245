// HTTPS GET on libcurl for the updater: https only (redirects included), the
// system's trust store unless a bundle is given, peers always verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace velnor {

struct FetchOptions {
  std::optional<std::chrono::milliseconds> timeout;  // the whole request; none: unbounded
  std::chrono::milliseconds stall_timeout{60'000};   // longest time without a byte
  std::optional<std::string> ca_bundle;              // none: the system's store
  std::optional<uint64_t> max_bytes;  // larger bodies fail, a larger declared length at once
  std::string what = "the update";    // named in error texts
};

// Receives each piece of a successful response's body with the declared total
// length; returns an error to stop the transfer with that error.
using BodySink =
    std::function<Result<void>(std::span<const uint8_t> piece, std::optional<uint64_t> total)>;

Result<void> https_get(const std::string& url, const FetchOptions& options, const BodySink& sink);

// True for an absolute https address with a host.
bool is_https_url(const std::string& url);

}  // namespace velnor
