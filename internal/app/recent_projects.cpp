/*
 * Keeps the list of recently used projects in a JSON file and works out its next state when a
 * project is used. Loading reads and decodes the file, sorts it newest first and returns it with a
 * stamp, which RecentProjectsChangedSince can later compare with the disk. WithRecentProject
 * builds the new list without touching the file, and saving encodes it and replaces the file
 * whole. A file that cannot be read or decoded is moved aside where possible, and a flag reports
 * when it was not, so that a later save can try again before writing.
 */
#include "internal/app/recent_projects.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "internal/platform/bridge.h"
#include "internal/platform/files.h"
#include "internal/platform/log.h"
#include "internal/platform/stored_files.h"

namespace quorvel::app {

std::optional<std::string> RecentProjectsPath() {
  const auto config = platform::ConfigDir();
  if (!config.ok()) return std::nullopt;
  const std::string dir = platform::JoinPath(*config, "Quorvel");
  if (!platform::MakeDirs(dir, 0755).ok()) return std::nullopt;
  return dir + "/recent_projects.json";
}

// Null and missing members are tolerated and leave the default value, but one member of the wrong
// type rejects the whole list. nullopt means damaged; a top-level null is a valid empty list, the
// form RecentProjectsToJson gives one.
std::optional<std::vector<RecentProject>> DecodeRecentProjects(const std::string& text) {
  const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  std::vector<RecentProject> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return std::nullopt;
  for (const Json& item : j) {
    if (item.is_null()) {
      out.push_back({});
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    RecentProject p;
    if (auto it = item.find("path"); it != item.end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      p.path = it->get<std::string>();
    }
    if (auto it = item.find("name"); it != item.end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      p.name = it->get<std::string>();
    }
    if (auto it = item.find("timestamp"); it != item.end() && !it->is_null()) {
      auto t = platform::bridge_detail::ReadArg<std::int64_t>(*it);
      if (!t.ok()) return std::nullopt;
      p.timestamp = *t;
    }
    out.push_back(std::move(p));
  }
  return out;
}

Json RecentProjectsToJson(const std::vector<RecentProject>& list) {
  if (list.empty()) return Json(nullptr);
  Json arr = Json::array();
  for (const RecentProject& p : list) {
    arr.push_back(Json{{"path", p.path}, {"name", p.name}, {"timestamp", p.timestamp}});
  }
  return arr;
}

std::string EncodeRecentProjects(const std::vector<RecentProject>& list) {
  const Json value = RecentProjectsToJson(list);
  auto text = platform::DumpJson(value, 2);
  if (text.ok()) return std::move(text).value();
  // If the normal dump fails, this one replaces invalid UTF-8 with U+FFFD instead of throwing, so
  // one odd path or name does not stop the list from being saved.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

LoadedRecentProjects LoadRecentProjects() {
  const auto path = RecentProjectsPath();
  if (!path) return {};
  const auto read = platform::ReadStoredFile(*path, platform::kMaxStoreFileBytes);
  if (!read.ok()) {
    // Kept aside under a name of its own and told, as a damaged list is.
    const auto kept = platform::KeepDamagedFile(*path, "The recent projects list",
                                                "it cannot be read: " + read.error().message(),
                                                "the list starts empty");
    // The flag is true when the file could not be kept aside and so is still in place, the case
    // SaveRecentProjects handles with keep_old_file.
    return {{}, !kept.ok(), std::nullopt};
  }
  // A successful read without a stamp means there is no file: an empty list, with nothing to keep
  // aside or report.
  if (!read->stamp) return {};
  std::optional<std::vector<RecentProject>> list;
  if (read->text) list = DecodeRecentProjects(*read->text);
  if (!list) {
    const std::string why = read->damage.empty() ? "not a valid list of projects" : read->damage;
    const auto kept = platform::KeepDamagedFile(*path, "The recent projects list", why, "the list starts empty");
    // Once moved aside, the file is gone from its path, so no stamp is returned; if it stayed, its
    // stamp is, so that it does not look like a new change.
    return {{}, !kept.ok(), kept.ok() ? std::nullopt : read->stamp};
  }
  // The order in the file is not relied on: timestamps 5, 9, 7 come out as 9, 7, 5.
  std::sort(list->begin(), list->end(),
            [](const RecentProject& a, const RecentProject& b) { return a.timestamp > b.timestamp; });
  return {std::move(*list), false, read->stamp};
}

std::optional<platform::FileStamp> SaveRecentProjects(const std::vector<RecentProject>& list, bool keep_old_file) {
  const auto path = RecentProjectsPath();
  if (!path) return std::nullopt;
  if (keep_old_file && platform::PathExists(*path)) {
    // Each list that could not be kept aside when it was read gets a name of its own, never
    // one that a later list would take over.
    const auto moved = platform::MoveDamagedFileAside(*path);
    if (!moved.ok()) {
      platform::Logf(platform::kTagWarn, "recent projects: the unreadable list stays as it is: {}",
                     moved.error().message());
      // Writing now would destroy the list that could not be moved, so the new one is given up
      // instead.
      return std::nullopt;
    }
    platform::Logf(platform::kTagWarn, "recent projects: kept the unreadable list as {}", *moved);
  }
  auto written = platform::WriteFileAtomicStamped(*path, EncodeRecentProjects(list), 0644);
  if (!written.ok()) {
    platform::Logf(platform::kTagWarn, "recent projects: {}", written.error().message());
    return std::nullopt;
  }
  return *written;
}

// A failed comparison counts as changed, but with no path to the list file there is nothing to
// compare and the answer is false.
bool RecentProjectsChangedSince(const std::optional<platform::FileStamp>& seen) {
  const auto path = RecentProjectsPath();
  if (!path) return false;
  const auto changed = platform::ChangedSince(*path, seen);
  return !changed.ok() || *changed;
}

// Entries match by path alone, so a reused project takes the new name and time: B added to A, B, C
// gives B, A, C.
std::vector<RecentProject> WithRecentProject(const std::vector<RecentProject>& list,
                                             const std::string& path, const std::string& name,
                                             std::int64_t now_ms) {
  std::vector<RecentProject> out;
  out.reserve(list.size() + 1);
  out.push_back({path, name, now_ms});
  for (const RecentProject& p : list) {
    if (p.path != path) out.push_back(p);
  }
  // Ten other entries plus the new one make eleven; the last is dropped, which is the oldest when
  // the list came in newest first.
  if (out.size() > kMaxRecentProjects) out.resize(kMaxRecentProjects);
  return out;
}

}  // namespace quorvel::app
