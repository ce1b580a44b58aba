// The RD tool operations: the page writes the design into a job folder, runs the external
// tool step by step, saves the built RD file where the user chooses and removes the folder.
#include "internal/app/ruida_ops.h"

#include <filesystem>
#include <system_error>

#include "internal/platform/files.h"

namespace quorvel::app {

namespace fs = std::filesystem;

Result<Json> SaveRdFile(App& app, const std::string& source) {
  std::error_code ec;
  if (source.empty() || !fs::exists(source, ec) || fs::is_directory(source, ec)) {
    return platform::MakeError("invalid source rd file");
  }
  if (!app.HasContext()) return platform::MakeError("application context not initialized");
  platform::FileDialogOptions options;
  options.title = "Save RD File";
  options.default_filename = fs::path(source).filename().string();
  options.filters = {{"RD Files", "*.rd"}};
  options.extensions = {".rd"};
  auto chosen = app.host().SaveFileDialog(options);
  if (!chosen.ok()) return chosen.error();
  if (chosen->empty()) return Json{{"saved", false}, {"canceled", true}};
  auto bytes = platform::ReadFile(source);
  if (!bytes.ok()) return bytes.error();
  // Written whole: a failed copy leaves the file that was there, never half an RD file.
  if (auto st = platform::WriteFileAtomic(*chosen, *bytes, 0666); !st.ok()) return st.error();
  return Json{{"saved", true}, {"path", *chosen}};
}

void AddRuidaOperations(App& app, platform::OperationTable& ops, ruida::Bridge& bridge,
                        ruida::ToolOptions tool) {
  ops.Add("SaveTempSVG", [&bridge](std::string markup) -> Result<Json> {
    auto folder = bridge.folders().SaveTempSVG(markup);
    if (!folder.ok()) return folder.error();
    return Json{{"dir", folder->dir}, {"path", folder->path}};
  });
  ops.Add("CleanupTempDir", [&bridge](std::string dir) -> Result<bool> {
    if (auto st = bridge.folders().CleanupTempDir(dir); !st.ok()) return st.error();
    return true;
  });
  ops.Add("RunRuidaCommand",
          [&bridge, tool](std::string program, std::vector<std::string> args) -> Result<Json> {
            auto ran = bridge.Run(program, args, tool);
            if (!ran.ok()) return ran.error();
            return Json{{"stdout", ran->out}, {"stderr", ran->err}, {"code", ran->code}};
          });
  ops.Add("CancelRuidaCommand", [&bridge] { return Json{{"cancelled", bridge.CancelAll()}}; });
  ops.Add("SaveRdFile", [&app](std::string source) { return SaveRdFile(app, source); });
}

void RegisterRuidaOperations(App& app, platform::OperationTable& ops) {
  ruida::Bridge& bridge = ruida::GetBridge();
  AddRuidaOperations(app, ops, bridge, {});
  // A tool still running when the window closes is stopped with it.
  app.OnShutdown([&bridge] { bridge.CancelAll(); });
}

}  // namespace quorvel::app
