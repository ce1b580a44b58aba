/*
 * Prepares what an export needs around the file itself: names, save dialogs, PNG bytes decoded
 * from text, and the JSON form of results and status. A raw name is cleaned before it becomes part
 * of a dialog's default file name. Image text is decoded first and then checked for the PNG
 * signature, so a caller gets either bytes that begin like a PNG or an error.
 */
#include "internal/export/export.h"

#include <fmt/format.h>

#include "internal/platform/base64.h"
#include "internal/platform/utf8.h"

namespace quorvel::exporting {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

const platform::FileFilter kGCodeFilter{"G-code Files (*.gcode, *.nc)", "*.gcode;*.nc"};

// Only `s` is folded to lower case, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Replaces or drops characters, then trims the ends, then limits the length. For example "..my:
// job?" becomes "..my-_job" and then "my-_job". The result may be empty, so callers need a
// fallback.
std::string SanitizeFilename(std::string_view name) {
  const std::string text = platform::SanitizeUtf8(name);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '|':
        out += '-';
        break;
      case '?': case '"': case '<': case '>':
        break;
      case ' ':
        out += '_';
        break;
      // The cast matters where char is signed: bytes of multi-byte characters would be negative
      // there and be dropped as control characters.
      default:
        // Control characters (a NUL or a line break in a name) have no place in a file name.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    }
  }
  // Blanks have already become underscores, so in effect this trims dots. A name of nothing but
  // dots ends up empty.
  const std::size_t first = out.find_first_not_of(". ");
  if (first == std::string::npos) return std::string();
  out = out.substr(first, out.find_last_not_of(". ") - first + 1);

  // Cut on a character boundary: whole sequences only, never half of one.
  std::size_t cut = 0;
  // A character that would cross the limit is left out whole: a three-byte one starting a byte
  // before the limit ends the name there.
  while (cut < out.size()) {
    std::size_t n = platform::Utf8SequenceLength(std::string_view(out).substr(cut));
    if (n == 0) n = 1;  // unreachable after the repair above
    if (cut + n > kMaxNameBytes) break;
    cut += n;
  }
  out.resize(cut);
  return out;
}

std::string EnsureExtension(const std::string& path, const std::string& extension) {
  return platform::WithExtension(path, {extension});
}

// Accepts bare base64 or a data URL. The usual PNG prefix is matched exactly and decoded directly;
// any other spelling beginning with "data:" goes through the general parser, which supplies the
// type and encoding to check.
platform::Result<std::string> DecodeBase64PNG(std::string_view text) {
  std::string bytes;
  if (StartsWithNoCase(text, "data:")) {
    if (text.substr(0, kPngDataUrlPrefix.size()) == kPngDataUrlPrefix) {
      auto decoded = platform::Base64Decode(text.substr(kPngDataUrlPrefix.size()));
      if (!decoded) return decoded.error().Wrap("png data url");
      bytes = std::move(decoded).value();
    } else {
      auto url = platform::ParseDataUrl(text);
      if (!url) return url.error();
      if (url->mime_type != "image/png") {
        return platform::Error(fmt::format("png data url: the data is {}, not image/png", url->mime_type));
      }
      if (!url->base64) return platform::Error("png data url: the data is not base64");
      bytes = std::move(url->data);
    }
  } else {
    auto decoded = platform::Base64Decode(text);
    if (!decoded) return decoded.error().Wrap("png data");
    bytes = std::move(decoded).value();
  }
  // Comes before the signature check so that empty input gets its own message.
  if (bytes.empty()) return platform::Error("png data: no image data");
  // Data shorter than the signature gives a shorter view, which compares unequal and is refused
  // without a separate length check.
  if (std::string_view(bytes).substr(0, kPngSignature.size()) != kPngSignature) {
    return platform::Error("png data: the data is not a PNG image");
  }
  return bytes;
}

// Takes both separators on any platform: "C:\out\a.nc" gives "a.nc", and a path that ends in a
// separator gives an empty name.
std::string FileNameOf(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

platform::FileDialogOptions ExportDialog(Target target, std::string_view base_name) {
  std::string base = SanitizeFilename(base_name);
  // A name of only dots or dropped characters is empty by now; without the fallback the suggestion
  // would start with "-job" or "-preview".
  if (base.empty()) base = kFallbackName;
  platform::FileDialogOptions o;
  switch (target) {
    case Target::kGCode:
      o.title = "Export G-code";
      o.default_filename = base + "-job.gcode";
      o.filters = {kGCodeFilter};
      o.extensions = {".gcode", ".nc"};
      break;
    case Target::kPreviewSvg:
      o.title = "Export Preview SVG";
      o.default_filename = base + "-preview.svg";
      o.filters = {{"SVG Files (*.svg)", "*.svg"}};
      o.extensions = {".svg"};
      break;
    case Target::kPreviewPng:
      o.title = "Export Preview PNG";
      o.default_filename = base + "-preview.png";
      o.filters = {{"PNG Files (*.png)", "*.png"}};
      o.extensions = {".png"};
      break;
  }
  o.confirm_overwrite = true;
  return o;
}

platform::FileDialogOptions SaveGCodeDialog(std::string_view timestamp) {
  platform::FileDialogOptions o;
  o.title = "Save G-code File";
  // The timestamp may hold colons: "12:30:05" gives "output_12-30-05.gcode".
  o.default_filename = fmt::format("output_{}.gcode", SanitizeFilename(timestamp));
  o.filters = {kGCodeFilter};
  o.extensions = {".gcode", ".nc"};
  o.confirm_overwrite = true;
  return o;
}

// The same keys are written whatever `success` says, so a reader can rely on finding them.
void to_json(platform::Json& j, const ExportResult& r) {
  j = platform::Json::object();
  j["success"] = r.success;
  j["filePath"] = r.file_path;
  j["fileName"] = r.file_name;
  j["message"] = r.message;
  j["error"] = r.error;
}

void to_json(platform::Json& j, const ExportStatus& s) {
  j = platform::Json::object();
  j["canExportGCode"] = s.can_export_gcode;
  j["canExportPreviewSvg"] = s.can_export_preview_svg;
  j["canExportPreviewPng"] = s.can_export_preview_png;
  j["reason"] = s.reason;
}

}  // namespace quorvel::exporting
