// The files the program keeps the user's things in (stores, projects, templates): reads bounded
// in size, damaged files kept aside and told to the user, changes by others noticed before a
// write, and the leftovers of interrupted saves cleared away.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/files.h"

namespace quorvel::platform {

// Size bounds that fit any real file of the kind many times over.
inline constexpr std::size_t kMaxStoreFileBytes = std::size_t{16} << 20;     // settings, lists
inline constexpr std::size_t kMaxTemplateFileBytes = std::size_t{32} << 20;  // no image content
inline constexpr std::size_t kMaxProjectFileBytes = std::size_t{1} << 30;    // embedded images

// What a read of a stored file found.
struct StoredRead {
  std::optional<std::string> text;  // none: no file, or `damage` says why it was not read
  std::optional<FileStamp> stamp;   // none: no file
  // Set when the file is there but cannot be what it should be (too large to read); the
  // caller treats it as it treats a file that does not parse.
  std::string damage;
};

// Reads `path` whole, unless it is larger than `maxBytes` (seen on the open file before any
// byte is read). No file is no error; a file that cannot be read is.
Result<StoredRead> ReadStoredFile(const std::string& path, std::size_t maxBytes);

// ReadFile with that bound: a missing or too large file is an error that names it.
Result<std::string> ReadBoundedFile(const std::string& path, std::size_t maxBytes);

// The bound's error text: "the file is 209715200 bytes, more than the 16 MB such a file can be".
std::string TooLargeText(std::size_t size, std::size_t maxBytes);

// Whether the file at `path` is no longer the one `seen` describes (none: there was no file).
Result<bool> ChangedSince(const std::string& path, const std::optional<FileStamp>& seen);

// Renames a damaged file to "<path>.broken-<UTC time>" beside it and returns the new name.
Result<std::string> MoveDamagedFileAside(const std::string& path);

// Keeps a damaged stored file aside and tells the user: `what` names the file for people
// ("The materials database"), `reason` says what is wrong with it, `fallback` what is used
// instead ("the built-in materials are used"). Returns the notice, which is also logged and
// queued for the window. When the file cannot be moved, the notice says so and the error is
// returned: the caller must then leave the file alone.
Result<std::string> KeepDamagedFile(const std::string& path, std::string_view what,
                                    std::string_view reason, std::string_view fallback);

// Notices about stored files for the window: queued until the page takes them, with a
// listener told when one arrives (the window asks for them then).
void PostStoredFileNotice(std::string text);
std::vector<std::string> TakeStoredFileNotices();
void SetStoredFileNoticeListener(std::function<void()> listener);

}  // namespace quorvel::platform
