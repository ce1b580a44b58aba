#include "internal/ai/assistant.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/platform/ascii.h"
#include "internal/platform/http.h"
#include "internal/platform/log.h"
#include "internal/platform/mime.h"

namespace quorvel::ai {

namespace {

constexpr std::size_t kMaxPromptChars = 2000;
constexpr std::size_t kMaxSettings = 40;
constexpr std::size_t kMaxSettingChars = 200;
constexpr std::size_t kMaxContextBytes = 4000;
constexpr std::size_t kMaxAvailableKeys = 50;
constexpr std::size_t kMaxAvailableBytes = 10000;
constexpr std::size_t kMaxPayloadBytes = 15000;

// A text member of an object, or "" when it is absent or not text.
std::string TextMember(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

PortalError Validation(std::string message) { return {"VALIDATION_ERROR", std::move(message), 0}; }

std::size_t CodePoints(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first `n` characters (code points) of `s`.
std::string FirstChars(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return std::string(s.substr(0, i));
      ++seen;
    }
  }
  return std::string(s);
}

Result<std::string> CheckedPrompt(std::string_view prompt) {
  const std::string trimmed(platform::TrimAsciiSpace(prompt));
  if (trimmed.empty()) return Validation("prompt is required").ToError();
  if (CodePoints(trimmed) > kMaxPromptChars) return Validation("prompt exceeds 2000 characters").ToError();
  return trimmed;
}

bool DebugOn() {
  const char* v = std::getenv("QUORVEL_DEBUG");
  return v != nullptr && std::string_view(v) == "1";
}

// Steps shared by both assistants once the reply is in: the envelope, its data or the error.
Result<Json> ReplyData(std::string_view who, const platform::HttpResponse& reply) {
  if (reply.status >= 300 && reply.status < 400) {
    // Redirects are not followed (the credential would go along): said as what happened.
    return Error(fmt::format("{}: the service answered with a redirect (HTTP {}), which is not followed; "
                             "check the assistant service address",
                             who, reply.status));
  }
  auto parsed = platform::ParseJson(reply.body);
  const bool envelope = parsed && parsed->is_object() && parsed->value("ok", Json()).is_boolean();
  if (!envelope) {
    if (reply.status < 400) {
      const std::string why = parsed ? (reply.truncated ? "the reply is larger than 1 MiB" : "not a reply envelope")
                                     : parsed.error().message();
      return Error(fmt::format("{}: failed to parse response: {}", who, why));
    }
    std::string phrase(platform::HttpReasonPhrase(reply.status));
    if (phrase.empty()) phrase = fmt::format("assistant service error (HTTP {})", reply.status);
    return PortalError{"INTERNAL_ERROR", phrase, reply.status}.ToError();
  }
  const Json& env = *parsed;
  const bool ok = env["ok"].get<bool>();
  if (reply.status < 400 && ok) {
    const auto data = env.find("data");
    return data != env.end() ? *data : Json(nullptr);
  }
  PortalError e;
  e.status = reply.status;
  e.code = TextMember(env, "code");
  e.message = TextMember(env, "message");
  if (e.message.empty()) e.message = fmt::format("assistant service error (HTTP {})", reply.status);
  return e.ToError();
}

Result<platform::HttpResponse> Send(std::string_view who, const std::string& url, const ClientOptions& options,
                                    std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.timeout_ms = options.timeout_ms;
  request.max_body_bytes = options.max_reply_bytes;
  request.https_only = !platform::IsLoopbackUrl(url);
  request.max_redirects = 0;  // the token must not follow a redirect elsewhere
  request.ca_file = options.ca_file;
  auto reply = platform::HttpDo(request);
  if (!reply) return reply.error().Wrap(fmt::format("{}: request failed", who));
  return reply;
}

std::string Trimmed(std::string_view s) { return std::string(platform::TrimAsciiSpace(s)); }


std::string NormalizeMimeType(std::string_view t) {
  std::string m = platform::ToLowerAscii(platform::TrimAsciiSpace(t));
  if (m == "image/jpg" || m == "image/pjpeg") m = "image/jpeg";
  return m;
}

std::string_view ExtensionFor(std::string_view mime) {
  if (mime == "image/png") return ".png";
  if (mime == "image/jpeg") return ".jpg";
  if (mime == "image/gif") return ".gif";
  if (mime == "image/webp") return ".webp";
  if (mime == "image/svg+xml") return ".svg";
  return "";
}

bool ExtensionFits(std::string_view mime, std::string_view ext) {
  if (mime == "image/jpeg") return ext == ".jpg" || ext == ".jpeg";
  return ext == ExtensionFor(mime);
}

std::string EnsureFilenameForMime(std::string name, std::string_view mime) {
  std::string ext;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.find_first_of("/\\", dot) == std::string::npos) ext = name.substr(dot);
  const std::string lower_ext = platform::ToLowerAscii(ext);
  if (!ext.empty() && ExtensionFits(mime, lower_ext)) return name;
  if (!ext.empty() && ext == lower_ext) name.erase(dot);
  if (platform::TrimAsciiSpace(name).empty()) name = "selected";
  return name + std::string(ExtensionFor(mime));
}

std::string RandomBoundary() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  std::string out = "quorvel-";
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// A file name safe inside the form's quoted parameter: control characters dropped,
// backslashes doubled and quotes escaped.
std::string QuotedFilename(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> Dump(const Json& j, std::string_view what, int indent = platform::kJsonCompact) {
  auto text = platform::DumpJson(j, indent);
  if (!text) return text.error().Wrap(what);
  return text;
}

}  // namespace

bool SafeServiceAddress(std::string_view url) { return platform::IsHttpsOrLoopback(url); }

CredentialRequester::CredentialRequester(std::string base_url, std::string credential, std::string ca_file)
    : base_url_(std::move(base_url)), credential_(std::move(credential)), ca_file_(std::move(ca_file)) {}

std::string CredentialRequester::CredentialFromEnvironment() {
  const char* v = std::getenv("QUORVEL_ASSISTANT_KEY");
  return v != nullptr ? Trimmed(v) : std::string();
}

Status CredentialRequester::DoCustomerAuthedJSON(std::string_view method, std::string_view path, const Json& body,
                                                 Json& reply) {
  if (credential_.empty() || base_url_.empty()) return Error("assistant service not configured");
  if (!SafeServiceAddress(base_url_)) {
    return Error(fmt::format("assistant service not configured: {} is not an https address", base_url_));
  }
  auto text = Dump(body, "assistant token request");
  if (!text) return text.error();
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + credential_}};
  request.body = std::move(text).value();
  request.timeout_ms = 30000;
  request.max_body_bytes = 1u << 20;
  request.https_only = !platform::IsLoopbackUrl(base_url_);
  request.max_redirects = 0;
  request.ca_file = ca_file_;
  auto response = platform::HttpDo(request);
  if (!response) return response.error().Wrap("assistant token request failed");
  if (response->status >= 300 && response->status < 400) {
    return Error(fmt::format("assistant token request failed: the service answered with a redirect (HTTP {}), "
                             "which is not followed; check the assistant service address",
                             response->status));
  }
  auto parsed = platform::ParseJson(response->body);
  if (!parsed || !parsed->is_object()) {
    return Error(fmt::format("assistant service error (HTTP {})", response->status));
  }
  reply = std::move(parsed).value();
  return Status::Ok();
}

