/*
 * Shows a path in the desktop's file manager: a D-Bus request goes first, and when it fails its
 * error is dropped and xdg-open is started on the folder instead, so the caller sees an error only
 * from that second step.
 */
#include "internal/platform/desktop.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include "internal/platform/process.h"

namespace quorvel::platform {

namespace {

// The file manager's D-Bus answer is quick; a hung bus must not hold the call for long.
constexpr int kDbusTimeoutMs = 3000;

Status AskFileManager(const std::string& path, bool is_folder) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    Error e(fmt::format("session bus: {}", error != nullptr ? error->message : "unavailable"));
    g_clear_error(&error);
    return e;
  }
  // The interface takes URIs, and the conversion fails for a path that is not absolute.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    Error e(fmt::format("file uri: {}", error != nullptr ? error->message : "invalid path"));
    g_clear_error(&error);
    g_object_unref(bus);
    return e;
  }
  // The ^as format reads a null-terminated array, so the closing nullptr marks its end.
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", is_folder ? "ShowFolders" : "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr,
      &error);
  g_free(uri);
  g_object_unref(bus);
  if (reply == nullptr) {
    Error e(fmt::format("file manager: {}", error != nullptr ? error->message : "no answer"));
    g_clear_error(&error);
    return e;
  }
  g_variant_unref(reply);
  return Status::Ok();
}

}  // namespace

Status ShowInFileManager(const std::string& path, bool is_folder) {
  if (AskFileManager(path, is_folder).ok()) return Status::Ok();
  std::string folder = path;
  if (!is_folder) {
    // The fallback opens the containing folder: /home/a/x.txt gives /home/a, and /x.txt, with its
    // slash at 0, gives / rather than an empty string.
    const std::size_t slash = path.rfind('/');
    folder = slash == 0 ? "/" : path.substr(0, slash);
  }
  Result<pid_t> started = StartDetached({"xdg-open", folder});
  if (!started.ok()) return started.error();
  return Status::Ok();
}

}  // namespace quorvel::platform
