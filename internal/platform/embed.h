// Read-only files built into the executable (the interface assets, the machine catalog).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

struct EmbeddedFile {
  std::string_view path;  // relative, '/'-separated, e.g. "assets/index.js"
  std::string_view data;
};

// A set of embedded files, sorted by path (byte-wise), made by the embed build step.
class EmbeddedFileSet {
 public:
  EmbeddedFileSet(const EmbeddedFile* files, std::size_t count) : files_(files), count_(count) {}

  // The file's bytes, or nothing when no such file is embedded. A leading '/' is ignored.
  std::optional<std::string_view> Read(std::string_view path) const;

  // Names of the files and folders directly inside `dir` ("" for the top), sorted byte-wise;
  // folders are listed once by name.
  std::vector<std::string> List(std::string_view dir) const;

  // Every embedded path, sorted.
  std::vector<std::string_view> Paths() const;

  std::size_t size() const { return count_; }

 private:
  const EmbeddedFile* files_;
  std::size_t count_;
};

}  // namespace quorvel::platform
