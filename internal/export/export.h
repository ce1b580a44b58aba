// Taking a generated job out of the application: file names for the save dialogs, the
// extension rule, the preview PNG sent by the page, and the answers of the export operations.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/host.h"
#include "internal/platform/json.h"

namespace quorvel::exporting {

// Longest sanitised name, in bytes.
inline constexpr std::size_t kMaxNameBytes = 100;
// The base name used when the page's name sanitises to nothing.
inline constexpr std::string_view kFallbackName = "quorvel-export";

// A name that is safe as one file name: separators and characters that file systems refuse
// become "-" or are dropped, spaces become "_", control characters are dropped, dots and spaces
// are trimmed from both ends and the result is cut to kMaxNameBytes on a character boundary
// (ill-formed UTF-8 is repaired first). It never contains "/" and is never "." or "..".
std::string SanitizeFilename(std::string_view name);

// `path` unchanged when its lower-cased form ends with `extension` (given in lower case), else
// with `extension` appended.
std::string EnsureExtension(const std::string& path, const std::string& extension);

// The bytes of a PNG given as a "data:image/png;base64," URL or as bare base64. Fails when the
// text is not decodable, is a data URL of another type, or does not hold a PNG image.
platform::Result<std::string> DecodeBase64PNG(std::string_view text);

// The path's last element: the text after the last "/" or backslash.
std::string FileNameOf(std::string_view path);

enum class Target { kGCode, kPreviewSvg, kPreviewPng };

// The save dialog of an export: title, "<name>-job.gcode" (or -preview.svg, -preview.png) from
// the sanitised base name, one filter, the overwrite question and the target's extensions.
platform::FileDialogOptions ExportDialog(Target target, std::string_view base_name);
// The save dialog of the kept program, named "output_<timestamp>.gcode".
platform::FileDialogOptions SaveGCodeDialog(std::string_view timestamp);

// The answer of an export; every key is always present.
struct ExportResult {
  bool success = false;
  std::string file_path;
  std::string file_name;
  std::string message;
  std::string error;
};
void to_json(platform::Json& j, const ExportResult& r);

// What can be exported now.
struct ExportStatus {
  bool can_export_gcode = false;
  bool can_export_preview_svg = false;
  bool can_export_preview_png = false;
  std::string reason;
};
void to_json(platform::Json& j, const ExportStatus& s);

}  // namespace quorvel::exporting
