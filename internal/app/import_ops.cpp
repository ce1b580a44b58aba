// Bringing files into the design: the import dialogs, which answer through "image-selected"
// (with the converters' warnings), "pdf-import-rejected" and "import-failed", the conversions of PDF and DXF bytes the page already holds, and
// SVG documents at web addresses dropped on the canvas.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/app/import_mime.h"
#include "internal/app/svg_fetch.h"
#include "internal/dxf/dxf.h"
#include "internal/pdf/pdf.h"
#include "internal/platform/ascii.h"
#include "internal/platform/base64.h"
#include "internal/platform/files.h"
#include "internal/platform/utf8.h"
#include "internal/platform/xml.h"

namespace quorvel::app {

namespace {

// Largest file the import dialogs read.
constexpr off_t kMaxImportBytes = off_t{512} << 20;

bool EndsWith(const std::string& s, std::string_view end) {
  return s.size() >= 4 && s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

Result<std::string> ReadImportFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kMaxImportBytes) {
    return Error(fmt::format("{}: file is larger than the import limit of {} MB", path,
                             kMaxImportBytes >> 20));
  }
  return platform::ReadFile(path);
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Result<std::string> DecodeBase64(const std::string& data) {
  auto bytes = platform::Base64Decode(data);
  if (!bytes) return bytes.error().Wrap("invalid base64 data");
  // A file the page holds is bounded as one the dialog reads.
  if (bytes->size() > static_cast<size_t>(kMaxImportBytes)) {
    return Error(fmt::format("the file is larger than the import limit of {} MB",
                             kMaxImportBytes >> 20));
  }
  return std::move(bytes).value();
}

// The markup as JSON text; bytes that are not UTF-8 are replaced.
std::string MarkupText(std::string_view markup) { return platform::SanitizeUtf8(markup); }

// A converter's warnings as the page shows them: in their order, a warning that comes again
// (one per entity that is not drawn) once with its count.
Json PageWarnings(const std::optional<std::vector<std::string>>& warnings) {
  std::vector<std::pair<std::string, size_t>> counted;
  for (const std::string& w : warnings.value_or(std::vector<std::string>{})) {
    auto it = std::find_if(counted.begin(), counted.end(),
                           [&](const auto& c) { return c.first == w; });
    if (it == counted.end()) counted.emplace_back(w, 1);
    else ++it->second;
  }
  Json out = Json::array();
  for (const auto& [text, n] : counted) {
    out.push_back(MarkupText(n == 1 ? text : fmt::format("{} ({} times)", text, n)));
  }
  return out;
}

// The name an import is given: its file's base name ("Logo" for /home/me/Logo.svg).
std::string ImportName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return MarkupText(name);
}

// "image-selected" for a file of the import dialog: the data URL, the SVG markup and its kind
// (null for a bitmap), the converter's warnings (null when there are none) and the name.
void EmitSelected(App& app, const std::string& url, Json markup, Json kind, Json warnings, const std::string& path) {
  app.Emit("image-selected", url, std::move(markup), std::move(kind), std::move(warnings), ImportName(path));
}

// A converted document for the page, with the converter's warnings when there are any.
void EmitConverted(App& app, const std::string& svg, const std::optional<std::vector<std::string>>& warnings,
                   const char* kind, const std::string& path) {
  Json shown = PageWarnings(warnings);
  EmitSelected(app, platform::MakeDataUrl("image/svg+xml", svg), MarkupText(svg), kind,
               shown.empty() ? Json() : std::move(shown), path);
}

// A file the import dialog could not bring in: printed as before, and told to the page.
void ImportFailed(App& app, const std::string& printed, const std::string& shown) {
  Print(printed + "\n");
  app.Emit("import-failed", MarkupText(shown));
}

void OpenImageDialog(App& app) {
  if (!app.HasContext()) return;
  platform::FileDialogOptions options;
  options.title = "Import File";
  options.filters = {
      {"Supported Files (*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.svg;*.dxf;*.pdf)",
       "*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.svg;*.dxf;*.pdf"},
      {"Raster Images (*.png;*.jpg;*.jpeg;*.bmp;*.webp)", "*.png;*.jpg;*.jpeg;*.bmp;*.webp"},
      {"Vector Files (*.svg;*.dxf;*.pdf)", "*.svg;*.dxf;*.pdf"},
  };
  auto path = app.host().OpenFileDialog(options);
  if (!path || path->empty()) return;
  auto bytes = ReadImportFile(*path);
  if (!bytes) {
    const std::string why = bytes.error().message();
    ImportFailed(app, "Error reading file: " + why, "The file could not be read: " + why);
    return;
  }
  const std::string lower = platform::ToLowerAscii(*path);
  if (EndsWith(lower, ".dxf")) {
    auto converted = dxf::ConvertToSVG(Bytes(*bytes));
    if (!converted) {
      const std::string why = converted.error().message();
      ImportFailed(app, "Error converting DXF: " + why, "DXF import failed: " + why);
      return;
    }
    EmitConverted(app, converted->SVGMarkup, converted->Warnings, "dxf", *path);
    return;
  }
  if (EndsWith(lower, ".pdf")) {
    pdf::ConvertOutcome converted = pdf::ConvertToSVG(Bytes(*bytes));
    if (converted.rejected()) {
      app.Emit("pdf-import-rejected", converted.rejection().Reasons);
      return;
    }
    if (!converted.ok()) {
      const std::string why = converted.error().message();
      ImportFailed(app, "Error converting PDF: " + why, "PDF import failed: " + why);
      return;
    }
    EmitConverted(app, converted.value().SVGMarkup, converted.value().Warnings, "pdf", *path);
    return;
  }
  std::string mime = DetectImportMimeType(lower, *bytes);
  std::string markup;
  if (EndsWith(lower, ".svg")) {
    mime = "image/svg+xml";
    // The page reads the markup as UTF-8 text: a Latin-1 or UTF-16 drawing is converted.
    markup = platform::XmlDocumentAsUtf8(*bytes);
  }
  const std::string url = platform::MakeDataUrl(mime, *bytes);
  if (!markup.empty()) {
    EmitSelected(app, url, MarkupText(markup), "svg", Json(), *path);
  } else {
    EmitSelected(app, url, Json(), Json(), Json(), *path);
  }
}

void OpenSvgDialog(App& app) {
  if (!app.HasContext()) return;
  platform::FileDialogOptions options;
  options.title = "Select SVG";
  options.filters = {{"SVG (*.svg)", "*.svg"}};
  auto path = app.host().OpenFileDialog(options);
  if (!path || path->empty()) return;
  if (!EndsWith(platform::ToLowerAscii(*path), ".svg")) return;
  auto bytes = ReadImportFile(*path);
  if (!bytes) {
    Print(fmt::format("Error reading SVG file: {}\n", bytes.error().message()));
    return;
  }
  app.Emit("image-selected", platform::MakeDataUrl("image/svg+xml", *bytes));
}

// The drawing with what the converter left out, so a dropped file tells as much as one the
// dialog imports.
Result<Json> ConvertDxfToSvg(const std::string& data) {
  auto bytes = DecodeBase64(data);
  if (!bytes) return bytes.error();
  auto converted = dxf::ConvertToSVG(Bytes(*bytes));
  if (!converted) return converted.error();
  return Json{{"svgMarkup", MarkupText(converted->SVGMarkup)}, {"warnings", PageWarnings(converted->Warnings)}};
}

Result<Json> ConvertPdfToSvg(const std::string& data) {
  auto bytes = DecodeBase64(data);
  if (!bytes) return bytes.error();
  pdf::ConvertOutcome converted = pdf::ConvertToSVG(Bytes(*bytes));
  if (converted.rejected()) {
    return Json{{"rejected", true}, {"reasons", converted.rejection().Reasons}};
  }
  if (!converted.ok()) return converted.error();
  const pdf::ConvertResult& r = converted.value();
  Json out;
  out["rejected"] = false;
  out["svgMarkup"] = MarkupText(r.SVGMarkup);
  out["width"] = r.Width;
  out["height"] = r.Height;
  out["warnings"] = r.Warnings ? Json(*r.Warnings) : Json(nullptr);
  out["pageCount"] = r.PageCount;
  return out;
}

}  // namespace

void RegisterImportOperations(App& app, platform::OperationTable& ops) {
  ops.Add("OpenImageDialog", [&app] { OpenImageDialog(app); });
  ops.Add("OpenSvgDialog", [&app] { OpenSvgDialog(app); });
  ops.Add("ConvertDxfToSvg", [](std::string data) { return ConvertDxfToSvg(data); });
  ops.Add("ConvertPdfToSvg", [](std::string data) { return ConvertPdfToSvg(data); });
  ops.Add("FetchSvgFromUrl", [](std::string url) -> Result<std::string> {
    auto svg = FetchSvg(url);
    if (!svg) return svg.error();
    return MarkupText(*svg);
  });
}

}  // namespace quorvel::app