TokenManager::TokenManager(std::shared_ptr<CustomerAuthedJSONDoer> doer, Clock now, std::chrono::seconds skew)
    : doer_(std::move(doer)), now_(std::move(now)), skew_(skew) {}

Result<Token> TokenManager::EnsureValidToken() {
  std::lock_guard lock(mu_);
  if (!token_.empty() && expires_at_ > now_() + skew_) return Token{token_, expires_at_};
  Json envelope;
  if (platform::Status s = doer_->DoCustomerAuthedJSON("POST", "/api/v1/ai/token", Json::object(), envelope); !s) {
    return s.error();
  }
  const auto ok = envelope.find("ok");
  if (ok == envelope.end() || !ok->is_boolean() || !ok->get<bool>()) {
    PortalError e;
    e.code = TextMember(envelope, "code");
    e.message = TextMember(envelope, "message");
    if (e.message.empty()) e.message = "assistant service error (token request refused)";
    return e.ToError();
  }
  const Json data = envelope.value("data", Json::object());
  const std::string token = TextMember(data, "token");
  if (token.empty()) return Error("portal AI token response missing token");
  const std::string expiry = TextMember(data, "expiresAt");
  auto when = platform::ParseRfc3339(expiry);
  if (!when) return when.error().Wrap("portal AI token response invalid expiresAt");
  token_ = token;
  expires_at_ = when->time;
  return Token{token_, expires_at_};
}

