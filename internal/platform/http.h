// HTTP requests through libcurl: TLS verification on, bounded redirects, a time limit for the
// whole exchange, a cap on what is read of a reply, and streaming of large bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty or when the method is not GET
  long timeout_ms = 30000;  // the whole exchange, the transfer included
  long max_redirects = 5;
  // Only https addresses (redirects included) are asked; else http and https.
  bool https_only = false;
  // Every address asked, redirects included, is https or plain http to this machine; a redirect
  // elsewhere fails before anything is sent to it.
  bool https_or_loopback = false;
  // A redirect from https to plain http fails before anything is sent to it; the address asked
  // first may be plain http (one the user typed), and so may its redirects while they stay so.
  bool refuse_downgrade = false;
  // Compressed replies are asked for and unpacked; max_body_bytes counts the unpacked bytes.
  bool accept_compressed = false;
  // What is kept of the reply body; the rest is not read (the reply is cut, not failed).
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
  // When set, the body goes here piece by piece instead of into the response; a false answer
  // aborts the transfer. `declared` is the reply's Content-Length (or -1), `status` its HTTP
  // status.
  std::function<bool(std::string_view piece, std::int64_t declared, long status)> on_body;
  // Certificate authorities to trust instead of the system's (tests with their own CA).
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool truncated = false;  // the body was cut at max_body_bytes
  std::int64_t declared_length = -1;
};

// Performs the request. Transport failures (no connection, TLS, time-out, too many redirects,
// a refused address, an aborted stream) are errors with curl's explanation; any HTTP status is
// a response. Redirects are followed hop by hop, each address checked before it is asked.
Result<HttpResponse> HttpDo(const HttpRequest& request);

// The standard reason phrase of a status ("Bad Gateway" for 502), or "" when unknown.
std::string_view HttpReasonPhrase(long status);

// Whether the address names the loopback host (localhost, 127.x.x.x, [::1]).
bool IsLoopbackUrl(std::string_view url);

// Whether a secret or a program may travel to the address: https, or plain http to this
// machine (local services and test servers).
bool IsHttpsOrLoopback(std::string_view url);

}  // namespace quorvel::platform
