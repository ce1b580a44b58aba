// The recent-project list and its file recent_projects.json in the configuration folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/app/app.h"
#include "internal/platform/files.h"

namespace quorvel::app {

inline constexpr std::size_t kMaxRecentProjects = 10;

// The list file's path; its folder is made on the way. nullopt when there is no configuration
// folder or the folder cannot be made.
std::optional<std::string> RecentProjectsPath();

struct LoadedRecentProjects {
  std::vector<RecentProject> list;  // newest first
  bool unreadable = false;          // the file exists but could not be read (or moved aside)
  std::optional<platform::FileStamp> stamp;  // the file read; none: there was none
};
// Reads the list; an absent, unreadable or damaged file gives an empty list. A damaged or
// unreadable one (not a list, too large, a pipe) is kept aside and the user told
// (platform::KeepDamagedFile).
LoadedRecentProjects LoadRecentProjects();
// Writes the list whole (null when empty) and returns the stamp of the file written. Failures
// are logged and otherwise ignored. With `keep_old_file` the file there is first moved aside
// under a name of its own (platform::MoveDamagedFileAside), so that a list the user could not
// load is not destroyed; when it cannot be moved nothing is written.
std::optional<platform::FileStamp> SaveRecentProjects(const std::vector<RecentProject>& list, bool keep_old_file);
// Whether another program wrote the list file since `seen` was read or written.
bool RecentProjectsChangedSince(const std::optional<platform::FileStamp>& seen);

// Decoding and encoding of the file's JSON text.
std::optional<std::vector<RecentProject>> DecodeRecentProjects(const std::string& text);
std::string EncodeRecentProjects(const std::vector<RecentProject>& list);
Json RecentProjectsToJson(const std::vector<RecentProject>& list);

// `list` with (path, name, now) in front, any older entry of the same path removed, cut to 10.
std::vector<RecentProject> WithRecentProject(const std::vector<RecentProject>& list,
                                             const std::string& path, const std::string& name,
                                             std::int64_t now_ms);

}  // namespace quorvel::app
