/*
 * Fetches a version manifest, decides whether it offers a newer release for this platform, then
 * downloads, verifies and starts that release's installer. DownloadAndInstall runs Check,
 * Download, VerifyChecksum and Install in that order and stops at the first failure. Check leaves
 * the parsed manifest in manifest_, from which Download takes its size limit and VerifyChecksum
 * the expected digest. Download leaves the digest of the bytes it wrote in downloaded_sha256_, so
 * verification need not read the file again. Progress goes to a log file whose own failures are
 * not reported to the caller.
 */
#include "internal/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "internal/platform/ascii.h"
#include "internal/platform/files.h"
#include "internal/platform/http.h"
#include "internal/platform/process.h"
#include "internal/platform/semver.h"
#include "internal/platform/sha256.h"
#include "internal/platform/time.h"

namespace quorvel::update {

namespace {

// 1,048,576 bytes. Check names this bound as "1 MiB" in its error text, so the two have to change
// together.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
// What is read of a server's error page before the transfer is ended: its status says enough.
constexpr std::int64_t kMaxErrorPageBytes = 64 << 10;
// A fixed name inside the private download directory, so nothing in the URL influences the file's
// path.
constexpr const char* kInstallerName = "quorvel-update";

// %q: the text in double quotes, with backslashes and quotes escaped.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "1.4.0" becomes "v1.4.0" and "v1.4.0" stays as it is; empty text becomes a bare "v". Only a
// lower-case v counts as the prefix.
std::string EnsureVPrefix(std::string_view v) { return !v.empty() && v.front() == 'v' ? std::string(v) : "v" + std::string(v); }

// A missing system or architecture gives an empty string or 0 instead of an error; callers read
// that as "the manifest says nothing for this platform".
template <typename T>
T Lookup(const std::map<std::string, std::map<std::string, T>>& m, std::string_view os, std::string_view arch) {
  const auto o = m.find(std::string(os));
  if (o == m.end()) return {};
  const auto a = o->second.find(std::string(arch));
  return a == o->second.end() ? T{} : a->second;
}

// An absent or null key succeeds and leaves `out` untouched, which makes these maps optional in a
// manifest. Only a value that is present but cannot be decoded is an error.
template <typename T>
Status ReadPlatformMap(const Json& j, const char* key, std::map<std::string, std::map<std::string, T>>& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Status::Ok();
  return platform::DecodeJson(*it, out, key);
}

}  // namespace

// Chosen when the program is built. The result is the inner key of the manifest's downloads,
// checksums and sizes maps, so the spelling must match theirs.
std::string_view PlatformArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

// An unset variable and a blank one both give an empty string. As a base_url that leaves the
// checker without a manifest address, and Check then skips.
std::string ConfiguredBaseURL() {
  const char* v = std::getenv("QUORVEL_UPDATE_URL");
  return v != nullptr ? std::string(platform::TrimAsciiSpace(v)) : std::string();
}

std::string ManifestURLForVersion(std::string_view base_url, std::string_view version) {
  const bool beta = version.find("-beta") != std::string_view::npos || version.find("-rc") != std::string_view::npos ||
                    version.find("-alpha") != std::string_view::npos;
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + (beta ? "/beta/version.json" : "/stable/version.json");
}

Result<VersionManifest> ParseManifest(std::string_view text) {
  auto parsed = platform::ParseJson(text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return platform::JsonTypeError(*parsed, "an object", "manifest");
  VersionManifest m;
  platform::JsonObjectReader r(*parsed);
  r.Optional("version", m.version).Optional("channel", m.channel).Optional("released", m.released)
      .Optional("releaseNotes", m.releaseNotes);
  // The reader's status is looked at once, after the four chained reads.
  if (!r.status()) return r.status().error();
  if (Status s = ReadPlatformMap(*parsed, "downloads", m.downloads); !s) return s.error();
  if (Status s = ReadPlatformMap(*parsed, "checksums", m.checksums); !s) return s.error();
  if (Status s = ReadPlatformMap(*parsed, "sizes", m.sizes); !s) return s.error();
  // With zero and negative sizes refused here, a 0 from Lookup in DownloadLimit can only mean that
  // no size was declared. Every platform's entry is checked, so one bad size rejects the whole
  // manifest.
  for (const auto& [os, archs] : m.sizes) {
    for (const auto& [arch, bytes] : archs) {
      if (bytes <= 0) return Error(fmt::format("sizes.{}.{}: must be a positive number of bytes", os, arch));
    }
  }
  return m;
}

Json UpdateInfoToJson(const UpdateInfo& info) {
  Json j = Json::object();
  j["available"] = info.available;
  j["currentVersion"] = info.currentVersion;
  j["latestVersion"] = info.latestVersion;
  j["releaseNotesUrl"] = info.releaseNotesUrl;
  // The key is left out while no update was found. It is present but may be empty when a newer
  // release has no download for this platform.
  if (info.downloadUrl) j["downloadUrl"] = *info.downloadUrl;
  return j;
}

Checker::Checker(std::string current_version, Options options)
    : current_(std::move(current_version)), options_(std::move(options)) {
  // This folder holds the update log; the installer goes into a separate private directory that
  // Download creates.
  if (options_.temp_dir.empty()) options_.temp_dir = platform::TempDir();
  if (!options_.base_url.empty()) manifest_url_ = ManifestURLForVersion(options_.base_url, current_);
}

// A skipped check and an up-to-date program both return success with `available` false; an error
// means the check itself failed. latestVersion and releaseNotesUrl are filled only once both
// versions have parsed.
Result<UpdateInfo> Checker::Check() {
  const std::string& log_dir = options_.temp_dir;
  UpdateLog(log_dir, fmt::format("Check started: current={}, manifestURL={}", current_, manifest_url_));
  UpdateInfo info;
  info.currentVersion = current_;
  // Such builds have no release number to compare, so they stop before any network access.
  if (current_.empty() || current_ == "dev") {
    UpdateLog(log_dir, fmt::format("Check skipped: version is {}", Quote(current_)));
    return info;
  }
  if (manifest_url_.empty()) {
    UpdateLog(log_dir, "Check skipped: no update address is configured");
    return info;
  }
  if (!platform::IsHttpsOrLoopback(manifest_url_)) {
    UpdateLog(log_dir, fmt::format("Check failed: HTTP error: the update address must use https: {}", manifest_url_));
    return Error(fmt::format("update check failed: the update address must use https: {}", manifest_url_));
  }
  platform::HttpRequest request;
  request.url = manifest_url_;
  request.timeout_ms = options_.check_timeout_ms;
  request.max_body_bytes = kMaxManifestBytes;
  request.https_or_loopback = true;  // the manifest chooses the program that runs: never over plain http
  request.ca_file = options_.ca_file;
  auto response = platform::HttpDo(request);
  if (!response) {
    UpdateLog(log_dir, fmt::format("Check failed: HTTP error: {}", response.error().message()));
    return response.error().Wrap("update check failed");
  }
  if (response->status != 200) {
    UpdateLog(log_dir, fmt::format("Check failed: status {}", response->status));
    return Error(fmt::format("update check returned status {}", response->status));
  }
  // A body cut at the limit is never parsed, so the error speaks of its size and not of broken
  // JSON.
  auto manifest = response->truncated ? Result<VersionManifest>(Error("the manifest is larger than 1 MiB"))
                                      : ParseManifest(response->body);
  if (!manifest) {
    UpdateLog(log_dir, fmt::format("Check failed: invalid JSON: {}", manifest.error().message()));
    return manifest.error().Wrap("invalid update manifest");
  }
  // Kept before the versions are compared, because Download and VerifyChecksum read it later. A
  // check that fails earlier leaves the previous manifest in place.
  manifest_ = *manifest;
  const std::string current_v = EnsureVPrefix(current_);
  const std::string latest_v = EnsureVPrefix(manifest->version);
  UpdateLog(log_dir, fmt::format("Check: current={} latest={}", current_v, latest_v));
  const auto current = platform::ParseSemVer(current_v);
  if (!current) {
    UpdateLog(log_dir, fmt::format("Check failed: current version {} invalid semver", Quote(current_)));
    return Error(fmt::format("current version {} is not valid semver", Quote(current_)));
  }
  const auto latest = platform::ParseSemVer(latest_v);
  if (!latest) {
    UpdateLog(log_dir, fmt::format("Check failed: remote version {} invalid semver", Quote(manifest->version)));
    return Error(fmt::format("remote version {} is not valid semver", Quote(manifest->version)));
  }
  info.latestVersion = manifest->version;
  info.releaseNotesUrl = manifest->releaseNotes;
  // Equal and older releases both count as no update: running 1.4.2 against a manifest that names
  // 1.4.1 offers nothing, so this never downgrades.
  if (platform::CompareSemVer(*latest, *current) <= 0) {
    UpdateLog(log_dir, fmt::format("Check: no update (latest {} <= current {})", latest_v, current_v));
    return info;
  }
  info.available = true;
  // Empty when the manifest has no entry for this platform. `available` stays true, and
  // DownloadAndInstall turns the empty address into an error.
  info.downloadUrl = Lookup(manifest->downloads, kPlatformOS, PlatformArch());
  UpdateLog(log_dir, fmt::format("Check: update available! downloadURL={}", *info.downloadUrl));
  return info;
}

// Streams the body to disk and hashes it on the way. Once the file is open, a failure removes the
// whole directory; on success the directory passes to the caller.
Result<std::string> Checker::Download(const std::string& url, const ProgressCallback& progress) {
  if (!platform::IsHttpsOrLoopback(url)) return Error(fmt::format("download failed: only https addresses are accepted: {}", url));
  auto dir = platform::MakePrivateTempDir("quorvel-update-*");
  if (!dir) return dir.error().Wrap("cannot create download directory");
  const std::string path = platform::JoinPath(*dir, kInstallerName);
  // A new file only we can reach: never an existing one, never through a link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(fmt::format("cannot create download file: {}", platform::ErrnoText(errno)));
  // The error_code overload keeps a failed cleanup from throwing and hiding the download's own
  // error.
  auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  };
  const auto [limit, limit_text] = DownloadLimit();
  bool oversized = false;
  platform::Sha256 hash;
  std::int64_t downloaded = 0;
  int last_reported = 0;
  std::string write_error;
  platform::HttpRequest request;
  request.url = url;
  request.timeout_ms = options_.download_timeout_ms;
  request.https_or_loopback = true;
  request.ca_file = options_.ca_file;
  long refused_status = 0;  // an error page cut off at its bound
  std::int64_t error_page = 0;
  // Returning false ends the transfer. The callback records its reason in the outer variables,
  // which are read after HttpDo returns. `limit` is copied by name because a structured binding
  // cannot be captured by default before C++20.
  request.on_body = [&, limit = limit](std::string_view piece, std::int64_t declared, long status) {
    if (status != 200) {
      // An error page is dropped, and read no further than an error page can need.
      error_page += static_cast<std::int64_t>(piece.size());
      if (error_page <= kMaxErrorPageBytes) return true;
      refused_status = status;
      return false;
    }
    // Refused before a byte of it is written: a declared length past the bound, or the piece
    // that would take the file past it.
    if (declared > limit || static_cast<std::int64_t>(piece.size()) > limit - downloaded) {
      // With a limit of 1000 and 900 bytes written, a piece of 100 still fits and one of 101 is
      // refused. Subtracting from the limit avoids a sum that could overflow.
      oversized = true;
      return false;
    }
    // write may take only part of the piece, so the loop continues from `done`; a call interrupted
    // by a signal is repeated.
    for (std::size_t done = 0; done < piece.size();) {
      const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = platform::ErrnoText(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    // Updated only after the whole piece is written, so the digest covers exactly the bytes in the
    // file.
    hash.Update(piece);
    downloaded += static_cast<std::int64_t>(piece.size());
    // Without a declared length there is no percentage to give. 1500 of 4000 bytes reports 37, and
    // a value is passed on only when it changes; 0 is the starting value and is not reported.
    if (progress && declared > 0) {
      const int percent = static_cast<int>(std::min<std::int64_t>(100, downloaded * 100 / declared));
      if (percent != last_reported) {
        last_reported = percent;
        progress(percent);
      }
    }
    return true;
  };
  auto response = platform::HttpDo(request);
  // Closed before any result is judged, since a write error may surface only here, and Linux
  // refuses to execute a file that is still open for writing.
  const bool closed = ::close(fd) == 0;
  if (!response) {
    discard();
    // The callback's own reasons come first; the transfer's general error is used only when none
    // was recorded.
    if (refused_status != 0) return Error(fmt::format("download returned status {}", refused_status));
    if (oversized) return Error(fmt::format("download stopped: the file is larger than {}", limit_text));
    if (!write_error.empty()) return Error(fmt::format("download interrupted: {}", write_error));
    return response.error().Wrap("download failed");
  }
  // An error page that stayed within its bound ends as an ordinary response and is caught here.
  if (response->status != 200) {
    discard();
    return Error(fmt::format("download returned status {}", response->status));
  }
  if (!closed) {
    discard();
    return Error("download interrupted: the file could not be written");
  }
  // Set only after a complete download. VerifyChecksum uses it whatever path it is given, so that
  // path should be the one returned here.
  downloaded_sha256_ = hash.FinishHex();
  return path;
}

// Returns the limit and the phrase that completes "the file is larger than". A size declared for
// this platform takes the place of the configured cap.
std::pair<std::int64_t, std::string> Checker::DownloadLimit() const {
  const std::int64_t declared = manifest_ ? Lookup(manifest_->sizes, kPlatformOS, PlatformArch()) : 0;
  if (declared > 0) return {declared, fmt::format("the {} bytes the update manifest declares", declared)};
  const std::int64_t cap = options_.max_download_bytes;
  // 209715200 reads as "200 MiB", while 1000000, not a whole number of MiB, reads as "1000000
  // bytes".
  const std::string size = cap % (1 << 20) == 0 ? fmt::format("{} MiB", cap >> 20) : fmt::format("{} bytes", cap);
  return {cap, fmt::format("{}, the most an installer may hold", size)};
}

Status Checker::VerifyChecksum(const std::string& path) {
  const std::string expected =
      manifest_ ? Lookup(manifest_->checksums, kPlatformOS, PlatformArch()) : std::string();
  // A missing or blank checksum, or no manifest at all, is a failure: an installer without a
  // digest to compare does not pass.
  if (platform::TrimAsciiSpace(expected).empty()) {
    return Error(fmt::format("the update manifest has no checksum for {}/{}", kPlatformOS, PlatformArch()));
  }
  std::string computed = downloaded_sha256_;
  // Reads the file only when this checker has no digest from a download of its own.
  if (computed.empty()) {
    auto digest = platform::Sha256FileHex(path);
    if (!digest) return digest.error().Wrap("checksum computation failed");
    computed = *digest;
  }
  // Only the manifest's side is trimmed and lower-cased, so the comparison relies on the computed
  // digest being lower-case hex.
  if (platform::ToLowerAscii(platform::TrimAsciiSpace(expected)) != computed) {
    return Error(fmt::format("checksum mismatch: expected {}, got {}", expected, computed));
  }
  return Status::Ok();
}

// Download creates the file with mode 0600, so it needs the execute bit before it can start.
// Success means the installer was started, not that it finished.
Status Checker::Install(const std::string& path) {
  if (::chmod(path.c_str(), 0700) != 0) {
    return Error(fmt::format("cannot start installer: {}", platform::ErrnoText(errno)));
  }
  // A supplied launch function replaces the detached start entirely and receives the same path.
  if (options_.launch) {
    if (Status s = options_.launch(path); !s) return s.error().Wrap("cannot start installer");
    return Status::Ok();
  }
  auto pid = platform::StartDetached({path});
  if (!pid) return pid.error().Wrap("cannot start installer");
  return Status::Ok();
}

Status Checker::DownloadAndInstall(const ProgressCallback& progress) {
  const std::string& log_dir = options_.temp_dir;
  UpdateLog(log_dir, "DownloadAndInstall started");
  auto info = Check();
  if (!info) {
    UpdateLog(log_dir, fmt::format("DownloadAndInstall: check failed: {}", info.error().message()));
    // Most of the check's errors already say that the check failed.
    if (info.error().message().rfind("update check ", 0) == 0) return info.error();
    // Messages that begin otherwise, such as "invalid update manifest", gain the context here.
    return info.error().Wrap("update check failed");
  }
  // Check treats this as success, but a caller who asked for an installation gets an error.
  if (!info->available) {
    UpdateLog(log_dir, "DownloadAndInstall: no update available");
    return Error("no update available");
  }
  if (info->downloadUrl.value_or("").empty()) {
    UpdateLog(log_dir, fmt::format("DownloadAndInstall: no download URL for {}/{}", kPlatformOS, PlatformArch()));
    return Error(fmt::format("no download available for {}/{}", kPlatformOS, PlatformArch()));
  }
  UpdateLog(log_dir, fmt::format("DownloadAndInstall: downloading {}", *info->downloadUrl));
  auto path = Download(*info->downloadUrl, progress);
  if (!path) {
    UpdateLog(log_dir, fmt::format("DownloadAndInstall: download failed: {}", path.error().message()));
    return path.error();
  }
  std::error_code ec;
  UpdateLog(log_dir, fmt::format("DownloadAndInstall: downloaded {} bytes to {}", std::filesystem::file_size(*path, ec),
                                 *path));
  // Verification comes before Install, so the file is neither made executable nor started until
  // its digest matches.
  if (Status s = VerifyChecksum(*path); !s) {
    UpdateLog(log_dir, fmt::format("DownloadAndInstall: checksum failed: {}", s.error().message()));
    // The parent is the private directory made by Download, so the rejected installer goes with
    // it.
    std::filesystem::remove_all(std::filesystem::path(*path).parent_path(), ec);
    return s.error().Wrap("update verification failed");
  }
  UpdateLog(log_dir, "DownloadAndInstall: checksum OK, calling Install");
  if (Status s = Install(*path); !s) {
    UpdateLog(log_dir, fmt::format("DownloadAndInstall: install failed: {}", s.error().message()));
    return s;
  }
  UpdateLog(log_dir, "DownloadAndInstall: install script spawned successfully");
  // The download directory stays, because the detached installer runs from it.
  return Status::Ok();
}

// Opens and closes the log for each message, so no descriptor is kept between calls. A message
// that cannot be written is dropped and the update goes on.
void UpdateLog(const std::string& dir, std::string_view message) {
  const std::string path = platform::JoinPath(dir, "quorvel-update.log");
  // Without waiting: a pipe put in the log's place (the folder is shared) would hold the
  // update until something read it. Only a regular file of ours is written.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st {};
  // Examines the open descriptor and not the path, so the file that was checked is the one written
  // to.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  // The whole line goes out in one appending write, which keeps its parts together when several
  // processes log.
  const std::string line = fmt::format("{} [update] {}\n", platform::LocalDateTime(platform::Now()), message);
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace quorvel::update
