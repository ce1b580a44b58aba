// What the window shell offers the backend: events to the page, file dialogs, the application
// menu and the window itself. The GTK/WebKit host implements it for the real window;
// ScriptedHost (scripted_host.h) implements it for tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace quorvel::platform {

// One file-type filter of a dialog: a label such as "JSON Files (*.json)" and the patterns,
// separated by ';' ("*.png;*.jpg").
struct FileFilter {
  std::string display_name;
  std::string pattern;
};

struct FileDialogOptions {
  std::string title;
  std::string default_directory;  // empty: the shell's choice
  std::string default_filename;   // save dialogs only
  std::vector<FileFilter> filters;
  // Save dialogs: ask before an existing file is replaced.
  bool confirm_overwrite = true;
  // Save dialogs: extensions in lower case (".gcode", ".nc"). A chosen name that ends with none
  // of them (ignoring case) gets the first appended before the overwrite check, so the file the
  // user is asked about is the file that will be written; the answer carries the extension.
  std::vector<std::string> extensions;
};

// `path` with extensions.front() appended unless its lower-cased form already ends with one of
// `extensions` (unchanged when the list is empty).
std::string WithExtension(const std::string& path, const std::vector<std::string>& extensions);

// A keyboard shortcut: `key` with the command-or-control modifier, plus Shift when `shift`.
// `key` is a lower-case letter, a digit, "=" or "-".
struct Accelerator {
  std::string key;
  bool shift = false;

  bool empty() const { return key.empty(); }
  bool operator==(const Accelerator&) const = default;
};

// One entry of the application menu. A submenu holds `children`; an action item runs
// `on_click` (the host calls it on a thread of its own, never on the window's thread).
struct MenuItem {
  enum class Kind { kAction, kSeparator, kSubmenu, kApplicationRole };

  Kind kind = Kind::kAction;
  std::string label;
  Accelerator accelerator;
  bool enabled = true;
  std::function<void()> on_click;
  std::vector<MenuItem> children;

  static MenuItem Action(std::string label, Accelerator accel, std::function<void()> on_click);
  static MenuItem Separator();
  static MenuItem Submenu(std::string label, std::vector<MenuItem> children);
  static MenuItem ApplicationRole();
};

// The whole application menu: its top-level entries, left to right.
struct Menu {
  std::vector<MenuItem> items;

  // The entry reached by following labels from the top ({"File", "Export", "Export G-code..."}),
  // or nullptr.
  const MenuItem* Find(const std::vector<std::string_view>& label_path) const;
};

// The menu as JSON (labels, kinds, accelerators, enabled state), for tests and the SetupMenu reply.
Json MenuToJson(const Menu& menu);

// Fixed options of the main window, given to the host when it starts.
struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  // Background colour, each channel 0-255; alpha 255 is opaque.
  int background_red = 0, background_green = 0, background_blue = 0, background_alpha = 255;
  std::function<void()> on_startup;    // once, before the page is loaded
  std::function<void()> on_dom_ready;  // after each page load
  std::function<void()> on_shutdown;   // once, when the window shell ends
  // When the user closes the window, before it goes (the window waits for it): true lets it
  // close, false keeps it open (the page is asked first and closes it itself).
  std::function<bool()> on_close_request;
};

// Every method may be called from any thread; the real host marshals to the window's thread.
class Host {
 public:
  virtual ~Host() = default;

  // Sends event `name` to the page with `values`, a JSON array of zero or more positional values.
  virtual void Emit(std::string_view name, Json values) = 0;
  // Like Emit for events that can fire thousands of times a second: a pending event of the same
  // name that has not reached the page yet is replaced, so the page sees the latest value.
  virtual void EmitLatest(std::string_view name, Json values) = 0;

  // Modal dialogs; they block the calling thread until the user answers. The result is the
  // chosen path, an empty text when the user cancelled, or the shell's error. A save dialog
  // answers with options.extensions applied; declining to replace a file keeps the dialog open.
  virtual Result<std::string> OpenFileDialog(const FileDialogOptions& options) = 0;
  virtual Result<std::string> SaveFileDialog(const FileDialogOptions& options) = 0;

  // Replaces the application menu (also used to refresh it after an item changed).
  virtual void SetMenu(Menu menu) = 0;

  virtual void SetTitle(std::string_view title) = 0;
  virtual void Move(int x, int y) = 0;
  virtual void Maximise() = 0;
  // Ends the application: the window closes and the shell's run returns.
  virtual void Quit() = 0;
};

}  // namespace quorvel::platform
