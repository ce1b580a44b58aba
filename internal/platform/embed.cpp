/*
 * Looks up files and lists folders in a path-sorted table that the set points to but does not
 * copy; folders exist only as prefixes of file paths.
 */
#include "internal/platform/embed.h"

#include <algorithm>

namespace quorvel::platform {

std::optional<std::string_view> EmbeddedFileSet::Read(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const EmbeddedFile* end = files_ + count_;
  const EmbeddedFile* it = std::lower_bound(
      files_, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not less than the one asked for, so assets can land on
  // assets/app.js; the equality test turns that into nothing.
  if (it == end || it->path != path) return std::nullopt;
  return it->data;
}

std::vector<std::string> EmbeddedFileSet::List(std::string_view dir) const {
  while (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  std::string prefix(dir);
  // The added slash keeps assets from matching assets2/x.
  if (!prefix.empty()) prefix += '/';
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count_; ++i) {
    std::string_view p = files_[i].path;
    if (p.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = p.substr(prefix.size());
    std::string name(rest.substr(0, rest.find('/')));
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
  }
  // Path order is not name order: a.txt comes before a/x because '.' sorts below '/', but the name
  // a belongs before a.txt.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string_view> EmbeddedFileSet::Paths() const {
  std::vector<std::string_view> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(files_[i].path);
  return out;
}

}  // namespace quorvel::platform
