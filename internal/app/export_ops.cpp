// Taking the kept program and preview out of the application: the export and save dialogs,
// the texts for the page, and what can be exported now.
#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/export/export.h"
#include "internal/platform/files.h"

namespace quorvel::app {

namespace {

using exporting::ExportResult;
using exporting::Target;

// Used in two ways: ExportContent returns it as the error of an answer, and SaveGCodeToFile puts
// it into the error that fails the operation.
constexpr std::string_view kNoContext = "application context not initialized";

// Only white space is no program and no preview: writing it would report an empty file as
// exported.
bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Returns a view into the caller's text, which has to outlive it. For " <svg/>\n" the first kept
// index is 1 and the last is 6, so 6 - 1 + 1 = 6 characters remain.
std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The message is the sentence for the user and the error is the cause behind it. A cancelled
// export passes an empty error, which sets it apart from a failed one.
ExportResult Failure(std::string message, std::string error) {
  ExportResult r;
  r.message = std::move(message);
  r.error = std::move(error);
  return r;
}

// Steps 2 to 5 of every export: the dialog, the extension, the write and the answer.
ExportResult ExportContent(App& app, Target target, std::string_view base_name, std::string_view content,
                           std::string_view what) {
  // Checked before the host is asked for a dialog, which needs the application to be started.
  if (!app.HasContext()) return Failure("Failed to open save dialog.", std::string(kNoContext));
  const platform::FileDialogOptions options = exporting::ExportDialog(target, base_name);
  auto chosen = app.host().SaveFileDialog(options);
  if (!chosen) return Failure("Failed to open save dialog.", chosen.error().message());
  // An empty path is how the dialog says that the user cancelled; it has to be caught before an
  // extension is added and turns it into a file name.
  if (chosen->empty()) return Failure("Export cancelled.", "");
  const std::string path = platform::WithExtension(*chosen, options.extensions);
  // Written beside the old file and renamed over it, so a failed write leaves the old one whole.
  if (Status s = platform::WriteFileAtomic(path, content, 0644); !s.ok()) {
    return Failure(fmt::format("Failed to write file: {}", s.error().message()), s.error().message());
  }
  ExportResult r;
  r.success = true;
  r.file_path = path;
  r.file_name = exporting::FileNameOf(path);
  r.message = fmt::format("Exported {} to {}", what, r.file_name);
  return r;
}

// The program is checked before the dialog opens, so the user is not asked for a name with nothing
// to write. The content is passed on as a view, so kept has to stay in scope until ExportContent
// returns.
ExportResult ExportGCode(App& app, const std::string& base_name) {
  const KeptOutput kept = app.Kept();
  if (IsBlank(*kept.gcode)) {
    return Failure("Generate G-code first before exporting.", "No G-code has been generated yet");
  }
  return ExportContent(app, Target::kGCode, base_name, *kept.gcode, "G-code");
}

ExportResult ExportPreviewSVG(App& app, const std::string& base_name, const std::string& svg) {
  const KeptOutput kept = app.Kept();
  std::string_view content = Trim(svg);
  // The page's own SVG comes first, and a blank one falls back to the kept preview. The check
  // below then covers both sources.
  if (content.empty()) content = *kept.svg;
  if (IsBlank(content)) {
    return Failure("Generate G-code first before exporting preview.", "No preview has been generated yet");
  }
  return ExportContent(app, Target::kPreviewSvg, base_name, content, "preview SVG");
}

// No PNG is kept in the application, so there is nothing to fall back on and the page has to send
// one. It is decoded before the dialog opens, so bad data is reported without asking for a file
// name.
ExportResult ExportPreviewPNG(App& app, const std::string& base_name, const std::string& png) {
  if (png.empty()) {
    return Failure("Generate G-code first before exporting preview.", "No preview PNG available");
  }
  auto bytes = exporting::DecodeBase64PNG(png);
  if (!bytes) return Failure("Failed to decode PNG data.", bytes.error().message());
  return ExportContent(app, Target::kPreviewPng, base_name, *bytes, "preview PNG");
}

Json SaveResult(bool success, std::string message) {
  Json j = Json::object();
  j["success"] = success;
  j["message"] = std::move(message);
  return j;
}

// Reports differently from ExportGCode: a dialog that cannot open fails the operation itself,
// while a missing program, a cancel and a failed write are ordinary answers with success false.
Result<Json> SaveGCodeToFile(App& app) {
  const KeptOutput kept = app.Kept();
  const std::string_view gcode = kept.gcode->view();
  if (IsBlank(gcode)) return SaveResult(false, "No G-code has been generated yet.");
  if (!app.HasContext()) return Error(fmt::format("failed to open save dialog: {}", kNoContext));
  // The offered name is built from the time stamp of the last run; with no run yet the stamp is
  // empty and the name is "output_.gcode".
  const platform::FileDialogOptions options = exporting::SaveGCodeDialog(app.LastRun().timestamp);
  auto chosen = app.host().SaveFileDialog(options);
  if (!chosen) return chosen.error().Wrap("failed to open save dialog");
  if (chosen->empty()) return SaveResult(false, "Save cancelled.");
  const std::string path = platform::WithExtension(*chosen, options.extensions);
  if (Status s = platform::WriteFileAtomic(path, gcode, 0644); !s.ok()) {
    return SaveResult(false, fmt::format("Failed to save G-code file: {}", s.error().message()));
  }
  return SaveResult(true, fmt::format("G-code saved successfully to {}", path));
}

exporting::ExportStatus GetExportStatus(const App& app) {
  const KeptOutput out = app.Kept();
  exporting::ExportStatus s;
  s.can_export_gcode = !IsBlank(*out.gcode);
  s.can_export_preview_svg = !IsBlank(*out.svg);
  // The PNG comes from the page at export time, so the kept SVG is what tells whether there is a
  // preview to export.
  s.can_export_preview_png = s.can_export_preview_svg;
  // A reason is given only when both are missing; a program without a preview leaves it empty.
  if (!s.can_export_gcode && !s.can_export_preview_svg) {
    s.reason = "No G-code generated yet. Generate G-code first.";
  }
  return s;
}

}  // namespace

// The operations hold the application by reference, so it has to outlive the table. The two that
// return text fail when it is blank, while the exports put their failures into the answer.
void RegisterExportOperations(App& app, platform::OperationTable& ops) {
  ops.Add("GetExportStatus", [&app] { return Json(GetExportStatus(app)); });
  ops.Add("GetCurrentGCodeString", [&app]() -> Result<std::string> {
    const KeptOutput kept = app.Kept();
    if (IsBlank(*kept.gcode)) return Error("no G-code has been generated yet");
    return std::string(kept.gcode->view());
  });
  ops.Add("GetCurrentPreviewSVGString", [&app]() -> Result<std::string> {
    const KeptOutput kept = app.Kept();
    if (IsBlank(*kept.svg)) return Error("no preview has been generated yet");
    return *kept.svg;
  });
  ops.Add("ExportGCode", [&app](std::string base_name) { return Json(ExportGCode(app, base_name)); });
  ops.Add("ExportPreviewSVG", [&app](std::string base_name, std::string svg) {
    return Json(ExportPreviewSVG(app, base_name, svg));
  });
  ops.Add("ExportPreviewPNG", [&app](std::string base_name, std::string png) {
    return Json(ExportPreviewPNG(app, base_name, png));
  });
  ops.Add("SaveGCodeToFile", [&app] { return SaveGCodeToFile(app); });
  // The page refused a generation itself (or one failed there): the earlier program no longer
  // matches the design, so it is exported and sent no more.
  ops.Add("ForgetGeneratedProgram", [&app] { app.ForgetLastOutput(); });
}

}  // namespace quorvel::app
