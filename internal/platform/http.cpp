#include "internal/platform/http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "internal/platform/ascii.h"

namespace quorvel::platform {

namespace {

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  CURL* curl = nullptr;
  bool aborted_by_reader = false;
  bool cut = false;
};

std::int64_t DeclaredLength(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return static_cast<std::int64_t>(length);
}

// The absolute address a 3xx reply points to, or "" when it points nowhere.
std::string RedirectTarget(CURL* curl) {
  char* target = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) return {};
  return target;
}

size_t OnBody(char* ptr, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view piece(ptr, n);
  // The body of a redirect that will be followed (or refused) is nobody's content.
  if (t->request->max_redirects > 0 && !RedirectTarget(t->curl).empty()) return n;
  if (t->request->on_body) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t->request->on_body(piece, DeclaredLength(t->curl), status)) {
      t->aborted_by_reader = true;
      return 0;
    }
    return n;
  }
  const std::size_t room = t->request->max_body_bytes - t->response.body.size();
  if (n > room) {
    t->response.body.append(ptr, room);
    t->cut = true;
    return 0;  // the rest is not read
  }
  t->response.body.append(piece);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool IsHttps(std::string_view url) { return StartsWith(ToLowerAscii(TrimAsciiSpace(url)), "https://"); }

// Whether the request may go to `url` at all: its scheme, and with `https_or_loopback` its host.
bool AddressAccepted(const HttpRequest& request, std::string_view url) {
  const std::string lower = ToLowerAscii(TrimAsciiSpace(url));
  if (request.https_only) return IsHttps(lower);
  if (request.https_or_loopback) return IsHttpsOrLoopback(lower);
  return StartsWith(lower, "https://") || StartsWith(lower, "http://");
}

std::string_view AcceptedAddresses(const HttpRequest& request) {
  if (request.https_only) return "only https addresses are accepted";
  if (request.https_or_loopback) return "only https addresses are accepted (plain http only to this machine)";
  return "only http and https addresses are accepted";
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// "scheme://host:port" of an address (the port made explicit), or "" when it does not parse.
std::string Origin(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part[3] = {};
    const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
    bool whole = true;
    for (int i = 0; i < 3; ++i) whole = curl_url_get(u, which[i], &part[i], CURLU_DEFAULT_PORT) == CURLUE_OK && whole;
    if (whole) out = ToLowerAscii(fmt::format("{}://{}:{}", part[0], part[1], part[2]));
    for (char* p : part) curl_free(p);
  }
  curl_url_cleanup(u);
  return out;
}

// A hop to another origin gets no credentials meant for the first, as curl's own redirects do.
void LeaveCredentialsBehind(Headers& headers) {
  std::erase_if(headers, [](const auto& h) {
    const std::string name = ToLowerAscii(h.first);
    return name == "authorization" || name == "cookie" || name == "proxy-authorization";
  });
}

// One exchange with one address; `redirect` receives where a 3xx reply points.
Result<HttpResponse> PerformOnce(const HttpRequest& request, const Headers& request_headers, const std::string& url,
                                 const std::string& method, bool send_body, long timeout_ms, std::string& redirect) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error("could not start a web request");
  Transfer t;
  t.request = &request;
  t.curl = curl.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request_headers) {
    curl_slist* next = curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (next == nullptr) return Error("could not build the request headers");
    (void)headers.release();
    headers.reset(next);
  }
  // A body the caller did not give is sent without "Expect: 100-continue" delays.
  curl_slist* next = curl_slist_append(headers.get(), "Expect:");
  if (next != nullptr) {
    (void)headers.release();
    headers.reset(next);
  }
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Redirects are followed here, hop by hop, so that each address is checked before it is asked.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quorvel");
  if (request.accept_compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (method != "GET" || send_body) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (send_body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  t.response.declared_length = DeclaredLength(c);
  redirect = RedirectTarget(c);
  if (code == CURLE_WRITE_ERROR && t.cut) {
    t.response.truncated = true;
  } else if (code != CURLE_OK) {
    if (t.aborted_by_reader) return Error("the transfer was stopped");
    if (code == CURLE_OPERATION_TIMEDOUT) return Error(fmt::format("timed out after {} ms", request.timeout_ms));
    return Error(message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(code)));
  }
  return std::move(t.response);
}

}  // namespace

Result<HttpResponse> HttpDo(const HttpRequest& request) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!AddressAccepted(request, request.url)) {
    return Error(fmt::format("{}: {}", AcceptedAddresses(request), request.url));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeout_ms);
  std::string url = request.url;
  std::string method = request.method;
  bool send_body = !request.body.empty() || request.method != "GET";
  Headers headers = request.headers;
  for (long hop = 0;; ++hop) {
    const long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return Error(fmt::format("timed out after {} ms", request.timeout_ms));
    std::string redirect;
    auto response = PerformOnce(request, headers, url, method, send_body, left, redirect);
    if (!response || redirect.empty() || request.max_redirects <= 0) return response;
    if (hop >= request.max_redirects) {
      return Error(fmt::format("more than {} redirects", request.max_redirects));
    }
    if (!AddressAccepted(request, redirect)) {
      return Error(fmt::format("refused a redirect to {}: {}", redirect, AcceptedAddresses(request)));
    }
    if (request.refuse_downgrade && IsHttps(url) && !IsHttps(redirect)) {
      return Error(fmt::format("refused a redirect to {}: it leaves https for plain http", redirect));
    }
    // As browsers do: 303 always, and 301/302 after a POST, continue as a GET without the body.
    const long status = response->status;
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      send_body = false;
    }
    if (Origin(redirect).empty() || Origin(redirect) != Origin(url)) LeaveCredentialsBehind(headers);
    url = std::move(redirect);
  }
}

std::string_view HttpReasonPhrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool IsLoopbackUrl(std::string_view url) {
  const std::string lower = ToLowerAscii(TrimAsciiSpace(url));
  const std::size_t scheme = lower.find("://");
  if (scheme == std::string::npos) return false;
  std::string_view rest = std::string_view(lower).substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const bool dotted_127 = host.rfind("127.", 0) == 0 &&
                          host.find_first_not_of("0123456789.") == std::string_view::npos;
  return host == "localhost" || host == "[::1]" || dotted_127;
}

bool IsHttpsOrLoopback(std::string_view url) {
  const std::string lower = ToLowerAscii(TrimAsciiSpace(url));
  return lower.rfind("https://", 0) == 0 || (lower.rfind("http://", 0) == 0 && IsLoopbackUrl(lower));
}

}  // namespace quorvel::platform
