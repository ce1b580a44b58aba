// Update check and installation for the page's update banner, with their events.
#include <chrono>
#include <thread>

#include "internal/app/app.h"
#include "internal/update/update.h"

namespace quorvel::app {

namespace {

update::Checker MakeChecker() {
  update::Options options;
  options.base_url = update::ConfiguredBaseURL();
  return update::Checker(Version(), std::move(options));
}

Status DownloadAndInstallUpdate(App& app) {
  update::Checker checker = MakeChecker();
  const Status s = checker.DownloadAndInstall([&app](int percent) { app.Emit("update:progress", percent); });
  if (!s) {
    app.Emit("update:error", s.error().message());
    return s.error().Wrap("update failed");
  }
  app.Emit("update:installing", true);
  // The installer replaces the application: leave it the field shortly after answering.
  std::thread([&app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    app.host().Quit();
  }).detach();
  return Status::Ok();
}

}  // namespace

void RegisterUpdateOperations(App& app, platform::OperationTable& ops) {
  ops.Add("CheckForUpdate", []() -> Result<Json> {
    auto info = MakeChecker().Check();
    if (!info) return info.error();
    return update::UpdateInfoToJson(*info);
  });
  ops.Add("DownloadAndInstallUpdate", [&app] { return DownloadAndInstallUpdate(app); });
}

}  // namespace quorvel::app
