// Small file and folder helpers of the application shell (home and configuration folders,
// whole-file writes, local time stamps).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace quorvel::app::files {

// $HOME, else the password database; nullopt when neither knows it.
std::optional<std::string> HomeDir();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::string> ConfigDir();
// The environment variable is set to exactly "1".
bool EnvIsOne(const char* name);

// Creates `path` and its parents with `mode`; an existing folder is fine.
platform::Status MakeDirs(const std::string& path, mode_t mode = 0755);
bool IsDirectory(const std::string& path);
// Writes `bytes` to a temporary file beside `path` and renames it over `path`.
platform::Status WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);
platform::Result<std::string> ReadWholeFile(const std::string& path);

// The C library's error text, lower-cased at the start ("no such file or directory").
std::string ErrnoText(int err);

// Local time as RFC 3339 with whole seconds and the zone offset (2026-03-01T14:05:09+01:00).
std::string LocalRfc3339(std::time_t t);
// strftime of the local time.
std::string LocalTimeText(std::time_t t, const char* format);

}  // namespace quorvel::app::files