TokenManager::State TokenManager::Status() {
  std::lock_guard lock(mu_);
  return {!token_.empty(), expires_at_};
}

Json ToJson(const SettingsAssistantResult& r) { return Json{{"response", r.response}, {"model", r.model}}; }

Json ToJson(const EngraveAssistantResult& r) {
  return Json{{"proposedPatch", r.proposedPatch}, {"warnings", r.warnings}, {"questions", r.questions},
              {"explanations", r.explanations}, {"model", r.model}};
}

std::map<std::string, std::string> SanitizeCurrentSettings(const std::map<std::string, std::string>& settings) {
  std::map<std::string, std::string> out;
  std::size_t kept = 0;
  for (const auto& [key, value] : settings) {  // std::map is in byte order
    if (kept++ == kMaxSettings) break;
    const std::string v = Trimmed(value);
    if (v.empty()) continue;
    out[key] = FirstChars(v, kMaxSettingChars);
  }
  return out;
}

Result<ImageDetails> NormalizeImageDetails(std::string_view image, std::string_view filename,
                                           std::string_view declared) {
  std::string mime = NormalizeMimeType(declared);
  const std::string name = Trimmed(filename);
  const std::string head = platform::ToLowerAscii(image.substr(0, platform::kSniffLength));
  const std::string lower_name = platform::ToLowerAscii(name);
  if ((lower_name.size() >= 4 && lower_name.compare(lower_name.size() - 4, 4, ".svg") == 0) ||
      head.find("<svg") != std::string::npos) {
    mime = "image/svg+xml";
  }
  if (ExtensionFor(mime).empty()) {
    std::string sniffed = platform::SniffContentType(image);
    sniffed = sniffed.substr(0, sniffed.find(';'));
    mime = NormalizeMimeType(sniffed);
  }
  if (ExtensionFor(mime).empty()) {
    return Validation("unsupported image type; please select a different image").ToError();
  }
  return ImageDetails{mime, EnsureFilenameForMime(name, mime)};
}

Result<std::unique_ptr<SettingsAssistantClient>> SettingsAssistantClient::New(std::string base_url,
                                                                             std::shared_ptr<TokenManager> tokens,
                                                                             ClientOptions options) {
  if (base_url.empty()) return Error("settings assistant: base URL is required");
  if (!tokens) return Error("settings assistant: token manager is required");
  auto c = std::make_unique<SettingsAssistantClient>();
  c->base_url_ = std::move(base_url);
  c->tokens_ = std::move(tokens);
  c->options_ = std::move(options);
  return c;
}

