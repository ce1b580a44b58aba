// The assistant operations and the start-up step that makes the assistant clients.
#pragma once

#include <memory>
#include <string>

#include "internal/ai/assistant.h"
#include "internal/app/app.h"

namespace quorvel::app {

// The token manager and the two clients of the process; a part that could not be made is
// empty and `missing` says why.
struct Assistants {
  std::shared_ptr<ai::TokenManager> tokens;
  std::shared_ptr<ai::SettingsAssistantClient> settings;
  std::shared_ptr<ai::EngraveAssistantClient> engrave;
  std::string missing;
};

// The start-up step: the service address ($API_BASE_URL), the account requester with the
// user's credential, the token manager and both clients. Never stops the start.
void InitAI(std::shared_ptr<ai::CustomerAuthedJSONDoer> requester, const std::string& base_url,
            ai::ClientOptions options = {});
void InitAIAtStartup();

}  // namespace quorvel::app
