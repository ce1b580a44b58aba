// The update checker and installer: the release channel's manifest, Semantic Versioning
// precedence, the download with progress into a private folder, its SHA-256 check and the
// start of the downloaded installer; each step is written to the update log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace quorvel::update {

using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;

// The platform whose download a manifest is asked for: "linux" and the processor ("amd64",
// "arm64") this build runs on.
inline constexpr std::string_view kPlatformOS = "linux";
std::string_view PlatformArch();

struct Options {
  // HTTPS base address of the download server; empty: no update address is configured and
  // checks answer "no update" without asking anyone.
  std::string base_url;
  std::string temp_dir;  // the update log's folder; empty: the system's temporary folder
  long check_timeout_ms = 10000;
  long download_timeout_ms = 600000;
  std::string ca_file;  // certificate authorities to trust instead of the system's (tests)
  // What a download may hold when the manifest declares no size for it; the installers are far
  // smaller, so anything larger is not one.
  std::int64_t max_download_bytes = std::int64_t{512} << 20;
  // Starts the verified installer; the default launches it detached.
  std::function<Status(const std::string& path)> launch;
};

// The base address set for this installation: $QUORVEL_UPDATE_URL, else none.
std::string ConfiguredBaseURL();

// "<base>/beta/version.json" for versions holding "-beta", "-rc" or "-alpha", else
// "<base>/stable/version.json".
std::string ManifestURLForVersion(std::string_view base_url, std::string_view version);

struct VersionManifest {
  std::string version, channel, released, releaseNotes;
  // Operating system ("linux", "windows", "macOS") to processor to address / SHA-256.
  std::map<std::string, std::map<std::string, std::string>> downloads, checksums;
  // The same map to the installer's size in bytes, when the manifest declares it ("sizes").
  std::map<std::string, std::map<std::string, std::int64_t>> sizes;
};
Result<VersionManifest> ParseManifest(std::string_view text);

struct UpdateInfo {
  bool available = false;
  std::string currentVersion, latestVersion, releaseNotesUrl;
  std::optional<std::string> downloadUrl;  // only when available
};
Json UpdateInfoToJson(const UpdateInfo& info);

// Called with the whole percentage (1..100) each time it changes during a download.
using ProgressCallback = std::function<void(int percent)>;

class Checker {
 public:
  Checker(std::string current_version, Options options);

  Result<UpdateInfo> Check();
  // Downloads `url` into a new private folder, hashing it as it arrives; answers the file. The
  // download stops, and leaves nothing behind, once it outgrows the size the manifest of the last
  // check declares for this platform (else the options' cap).
  Result<std::string> Download(const std::string& url, const ProgressCallback& progress);
  // Check, download, verify, install.
  Status DownloadAndInstall(const ProgressCallback& progress);
  // The downloaded file against the manifest's checksum for this platform.
  Status VerifyChecksum(const std::string& path);
  Status Install(const std::string& path);
  // The most bytes a download may hold, and what sets that bound.
  std::pair<std::int64_t, std::string> DownloadLimit() const;

  const std::string& manifest_url() const { return manifest_url_; }

 private:
  std::string current_;
  Options options_;
  std::string manifest_url_;
  std::optional<VersionManifest> manifest_;
  std::string downloaded_sha256_;  // of the last download, computed as it arrived
};

// Appends "<local date time> [update] <message>" to quorvel-update.log in `dir`; failures
// are ignored.
void UpdateLog(const std::string& dir, std::string_view message);

}  // namespace quorvel::update
