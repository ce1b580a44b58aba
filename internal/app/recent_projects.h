// The recent-project list and its file recent_projects.json in the configuration folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/app/app.h"

namespace quorvel::app {

inline constexpr std::size_t kMaxRecentProjects = 10;

// The list file's path; its folder is made on the way. nullopt when there is no configuration
// folder or the folder cannot be made.
std::optional<std::string> RecentProjectsPath();

struct LoadedRecentProjects {
  std::vector<RecentProject> list;  // newest first
  bool unreadable = false;          // the file exists but could not be read or decoded
};
// Reads the list; an absent, unreadable or undecodable file gives an empty list.
LoadedRecentProjects LoadRecentProjects();
// Writes the list whole (null when empty). Failures are logged and otherwise ignored. With
// `keep_old_file` the file there is first renamed to recent_projects.json.bak, so that a list
// the user could not load is not destroyed.
void SaveRecentProjects(const std::vector<RecentProject>& list, bool keep_old_file);

// Decoding and encoding of the file's JSON text.
std::optional<std::vector<RecentProject>> DecodeRecentProjects(const std::string& text);
std::string EncodeRecentProjects(const std::vector<RecentProject>& list);
Json RecentProjectsToJson(const std::vector<RecentProject>& list);

// `list` with (path, name, now) in front, any older entry of the same path removed, cut to 10.
std::vector<RecentProject> WithRecentProject(const std::vector<RecentProject>& list,
                                             const std::string& path, const std::string& name,
                                             std::int64_t now_ms);

}  // namespace quorvel::app
