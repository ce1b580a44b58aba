// Hand-offs to the user's desktop: showing a file or folder in the file manager.
#pragma once

#include <string>

#include "internal/platform/error.h"

namespace quorvel::platform {

// Shows `path` in the desktop's file manager without waiting for it: a folder is opened, a file
// is shown selected in its folder. Asks the file manager over D-Bus
// (org.freedesktop.FileManager1 ShowFolders / ShowItems) and falls back to xdg-open on the
// folder. `path` must be absolute.
Status ShowInFileManager(const std::string& path, bool is_folder);

}  // namespace quorvel::platform
