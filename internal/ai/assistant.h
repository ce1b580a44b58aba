// The assistant service's clients: the token manager that fetches and caches the short-lived
// bearer token, the settings assistant and the engrave assistant, with the checks made before
// anything is sent and the replies they understand.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/http.h"
#include "internal/platform/json.h"
#include "internal/platform/time.h"

namespace quorvel::ai {

using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;

// An error of the service or of the checks before sending: "<code>: <message>", or the
// message alone without a code.
struct PortalError {
  std::string code, message;
  long status = 0;  // HTTP status; 0 without a reply
  std::string Text() const { return code.empty() ? message : code + ": " + message; }
  Error ToError() const { return Error(Text()); }
};

// Sends a JSON request below the service's address on the user's behalf and decodes the JSON
// reply into `reply`.
class CustomerAuthedJSONDoer {
 public:
  virtual ~CustomerAuthedJSONDoer() = default;
  virtual Status DoCustomerAuthedJSON(std::string_view method, std::string_view path, const Json& body,
                                      Json& reply) = 0;
};

// The account requester: the user's credential (a setting or $QUORVEL_ASSISTANT_KEY) as bearer
// token, https only (plain http to this machine for local services), 30 s per request.
class CredentialRequester : public CustomerAuthedJSONDoer {
 public:
  CredentialRequester(std::string base_url, std::string credential, std::string ca_file = {});
  // The credential from the environment (empty when none is set).
  static std::string CredentialFromEnvironment();
  Status DoCustomerAuthedJSON(std::string_view method, std::string_view path, const Json& body,
                              Json& reply) override;

 private:
  std::string base_url_, credential_, ca_file_;
};

// Whether an address may carry the bearer token: https, or http to the loopback host.
bool SafeServiceAddress(std::string_view url);

struct Token {
  std::string token;
  platform::TimePoint expiresAt;
};

class TokenManager {
 public:
  using Clock = std::function<platform::TimePoint()>;
  explicit TokenManager(std::shared_ptr<CustomerAuthedJSONDoer> doer, Clock now = platform::Now,
                        std::chrono::seconds skew = std::chrono::seconds(30));
  // The cached token while it is valid for longer than the skew; else one refresh (callers
  // arriving meanwhile wait for it and share its result).
  Result<Token> EnsureValidToken();
  struct State {
    bool held = false;
    platform::TimePoint expiresAt{};
  };
  State Status();

 private:
  std::mutex mu_;
  std::shared_ptr<CustomerAuthedJSONDoer> doer_;
  Clock now_;
  std::chrono::seconds skew_;
  std::string token_;
  platform::TimePoint expires_at_{};
};

struct SettingsAssistantResult {
  std::string response, model;
};
Json ToJson(const SettingsAssistantResult& r);

struct EngraveAssistantResult {
  Json proposedPatch, warnings, questions, explanations;  // null when the reply has none
  std::string model;
};
Json ToJson(const EngraveAssistantResult& r);

// How a client reaches the service: its base address, the certificate authorities to trust
// instead of the system's (tests), the time limit of one request and the reply cap.
struct ClientOptions {
  std::string ca_file;
  long timeout_ms = 30000;
  std::size_t max_reply_bytes = 1u << 20;
};

// The first 40 keys in byte order, values trimmed, blank ones dropped, each cut to 200 characters.
std::map<std::string, std::string> SanitizeCurrentSettings(const std::map<std::string, std::string>& settings);

struct ImageDetails {
  std::string mime, filename;
};
// The image's type (declared, else sniffed; SVG by name or content) and a file name that fits it.
Result<ImageDetails> NormalizeImageDetails(std::string_view image, std::string_view filename,
                                           std::string_view declared);

// What each assistant makes of the service's reply: its result, or the service's error.
Result<SettingsAssistantResult> ReadSettingsAssistantReply(const platform::HttpResponse& reply);
Result<EngraveAssistantResult> ReadEngraveAssistantReply(const platform::HttpResponse& reply);

class SettingsAssistantClient {
 public:
  static Result<std::unique_ptr<SettingsAssistantClient>> New(std::string base_url,
                                                              std::shared_ptr<TokenManager> tokens,
                                                              ClientOptions options = {});
  Result<SettingsAssistantResult> AskSettingsAssistant(std::string_view prompt,
                                                       const std::map<std::string, std::string>& settings);

 private:
  std::string base_url_;
  std::shared_ptr<TokenManager> tokens_;
  ClientOptions options_;
};

class EngraveAssistantClient {
 public:
  static Result<std::unique_ptr<EngraveAssistantClient>> New(std::string base_url,
                                                             std::shared_ptr<TokenManager> tokens,
                                                             ClientOptions options = {});
  Result<EngraveAssistantResult> CallEngraveAssistant(std::string_view prompt,
                                                      const std::map<std::string, std::string>& settings,
                                                      const Json& available, std::string_view filename,
                                                      std::string_view image, std::string_view declared_type);

 private:
  std::string base_url_;
  std::shared_ptr<TokenManager> tokens_;
  ClientOptions options_;
};

}  // namespace quorvel::ai
