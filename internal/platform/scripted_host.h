// A Host for tests: records events, titles, window calls and menus, and answers dialogs from a
// script. Thread-safe, so concurrent bound calls can be tested against it.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/host.h"

namespace quorvel::platform {

class ScriptedHost : public Host {
 public:
  struct Event {
    std::string name;
    Json values;
    bool latest_only = false;
  };
  enum class DialogKind { kOpen, kSave };
  struct DialogRequest {
    DialogKind kind;
    FileDialogOptions options;
  };

  // Answers for the next dialogs, in order: a path, "" for cancel, or an error. With none
  // queued a dialog is cancelled. A save dialog applies its options' extensions to the path.
  void QueueDialogAnswer(Result<std::string> answer);
  // Answers for the next "replace the existing file?" questions of save dialogs that confirm
  // overwrites: true replaces, false declines, and the dialog then takes the next queued
  // answer (another name, or a cancel). With none queued the file is replaced.
  void QueueOverwriteAnswer(bool replace);
  // The paths the save dialogs asked about replacing, in order.
  std::vector<std::string> OverwritePrompts() const;

  std::vector<Event> Events() const;
  std::vector<Event> EventsNamed(std::string_view name) const;
  std::vector<DialogRequest> Dialogs() const;
  std::string Title() const;
  std::vector<std::pair<int, int>> Moves() const;
  int MaximiseCount() const;
  bool QuitRequested() const;
  int MenuSetCount() const;
  // The menu given last, if any.
  std::optional<Menu> CurrentMenu() const;

  // Runs the click action of the item at `label_path` of the current menu, on this thread.
  // Fails when the item is missing, disabled or has no action.
  Status Click(const std::vector<std::string_view>& label_path);

  // Host
  void Emit(std::string_view name, Json values) override;
  void EmitLatest(std::string_view name, Json values) override;
  Result<std::string> OpenFileDialog(const FileDialogOptions& options) override;
  Result<std::string> SaveFileDialog(const FileDialogOptions& options) override;
  void SetMenu(Menu menu) override;
  void SetTitle(std::string_view title) override;
  void Move(int x, int y) override;
  void Maximise() override;
  void Quit() override;

 private:
  Result<std::string> Answer(DialogKind kind, const FileDialogOptions& options);

  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::deque<Result<std::string>> answers_;
  std::deque<bool> overwrite_answers_;
  std::vector<std::string> overwrite_prompts_;
  std::vector<DialogRequest> dialogs_;
  std::string title_;
  std::vector<std::pair<int, int>> moves_;
  int maximised_ = 0;
  bool quit_ = false;
  int menu_sets_ = 0;
  std::optional<Menu> menu_;
};

}  // namespace quorvel::platform
