// The assistant service's replies (an HTTP status picked by the first byte, then the body) and
// the update server's manifest (the whole text). Beyond not crashing: a reply that reads gives a
// result the page can be sent, a refused one a message, and a manifest's version compares as
// an order does (equal to itself, the reverse of the comparison the other way round).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/ai/assistant.h"
#include "internal/platform/json.h"
#include "internal/platform/semver.h"
#include "internal/update/update.h"

namespace {

void Sendable(const quorvel::platform::Json& json) {
  if (!quorvel::platform::DumpJson(json).ok()) std::abort();
}

template <typename R>
void Answered(const R& result) {
  if (result.ok()) {
    Sendable(quorvel::ai::ToJson(*result));
  } else if (result.error().message().empty()) {
    std::abort();
  }
}

void Manifest(std::string_view text) {
  namespace pf = quorvel::platform;
  auto manifest = quorvel::update::ParseManifest(text);
  if (!manifest.ok()) return;
  // As the update check reads it: with a leading "v" added unless there is one.
  const std::string& v = manifest->version;
  auto latest = pf::ParseSemVer(!v.empty() && v.front() == 'v' ? v : "v" + v);
  if (!latest.ok()) return;
  if (pf::CompareSemVer(*latest, *latest) != 0) std::abort();
  for (std::string_view current : {"v0.9.0", "v1.2.3", "v1.2.3-beta.2", "v10.0.0+build.7"}) {
    auto c = pf::ParseSemVer(current);
    if (!c.ok()) std::abort();
    const int there = pf::CompareSemVer(*latest, *c), back = pf::CompareSemVer(*c, *latest);
    if ((there < 0) != (back > 0) || (there == 0) != (back == 0)) std::abort();
  }
  quorvel::update::UpdateInfo info;
  info.available = true;
  info.latestVersion = manifest->version;
  info.releaseNotesUrl = manifest->releaseNotes;
  info.downloadUrl = manifest->version;
  Sendable(quorvel::update::UpdateInfoToJson(info));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Manifest(text);
  if (size == 0) return 0;
  static constexpr std::array<long, 9> kStatus = {200, 200, 201, 400, 401, 429, 500, 503, 307};
  quorvel::platform::HttpResponse reply;
  reply.status = kStatus[data[0] % kStatus.size()];
  reply.body = std::string(text.substr(1));
  reply.truncated = (data[0] & 0x80) != 0;
  Answered(quorvel::ai::ReadSettingsAssistantReply(reply));
  Answered(quorvel::ai::ReadEngraveAssistantReply(reply));
  return 0;
}
