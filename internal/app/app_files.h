// Small helpers of the application shell: environment switches, folder tests, local time text.
#pragma once

#include <ctime>
#include <string>

namespace quorvel::app::files {

// The environment variable is set to exactly "1".
bool EnvIsOne(const char* name);
bool IsDirectory(const std::string& path);
// strftime of the local time.
std::string LocalTimeText(std::time_t t, const char* format);

}  // namespace quorvel::app::files
