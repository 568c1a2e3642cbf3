#pragma once
// One HTTPS GET whose body is streamed to the caller.

#include <chrono>
#include <functional>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

struct tarvHttpsOptions {
  // The whole request: connecting, every redirect and the body, timed on the context's clock.
  tarvDuration limit = std::chrono::seconds(300);
};

// What the caller does with the response. Both run on the thread that called tarvHttpsGet.
struct tarvHttpsHandler {
  // Called once with the final status (after redirects), before any body byte, or at the end
  // for an empty body. An error ends the transfer and is what tarvHttpsGet returns.
  std::function<tarvStatus(int status)> response;
  // Called with each part of the body in order. An error ends the transfer and is returned.
  std::function<tarvStatus(std::span<const unsigned char> data)> body;
};

// The checks a request address must pass before anything is sent: an http or https scheme, a
// host, no blanks or control characters. Error "parse \"<url>\": <reason>". Pure; any thread.
[[nodiscard]] tarvStatus tarvCheckHttpsUrl(std::string_view url);

// One GET of `url` with ordinary redirect following and certificate verification against the
// system's trust store (libcurl on Linux, WinHTTP on Windows); streams the body to `handler` and
// returns the final status once the whole body was delivered. Blocks; any thread. Ends promptly
// when ctx ends or options.limit passes, with that context's error (cancelled or deadline kind).
// Errors of the transport are English technical text; errors of the handler come back unchanged.
[[nodiscard]] tarvResult<int> tarvHttpsGet(const tarvContext& ctx, std::string_view url,
                                           const tarvHttpsHandler& handler,
                                           const tarvHttpsOptions& options = {});
