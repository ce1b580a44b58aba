// Update check and installation for the page's update banner, with their events.
#include <chrono>
#include <thread>

#include "internal/app/app.h"
#include "internal/platform/process.h"
#include "internal/update/update.h"

namespace quorvel::app {

namespace {

update::Checker MakeChecker() {
  update::Options options;
  options.base_url = update::ConfiguredBaseURL();
  return update::Checker(Version(), std::move(options));
}

constexpr std::string_view kStreaming =
    "an update cannot be installed while a job is being sent to the machine; wait for the job to end or stop it";

// The installer ends the application: never while the machine is running a job, which would
// stop mid-burn. Asked again just before the installer starts, since a job may have been
// started during the download.
Status DownloadAndInstallUpdate(App& app) {
  Status s = Status::Ok();
  if (app.is_streaming.load()) {
    s = Error(std::string(kStreaming));
  } else {
    update::Options options;
    options.base_url = update::ConfiguredBaseURL();
    options.launch = [&app](const std::string& path) -> Status {
      if (app.is_streaming.load()) return Error(std::string(kStreaming));
      auto pid = platform::StartDetached({path});
      if (!pid) return pid.error();
      return Status::Ok();
    };
    update::Checker checker(Version(), std::move(options));
    s = checker.DownloadAndInstall([&app](int percent) { app.Emit("update:progress", percent); });
  }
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
