/*
 * Stands in for a real window in tests: it records what the program asks of its host and answers
 * dialogs from queues filled beforehand. One mutex guards all of that state, and the getters
 * return copies, so a test can look while other threads go on calling. Menu clicks are the one way
 * back into the program: they run the action stored in the menu last set.
 */
#include "internal/platform/scripted_host.h"

#include <functional>

#include "internal/platform/files.h"

namespace quorvel::platform {

void ScriptedHost::QueueDialogAnswer(Result<std::string> answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

// Used up one per prompt, apart from the dialog answers, since a dialog may ask several times or
// not at all.
void ScriptedHost::QueueOverwriteAnswer(bool replace) {
  std::lock_guard lock(mu_);
  overwrite_answers_.push_back(replace);
}

std::vector<std::string> ScriptedHost::OverwritePrompts() const {
  std::lock_guard lock(mu_);
  return overwrite_prompts_;
}

std::vector<ScriptedHost::Event> ScriptedHost::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<ScriptedHost::Event> ScriptedHost::EventsNamed(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<ScriptedHost::DialogRequest> ScriptedHost::Dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

std::string ScriptedHost::Title() const {
  std::lock_guard lock(mu_);
  return title_;
}

std::vector<std::pair<int, int>> ScriptedHost::Moves() const {
  std::lock_guard lock(mu_);
  return moves_;
}

int ScriptedHost::MaximiseCount() const {
  std::lock_guard lock(mu_);
  return maximised_;
}

bool ScriptedHost::QuitRequested() const {
  std::lock_guard lock(mu_);
  return quit_;
}

int ScriptedHost::MenuSetCount() const {
  std::lock_guard lock(mu_);
  return menu_sets_;
}

// Empty until SetMenu has been called for the first time.
std::optional<Menu> ScriptedHost::CurrentMenu() const {
  std::lock_guard lock(mu_);
  return menu_;
}

// Fails with a distinct error for no menu, an unknown path, a disabled item and an item without
// action, so a test sees why nothing ran.
Status ScriptedHost::Click(const std::vector<std::string_view>& label_path) {
  std::function<void()> action;
  {
    std::lock_guard lock(mu_);
    if (!menu_) return Error("scripted host: no menu set");
    const MenuItem* item = menu_->Find(label_path);
    if (item == nullptr) return Error("scripted host: no such menu item");
    if (!item->enabled) return Error("scripted host: menu item is disabled");
    if (!item->on_click) return Error("scripted host: menu item has no action");
    // Copied, because item points into menu_, which the action itself may replace while it runs.
    action = item->on_click;
  }
  action();  // outside the lock: the action may set a new menu
  return Status::Ok();
}

void ScriptedHost::Emit(std::string_view name, Json values) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), std::move(values), false});
}

void ScriptedHost::EmitLatest(std::string_view name, Json values) {
  std::lock_guard lock(mu_);
  // Appended like any other event, not put in place of an earlier one; the true marks which call
  // it came through.
  events_.push_back({std::string(name), std::move(values), true});
}

Result<std::string> ScriptedHost::Answer(DialogKind kind, const FileDialogOptions& options) {
  std::lock_guard lock(mu_);
  // Recorded before an answer is sought, so a dialog without a queued answer shows up too.
  dialogs_.push_back({kind, options});
  while (!answers_.empty()) {
    Result<std::string> answer = std::move(answers_.front());
    answers_.pop_front();
    // Open dialogs, errors and an empty answer pass through unchanged; the steps below apply to a
    // chosen save path.
    if (kind != DialogKind::kSave || !answer.ok() || answer->empty()) return answer;
    std::string path = WithExtension(*answer, options.extensions);
    // The check uses the path after WithExtension, the same one that is returned, so the prompt
    // names the file that would be replaced.
    if (options.confirm_overwrite && PathExists(path)) {
      overwrite_prompts_.push_back(path);
      // With no overwrite answer queued, the file counts as one to replace.
      bool replace = true;
      if (!overwrite_answers_.empty()) {
        replace = overwrite_answers_.front();
        overwrite_answers_.pop_front();
      }
      // With "a" and "b" queued and one refusal, an existing "a" is prompted for and dropped, then
      // "b" is tried; it gets a prompt of its own if it exists.
      if (!replace) continue;  // the dialog stays open for another answer
    }
    return path;
  }
  // Reached when no answer is left, also after a refusal used up the last one; it reads like an
  // empty answer.
  return std::string();
}

Result<std::string> ScriptedHost::OpenFileDialog(const FileDialogOptions& options) {
  return Answer(DialogKind::kOpen, options);
}

Result<std::string> ScriptedHost::SaveFileDialog(const FileDialogOptions& options) {
  return Answer(DialogKind::kSave, options);
}

void ScriptedHost::SetMenu(Menu menu) {
  std::lock_guard lock(mu_);
  menu_ = std::move(menu);
  ++menu_sets_;
}

void ScriptedHost::SetTitle(std::string_view title) {
  std::lock_guard lock(mu_);
  title_ = std::string(title);
}

void ScriptedHost::Move(int x, int y) {
  std::lock_guard lock(mu_);
  moves_.emplace_back(x, y);
}

void ScriptedHost::Maximise() {
  std::lock_guard lock(mu_);
  ++maximised_;
}

// Only noted; nothing is stopped, so the test can go on and check it.
void ScriptedHost::Quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
}

}  // namespace quorvel::platform