Result<SettingsAssistantResult> SettingsAssistantClient::AskSettingsAssistant(
    std::string_view prompt, const std::map<std::string, std::string>& settings) {
  auto trimmed = CheckedPrompt(prompt);
  if (!trimmed) return trimmed.error();
  Json body = {{"prompt", *trimmed}};
  if (const auto clean = SanitizeCurrentSettings(settings); !clean.empty()) {
    body["context"] = {{"currentSettings", clean}};
  }
  auto text = Dump(body, "settings assistant: failed to marshal request");
  if (!text) return text.error();
  if (DebugOn()) platform::Logf("SettingsAssistant", "request: {}", *text);
  auto token = tokens_->EnsureValidToken();
  if (!token) return token.error();
  auto reply = Send("settings assistant", base_url_ + "/api/v1/ai/settings-assistant", options_,
                    {{"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + token->token}},
                    std::move(text).value());
  if (!reply) return reply.error();
  return ReadSettingsAssistantReply(*reply);
}

Result<SettingsAssistantResult> ReadSettingsAssistantReply(const platform::HttpResponse& reply) {
  auto data = ReplyData("settings assistant", reply);
  if (!data) return data.error();
  SettingsAssistantResult r;
  if (data->is_object()) {
    r.response = TextMember(*data, "response");
    r.model = TextMember(*data, "model");
  }
  if (r.response.empty()) return Error("settings assistant: response missing content");
  return r;
}

Result<std::unique_ptr<EngraveAssistantClient>> EngraveAssistantClient::New(std::string base_url,
                                                                           std::shared_ptr<TokenManager> tokens,
                                                                           ClientOptions options) {
  if (base_url.empty()) return Error("engrave assistant: base URL is required");
  if (!tokens) return Error("engrave assistant: token manager is required");
  auto c = std::make_unique<EngraveAssistantClient>();
  c->base_url_ = std::move(base_url);
  c->tokens_ = std::move(tokens);
  c->options_ = std::move(options);
  return c;
}

Result<EngraveAssistantResult> EngraveAssistantClient::CallEngraveAssistant(
    std::string_view prompt, const std::map<std::string, std::string>& settings, const Json& available,
    std::string_view filename, std::string_view image, std::string_view declared_type) {
  auto trimmed = CheckedPrompt(prompt);
  if (!trimmed) return trimmed.error();
  if (image.empty()) return Validation("image is required").ToError();
  auto details = NormalizeImageDetails(image, filename, declared_type);
  if (!details) return details.error();
  Json context = Json::object();
  if (const auto clean = SanitizeCurrentSettings(settings); !clean.empty()) context["currentSettings"] = clean;
  auto context_text = Dump(context, "engrave assistant: failed to marshal context");
  if (!context_text) return context_text.error();
  if (context_text->size() > kMaxContextBytes) return Validation("context too large").ToError();
  const std::size_t keys = available.is_object() ? available.size() : 0;
  if (keys == 0) return Validation("availableSettings is required").ToError();
  if (keys > kMaxAvailableKeys) return Validation("availableSettings has too many keys").ToError();
  auto available_text = Dump(available, "engrave assistant: failed to marshal availableSettings");
  if (!available_text) return available_text.error();
  if (available_text->size() > kMaxAvailableBytes) return Validation("availableSettings too large").ToError();
  const Json payload = {{"prompt", *trimmed}, {"context", context}, {"availableSettings", available}};
  auto payload_text = Dump(payload, "engrave assistant: failed to marshal payload");
  if (!payload_text) return payload_text.error();
  if (payload_text->size() > kMaxPayloadBytes) return Validation("payload too large").ToError();
  auto token = tokens_->EnsureValidToken();
  if (!token) return token.error();

  const std::string boundary = RandomBoundary();
  std::string body;
  body.reserve(image.size() + payload_text->size() + 512);
  body += "--" + boundary + "\r\n";
  body += fmt::format("Content-Disposition: form-data; name=\"image\"; filename=\"{}\"\r\n",
                      QuotedFilename(details->filename));
  body += "Content-Type: " + details->mime + "\r\n\r\n";
  body.append(image);
  body += "\r\n--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"payload\"\r\n\r\n";
  body += *payload_text;
  body += "\r\n--" + boundary + "--\r\n";

  // What the user asked and which settings went along stay out of the log unless debugging.
  if (DebugOn()) {
    platform::LogLine("[EngraveAssistant] === REQUEST DEBUG ===");
    platform::LogLine(fmt::format("[EngraveAssistant] Prompt: {}", *trimmed));
    platform::LogLine(fmt::format("[EngraveAssistant] Image: {} ({}, {} bytes)", details->filename, details->mime,
                                  image.size()));
    platform::LogLine("[EngraveAssistant] Context (currentSettings):\n" + Dump(context, "", 2).value());
    platform::LogLine("[EngraveAssistant] AvailableSettings:\n" + Dump(available, "", 2).value());
    platform::LogLine("[EngraveAssistant] === END REQUEST DEBUG ===");
  }
  auto reply = Send("engrave assistant", base_url_ + "/api/v1/ai/engrave-assistant", options_,
                    {{"Accept", "application/json"},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary},
                     {"Authorization", "Bearer " + token->token}},
                    std::move(body));
  if (!reply) return reply.error();
  return ReadEngraveAssistantReply(*reply);
}

Result<EngraveAssistantResult> ReadEngraveAssistantReply(const platform::HttpResponse& reply) {
  auto data = ReplyData("engrave assistant", reply);
  if (!data) return data.error();
  EngraveAssistantResult r;
  if (data->is_object()) {
    r.proposedPatch = data->value("proposedPatch", Json());
    r.warnings = data->value("warnings", Json());
    r.questions = data->value("questions", Json());
    r.explanations = data->value("explanations", Json());
    r.model = TextMember(*data, "model");
  }
  return r;
}

}  // namespace quorvel::ai
