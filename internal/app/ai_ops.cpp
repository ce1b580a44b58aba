#include "internal/app/ai_ops.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "internal/platform/base64.h"
#include "internal/platform/log.h"
#include "internal/platform/time.h"

namespace quorvel::app {

namespace {

// Made once by the start-up hook, read by every assistant call.
struct Holder {
  std::mutex mu;
  Assistants assistants;
};
Holder& Shared() {
  static Holder holder;
  return holder;
}
Assistants Current() {
  std::lock_guard lock(Shared().mu);
  return Shared().assistants;
}

Error NotReady(const Assistants& a, std::string_view what) {
  if (!a.missing.empty()) return Error(a.missing);
  return Error(fmt::format("{} is not initialised", what));
}

Result<std::string> EnsureAIToken() {
  const Assistants a = Current();
  if (!a.tokens) return NotReady(a, "assistant token manager");
  auto token = a.tokens->EnsureValidToken();
  if (!token) return token.error();
  return platform::Rfc3339Utc(token->expiresAt);
}

Json GetAITokenStatus() {
  const Assistants a = Current();
  if (!a.tokens) return Json::array({false, ""});
  const auto state = a.tokens->Status();
  return Json::array({state.held, state.held ? platform::Rfc3339Utc(state.expiresAt) : std::string()});
}

Result<Json> AskSettingsAssistant(const std::string& prompt, const std::map<std::string, std::string>& settings) {
  const Assistants a = Current();
  if (!a.settings) return NotReady(a, "settings assistant");
  auto r = a.settings->AskSettingsAssistant(prompt, settings);
  if (!r) return r.error();
  return ai::ToJson(*r);
}

Result<Json> AskEngraveAssistant(const std::string& prompt, const std::map<std::string, std::string>& settings,
                                 const std::string& available_text, const std::string& image_base64,
                                 const std::string& filename, const std::string& declared_type) {
  const Assistants a = Current();
  if (!a.engrave) return NotReady(a, "engrave assistant");
  if (image_base64.empty()) return ai::PortalError{"VALIDATION_ERROR", "image is required", 0}.ToError();
  auto image = platform::Base64Decode(image_base64);
  if (!image) return ai::PortalError{"VALIDATION_ERROR", "invalid image encoding", 0}.ToError();
  auto available = platform::ParseJson(available_text);
  if (!available || !(available->is_object() || available->is_null())) {
    return ai::PortalError{"VALIDATION_ERROR", "invalid availableSettings", 0}.ToError();
  }
  const platform::Json settings_json = available->is_null() ? platform::Json::object() : *available;
  auto r = a.engrave->CallEngraveAssistant(prompt, settings, settings_json, filename, *image, declared_type);
  if (!r) return r.error();
  return ai::ToJson(*r);
}

}  // namespace

void InitAI(std::shared_ptr<ai::CustomerAuthedJSONDoer> requester, const std::string& base_url,
            ai::ClientOptions options) {
  Assistants a;
  if (base_url.empty()) {
    a.missing = "assistant service not configured";
  } else if (!ai::SafeServiceAddress(base_url)) {
    a.missing = fmt::format("assistant service not configured: {} is not an https address", base_url);
  } else {
    a.tokens = std::make_shared<ai::TokenManager>(std::move(requester));
    if (auto c = ai::SettingsAssistantClient::New(base_url, a.tokens, options)) a.settings = std::move(c).value();
    if (auto c = ai::EngraveAssistantClient::New(base_url, a.tokens, options)) a.engrave = std::move(c).value();
  }
  std::lock_guard lock(Shared().mu);
  Shared().assistants = std::move(a);
}

void InitAIAtStartup() {
  const char* env = std::getenv("API_BASE_URL");
  const std::string base_url = env != nullptr && *env != '\0' ? env : "";
  const std::string credential = ai::CredentialRequester::CredentialFromEnvironment();
  InitAI(std::make_shared<ai::CredentialRequester>(base_url, credential), credential.empty() ? "" : base_url);
}

void RegisterAIOperations(App& app, platform::OperationTable& ops) {
  ops.Add("EnsureAIToken", [] { return EnsureAIToken(); });
  ops.Add("GetAITokenStatus", [] { return GetAITokenStatus(); });
  ops.Add("AskSettingsAssistant", [](std::string prompt, std::map<std::string, std::string> settings) {
    return AskSettingsAssistant(prompt, settings);
  });
  ops.Add("AskEngraveAssistant", [](std::string prompt, std::map<std::string, std::string> settings,
                                    std::string available, std::string image, std::string filename,
                                    std::string declared) {
    return AskEngraveAssistant(prompt, settings, available, image, filename, declared);
  });
}

}  // namespace quorvel::app
