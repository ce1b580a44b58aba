// The real window shell: a GTK 3 window with the application menu and a WebKitGTK view that
// shows the embedded interface and carries the bridge. No GTK or WebKit type leaks out of here.
#pragma once

#include <memory>
#include <string>

#include "internal/platform/bridge.h"
#include "internal/platform/embed.h"
#include "internal/platform/host.h"

namespace quorvel::platform {

struct GtkHostOptions {
  WindowOptions window;
  const EmbeddedFileSet* assets = nullptr;
  const OperationTable* operations = nullptr;
  // Started by WebKitWebDriver for end-to-end tests: allow the automation session.
  bool automation = false;
  // Web storage (the page's preferences) lives here; kept across starts.
  std::string data_dir;
  std::string cache_dir;
  bool developer_tools = false;
};

class GtkHost : public Host {
 public:
  GtkHost();
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Opens the window and runs the event loop on this thread until the window closes. The menu
  // given to SetMenu before Run is shown from the start.
  Status Run(const GtkHostOptions& options);

  // Waits up to `timeout_ms` for bound calls still running; true when none is left.
  bool WaitForCalls(int timeout_ms);

  void Emit(std::string_view name, Json values) override;
  void EmitLatest(std::string_view name, Json values) override;
  Result<std::string> OpenFileDialog(const FileDialogOptions& options) override;
  Result<std::string> SaveFileDialog(const FileDialogOptions& options) override;
  void SetMenu(Menu menu) override;
  void SetTitle(std::string_view title) override;
  void Move(int x, int y) override;
  void Maximise() override;
  void Quit() override;
  // Brings the window to the front (a second launch asked for it); any thread. False once
  // the window has closed: this process is ending.
  bool Present();
  // Tells the user something before any window opens (a modal message box); only printed
  // elsewhere when no display can be opened. Runs on the calling thread, GTK not yet started.
  static void ShowMessage(const std::string& title, const std::string& text);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::platform
