#include "internal/platform/gtk_host.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "internal/platform/asset_server.h"
#include "internal/platform/base64.h"
#include "internal/platform/gtk_web_engine.h"
#include "internal/platform/log.h"
#include "internal/platform/page_runtime.h"
#include "internal/platform/window_fit.h"

namespace quorvel::platform {

namespace {

// How long a batch of high-rate events may wait so that repeats fold into one (one frame).
constexpr guint kCoalesceMs = 16;

void InvokeOnMain(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

guint KeyvalFor(const std::string& key) {
  if (key == "=") return GDK_KEY_equal;
  if (key == "-") return GDK_KEY_minus;
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<guint32>(key[0]));
  return gdk_keyval_from_name(key.c_str());
}

// GTK's patterns match case-sensitively; "*.png" should also find "PHOTO.PNG".
std::string CaseInsensitivePattern(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The chooser's own overwrite question is about the name as typed; a name that is about to get
// its extension is asked about under its final name once the chooser answers.
GtkFileChooserConfirmation OnConfirmOverwrite(GtkFileChooser* chooser, gpointer extensions) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (name == nullptr) return GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM;
  const std::string chosen = name;
  g_free(name);
  const auto& exts = *static_cast<const std::vector<std::string>*>(extensions);
  return WithExtension(chosen, exts) == chosen ? GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM
                                               : GTK_FILE_CHOOSER_CONFIRMATION_ACCEPT_FILENAME;
}

// A modal question over `parent` with Cancel and `accept` (true when chosen), or, with no
// `accept`, a notice with OK alone (true once read).
bool AskUser(GtkWindow* parent, const char* title, const char* text, const char* secondary, const char* accept) {
  GtkWidget* ask = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          accept != nullptr ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          accept != nullptr ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", text);
  if (secondary != nullptr) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(ask), "%s", secondary);
  if (accept != nullptr) {
    gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_ACCEPT);
  }
  gtk_window_set_title(GTK_WINDOW(ask), title);
  gtk_window_present(GTK_WINDOW(ask));
  const gint answer = gtk_dialog_run(GTK_DIALOG(ask));
  gtk_widget_destroy(ask);
  return answer == (accept != nullptr ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_OK);
}

// The same question GTK asks: true when the user chose to replace `path`.
bool ConfirmReplace(GtkWindow* parent, const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* folder_name = g_path_get_basename(folder);
  gchar* text = g_strdup_printf("A file named \u201c%s\u201d already exists.  Do you want to replace it?", base);
  gchar* secondary =
      g_strdup_printf("The file already exists in \u201c%s\u201d.  Replacing it will overwrite its contents.", folder_name);
  const bool replace = AskUser(parent, "Replace File", text, secondary, "_Replace");
  g_free(secondary);
  g_free(text);
  g_free(folder_name);
  g_free(folder);
  g_free(base);
  return replace;
}

}  // namespace

struct GtkHost::Impl {
  GtkHostOptions options;
  std::atomic<bool> running{false};
  std::atomic<bool> ended{false};  // the window was open and has closed

  // Main-thread state.
  GtkWidget* window = nullptr;
  GtkWidget* menubar = nullptr;
  GtkWidget* box = nullptr;  // the menu bar above the web view
  GtkWidget* stage = nullptr;  // an overlay: the web view under the loading state
  GtkWidget* loading = nullptr;  // shown until the page has drawn itself
  gulong hold_view_draw = 0;  // the view's draws held back while the loading state hides it
  gulong await_view_frame = 0;  // the loading state goes at the view's next frame
  bool page_opened = false;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  // The page's process ended (a crash): nothing is left to ask before the window closes.
  bool page_gone = false;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<const Menu> shown_menu;
  std::vector<std::unique_ptr<std::function<void()>>> menu_actions;

  std::mutex menu_mu;
  std::shared_ptr<const Menu> initial_menu;  // given before Run

  EventQueue events;
  CallRunner runner;

  // Runs `fn` on the window's thread while the window exists.
  void OnMain(std::function<void()> fn) {
    if (!running.load()) return;
    InvokeOnMain([this, fn = std::move(fn)] {
      if (window != nullptr) fn();
    });
  }

  // --- menu -------------------------------------------------------------------------------
  GtkWidget* BuildItem(const MenuItem& item) {
    if (item.kind == MenuItem::Kind::kSeparator ||
        item.kind == MenuItem::Kind::kApplicationRole) {
      return gtk_separator_menu_item_new();
    }
    GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(mi, item.enabled);
    if (item.kind == MenuItem::Kind::kSubmenu) {
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      for (const MenuItem& child : item.children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), BuildItem(child));
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
      return mi;
    }
    if (item.on_click) {
      menu_actions.push_back(std::make_unique<std::function<void()>>(item.on_click));
      struct Binding {
        Impl* impl;
        std::function<void()>* action;
      };
      auto* binding = new Binding{this, menu_actions.back().get()};
      g_signal_connect_data(
          mi, "activate",
          G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* b = static_cast<Binding*>(data);
            // Menu actions run on a thread of their own, like bound calls.
            (void)b->impl->runner.Run(*b->action);
          }),
          binding, [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
          GConnectFlags(0));
    }
    if (!item.accelerator.empty()) {
      GdkModifierType mods = GDK_CONTROL_MASK;
      if (item.accelerator.shift) mods = GdkModifierType(mods | GDK_SHIFT_MASK);
      gtk_widget_add_accelerator(mi, "activate", accel, KeyvalFor(item.accelerator.key), mods,
                                 GTK_ACCEL_VISIBLE);
    }
    return mi;
  }

  void ShowMenu(std::shared_ptr<const Menu> menu) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(menubar));
    for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
    menu_actions.clear();  // the destroyed items no longer reach their actions
    shown_menu = std::move(menu);
    for (const MenuItem& item : shown_menu->items) {
      if (item.kind == MenuItem::Kind::kApplicationRole) continue;  // nothing to show on Linux
      gtk_menu_shell_append(GTK_MENU_SHELL(menubar), BuildItem(item));
    }
    gtk_widget_show_all(menubar);
  }

  // --- events -----------------------------------------------------------------------------
  void Push(std::string_view name, Json values, bool latest_only) {
    if (!running.load()) return;
    if (!events.Push(std::string(name), std::move(values), latest_only)) return;
    auto flush = +[](gpointer data) -> gboolean {
      static_cast<Impl*>(data)->Flush();
      return G_SOURCE_REMOVE;
    };
    if (latest_only) {
      g_timeout_add(kCoalesceMs, flush, this);
    } else {
      g_idle_add_full(G_PRIORITY_DEFAULT, flush, this, nullptr);
    }
  }

  void Flush() {
    for (const PendingEvent& e : events.Take()) {
      if (view == nullptr) continue;
      const std::string script = "window.__quorvelDispatch && window.__quorvelDispatch(" +
                                 ToJsonText(Json(e.name)) + "," + ToJsonText(e.values) + ");";
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // --- dialogs ----------------------------------------------------------------------------
  Result<std::string> ShowDialog(bool save, const FileDialogOptions& o) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        o.title.c_str(), GTK_WINDOW(window),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    for (const FileFilter& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.display_name.c_str());
      gchar** patterns = g_strsplit(f.pattern.c_str(), ";", -1);
      for (gchar** p = patterns; *p != nullptr; ++p) {
        const std::string pat = g_strstrip(*p);
        if (!pat.empty()) gtk_file_filter_add_pattern(filter, CaseInsensitivePattern(pat).c_str());
      }
      g_strfreev(patterns);
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (!o.default_directory.empty()) {
      gtk_file_chooser_set_current_folder(chooser, o.default_directory.c_str());
    }
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, o.confirm_overwrite ? TRUE : FALSE);
      if (o.confirm_overwrite && !o.extensions.empty()) {
        g_signal_connect(chooser, "confirm-overwrite", G_CALLBACK(OnConfirmOverwrite),
                         const_cast<std::vector<std::string>*>(&o.extensions));
      }
      if (!o.default_filename.empty()) gtk_file_chooser_set_current_name(chooser, o.default_filename.c_str());
    }
    std::string path;
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      if (name == nullptr) break;
      std::string chosen = name;
      g_free(name);
      if (save) {
        const std::string final_path = WithExtension(chosen, o.extensions);
        // GTK asked (or not) about the name as typed; the file written is this one.
        if (final_path != chosen && o.confirm_overwrite &&
            g_file_test(final_path.c_str(), G_FILE_TEST_EXISTS) &&
            !ConfirmReplace(GTK_WINDOW(dialog), final_path)) {
          continue;  // the chooser stays open for another name
        }
        chosen = final_path;
      }
      path = std::move(chosen);
      break;
    }
    gtk_widget_destroy(dialog);
    return path;
  }

  Result<std::string> RunDialog(bool save, const FileDialogOptions& o) {
    if (!running.load()) return Error("file dialog: the window is not open");
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    OnMain([this, save, o, promise] { promise->set_value(ShowDialog(save, o)); });
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (!running.load()) return Error("file dialog: the window was closed");
    }
    return answer.get();
  }

  // --- bridge -----------------------------------------------------------------------------
  static void Reply(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, const std::string& text) {
    Reply(reply, ctx, ok, text.c_str());
  }
  static void Reply(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, const char* text) {
    if (ok) {
      JSCValue* value = jsc_value_new_string(ctx, text);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, text);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }

  void OnPageMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !StartsWith(uri, kAssetOrigin)) {
      Reply(reply, ctx, false, "bridge: calls are only accepted from the application's page");
      return;
    }
    // The text stays in the buffer it came in; a call reads it on its own thread.
    const std::shared_ptr<char> raw(jsc_value_to_string(value), g_free);
    const std::string_view text = raw != nullptr ? std::string_view(raw.get()) : std::string_view();
    // Clipboard requests are small and are served here, in the order they came; whatever else
    // the message holds is left for the call's thread to read.
    const std::string peeked = PeekMessageKind(text);
    const Json msg = StartsWith(peeked, "clipboard.") ? Json::parse(text, nullptr, false) : Json();
    const std::string kind = msg.is_object() && msg.contains("kind") && msg["kind"].is_string()
                                 ? msg["kind"].get<std::string>()
                                 : "";
    if (peeked == "page.drawn") {
      PageDrawn();
      Reply(reply, ctx, true, "null");
      return;
    }
    if (kind == "clipboard.write") {
      const std::string clip = msg.contains("text") && msg["text"].is_string() ? msg["text"].get<std::string>() : "";
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clip.c_str(),
                             static_cast<gint>(clip.size()));
      Reply(reply, ctx, true, "null");
      return;
    }
    if (kind == "clipboard.read") {
      struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* ctx;
      };
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          +[](GtkClipboard*, const gchar* clip, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            Reply(p->reply, p->ctx, true, ToJsonText(Json(clip != nullptr ? clip : "")));
            delete p;
          },
          new Pending{reply, ctx});
      return;
    }
    if (kind == "clipboard.readImage") {
      struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* ctx;
      };
      // The clipboard's picture as a PNG data URL; "" when it holds none.
      gtk_clipboard_request_image(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          +[](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            std::string url;
            gchar* png = nullptr;
            gsize size = 0;
            if (pixbuf != nullptr && gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) {
              url = MakeDataUrl("image/png", std::string_view(png, size));
            }
            g_free(png);
            Reply(p->reply, p->ctx, true, ToJsonText(Json(url)));
            delete p;
          },
          new Pending{reply, ctx});
      return;
    }
    Status started = runner.Run(CallTask(options.operations, text, raw, [reply, ctx](bool ok, std::shared_ptr<const ReplyText> out) {
      // Replies go back through the window's thread; after the window closed they are dropped.
      InvokeOnMain([reply, ctx, ok, out = std::move(out)] { Reply(reply, ctx, ok, out->c_str()); });
    }));
    if (!started.ok()) Reply(reply, ctx, false, started.error().message());
  }

  // --- web view policies ------------------------------------------------------------------
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = uri_c != nullptr ? uri_c : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (StartsWith(uri, std::string(kAssetOrigin) + "/") || StartsWith(uri, "about:"))) {
      return FALSE;  // the app's own page
    }
    webkit_policy_decision_ignore(decision);
    // Links that leave the app open in the system browser; other schemes are refused.
    if (StartsWith(uri, "https://") || StartsWith(uri, "http://") || StartsWith(uri, "mailto:")) {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        Logf(kTagApp, "cannot open {} in the browser: {}", uri, error != nullptr ? error->message : "");
        g_clear_error(&error);
      }
    }
    return TRUE;
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer data) {
    const bool dev = static_cast<Impl*>(data)->options.developer_tools;
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
          drop.push_back(item);
          break;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
          if (!dev) drop.push_back(item);
          break;
        default:
          break;
      }
    }
    for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  // The page's alert and confirm dialogs as the application's own, titled with the window's
  // title: WebKit's titles them with the page's address ("JavaScript - quorvel://app/...").
  // Under automation the driver answers them, so they stay WebKit's; prompts stay WebKit's too.
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (webkit_web_view_is_controlled_by_automation(view) || impl->window == nullptr) return FALSE;
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    if (!alert && type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    const bool yes = AskUser(GTK_WINDOW(impl->window), impl->options.window.title.c_str(),
                             webkit_script_dialog_get_message(dialog), nullptr, alert ? nullptr : "_OK");
    if (!alert) webkit_script_dialog_confirm_set_confirmed(dialog, yes);
    return TRUE;
  }

  static void OnAssetRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    static const EmbeddedFileSet kEmpty(nullptr, 0);
    const AssetResponse r =
        ServeAsset(impl->options.assets != nullptr ? *impl->options.assets : kEmpty, path != nullptr ? path : "/");
    GInputStream* stream = g_memory_input_stream_new_from_data(r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers given, WebKit takes the type from them rather than from set_content_type.
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quorvel");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       return static_cast<Impl*>(d)->view;
                     }),
                     data);
  }

  // --- the loading state ------------------------------------------------------------------
  // The window's own "Loading" over the whole page area, in the page's colours, drawn from the
  // window's first frame: the web process, the page's script and its first render take most of
  // the start. The page replaces it once it has drawn itself. It stays still: every frame drawn
  // while the web process starts makes the web view wait for that process (up to half a second
  // a frame), so a moving one would put off the page it waits for.
  void ShowLoading(const WindowOptions& w) {
    const std::string text = "Loading " + w.title + "\u2026";
    loading = gtk_label_new(text.c_str());
    gtk_widget_set_name(loading, "quorvel-loading");
    gtk_widget_set_halign(loading, GTK_ALIGN_FILL);
    gtk_widget_set_valign(loading, GTK_ALIGN_FILL);
    gtk_overlay_add_overlay(GTK_OVERLAY(stage), loading);
    // A page that never says it has drawn (a script that failed to start) is shown as it is
    // after a while, rather than hidden behind the loading state for good.
    g_timeout_add_seconds(kLoadingAtMostSeconds, +[](gpointer d) -> gboolean {
      // Without a view (its engine did not load) the loading state holds the reason: it stays.
      auto* impl = static_cast<Impl*>(d);
      if (impl->view != nullptr) impl->EndLoading();
      return G_SOURCE_REMOVE;
    }, this);
  }
  static constexpr guint kLoadingAtMostSeconds = 30;

  // Without compositing, a view that draws before its web process has sent its first frame
  // blocks the window's thread waiting for that frame (up to half a second a draw) while
  // the process starts. Under the loading state there is nothing of it to see yet: its draws
  // wait until the page has drawn itself.
  void HoldViewDraws() {
    const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    if (loading == nullptr || off == nullptr || std::string_view(off) == "0") return;
    hold_view_draw = g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                                        return TRUE;  // drawn over by the loading state
                                      }),
                                      nullptr);
  }

  // The page says it has drawn itself. Without compositing its frames come in order with its
  // messages, so the view holds that frame already. A composited frame comes its own way and,
  // on a loaded machine, well after the message: the loading state goes with the view's next
  // frame (or half a second later at the latest), never showing an empty view in between.
  void PageDrawn() {
    if (loading == nullptr || view == nullptr || hold_view_draw != 0) return EndLoading();
    if (await_view_frame != 0) return;
    static constexpr GSourceFunc kEnd = +[](gpointer d) -> gboolean {
      static_cast<Impl*>(d)->EndLoading();
      return G_SOURCE_REMOVE;
    };
    await_view_frame = g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
                                                g_idle_add(kEnd, d);  // not while the window draws
                                                return FALSE;
                                              }),
                                              this);
    g_timeout_add(500, kEnd, this);
  }

  // The page has drawn itself (or will never draw): it shows from now on.
  void EndLoading() {
    if (await_view_frame != 0 && view != nullptr) g_signal_handler_disconnect(view, await_view_frame);
    await_view_frame = 0;
    if (loading == nullptr) return;
    gtk_widget_destroy(loading);
    loading = nullptr;
    if (hold_view_draw != 0 && view != nullptr) {
      g_signal_handler_disconnect(view, hold_view_draw);
      gtk_widget_queue_draw(GTK_WIDGET(view));
    }
    hold_view_draw = 0;
  }

  // The window first, in its own colour and with its menu: it shows while the web view and
  // its processes start, which take most of the start.
  Status Open() {
    if (!gtk_init_check(nullptr, nullptr)) return Error("window shell: cannot open the display");
    running.store(true);
    const WindowOptions& w = options.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "quorvel");
    {
      // The window's own colour shows from its first frame, before the web view has painted
      // anything (the theme's grey otherwise); the loading state and the menu's labels are
      // drawn on it, in the page's loading colours.
      char rule[400];
      std::snprintf(rule, sizeof rule,
                    "window#quorvel, #quorvel-loading { background-color: rgba(%d, %d, %d, %.3f); }\n"
                    "#quorvel-loading { color: #cbd5e1; }\n"
                    "#quorvel-menubar > menuitem { color: #cbd5e1; }\n",
                    w.background_red, w.background_green, w.background_blue, w.background_alpha / 255.0);
      GtkCssProvider* css = gtk_css_provider_new();
      if (gtk_css_provider_load_from_data(css, rule, -1, nullptr)) {
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      }
      g_object_unref(css);
    }
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    {
      // The asked-for size fits the monitor's work area, so that the side panel is never
      // off-screen on a small display (without a window manager nobody else would fit it).
      WindowRect area;
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
      if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
      if (monitor != nullptr) {
        GdkRectangle wa;
        gdk_monitor_get_workarea(monitor, &wa);
        area = {wa.x, wa.y, wa.width, wa.height};
      }
      const WindowRect fit = FitWindow(w.width, w.height, area);
      gtk_window_set_default_size(GTK_WINDOW(window), fit.width, fit.height);
      if (area.width > 0) gtk_window_move(GTK_WINDOW(window), fit.x, fit.y);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       auto* impl = static_cast<Impl*>(d);
                       impl->window = nullptr;
                       impl->view = nullptr;
                       impl->loading = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    // Closing the window: the application may keep it open to ask about unsaved work; what
    // must happen while the process still runs (a job stopped and the laser off) happens first.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       auto* impl = static_cast<Impl*>(d);
                       const auto& ask = impl->options.window.on_close_request;
                       // Without its page the window would wait for an answer that never comes;
                       // the shutdown hook still runs as the window goes.
                       if (impl->page_gone) return FALSE;
                       return ask && !ask() ? TRUE : FALSE;
                     }),
                     this);
    accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    menubar = gtk_menu_bar_new();
    gtk_widget_set_name(menubar, "quorvel-menubar");
    gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
    stage = gtk_overlay_new();
    gtk_box_pack_start(GTK_BOX(box), stage, TRUE, TRUE, 0);
    ShowLoading(w);
    gtk_container_add(GTK_CONTAINER(window), box);
    {
      std::lock_guard lock(menu_mu);
      if (initial_menu) ShowMenu(initial_menu);
    }
    gtk_widget_show_all(window);
    return Status::Ok();
  }

  // The web view, its processes and the page. Runs once the window has drawn its first frame
  // (or a moment after showing it, should that frame never come).
  void OpenPage() {
    if (page_opened || window == nullptr) return;
    page_opened = true;
    gdk_display_flush(gtk_widget_get_display(window));  // the first frame reaches the screen first
    if (Status engine = LoadWebEngine(); !engine.ok()) {
      // The window stays, saying why there is no page, rather than vanishing at the start.
      Logf(kTagApp, "{}", engine.error().message());
      if (loading != nullptr) gtk_label_set_text(GTK_LABEL(loading), engine.error().message().c_str());
      return;
    }

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.empty() ? nullptr : options.data_dir.c_str(),
        "base-cache-directory", options.cache_dir.empty() ? nullptr : options.cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), OnAssetRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string runtime(PageRuntimeScript());
    WebKitUserScript* script = webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(kPageMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer d) -> gboolean {
                       static_cast<Impl*>(d)->OnPageMessage(value, reply);
                       return TRUE;
                     }),
                     this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.developer_tools);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    const WindowOptions& w = options.window;
    const GdkRGBA background = {w.background_red / 255.0, w.background_green / 255.0,
                                w.background_blue / 255.0, w.background_alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer d) {
                       Logf(kTagApp, "the page's process ended ({})",
                            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended");
                       static_cast<Impl*>(d)->page_gone = true;
                       static_cast<Impl*>(d)->EndLoading();  // what WebKit shows instead
                     }),
                     this);

    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                       auto* impl = static_cast<Impl*>(d);
                       if (event == WEBKIT_LOAD_COMMITTED) impl->page_gone = false;  // a page again
                       if (event == WEBKIT_LOAD_FINISHED && impl->options.window.on_dom_ready) {
                         impl->options.window.on_dom_ready();
                       }
                     }),
                     this);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer d) -> gboolean {
                       Logf(kTagApp, "page load failed: {}: {}", uri != nullptr ? uri : "",
                            error != nullptr ? error->message : "");
                       static_cast<Impl*>(d)->EndLoading();  // the error page shows instead
                       return FALSE;
                     }),
                     this);
    // The page (or the automation session) asked to close: end the application.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                       auto* impl = static_cast<Impl*>(d);
                       if (impl->window != nullptr) gtk_widget_destroy(impl->window);
                     }),
                     this);

    HoldViewDraws();
    gtk_container_add(GTK_CONTAINER(stage), GTK_WIDGET(view));  // under the loading state
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    const std::string start = std::string(kAssetOrigin) + "/index.html";
    webkit_web_view_load_uri(view, start.c_str());
  }
};

GtkHost::GtkHost() : impl_(std::make_unique<Impl>()) {}
GtkHost::~GtkHost() = default;

Status GtkHost::Run(const GtkHostOptions& options) {
  impl_->options = options;
  if (Status s = impl_->Open(); !s.ok()) return s;
  // Before the main loop runs, so before any call of the page or menu action can arrive.
  if (options.window.on_startup) options.window.on_startup();
  // The page opens once the window has drawn its first frame (and a moment later at the latest).
  static constexpr GSourceFunc kOpenPage = +[](gpointer d) -> gboolean {
    static_cast<Impl*>(d)->OpenPage();
    return G_SOURCE_REMOVE;
  };
  g_signal_connect_after(impl_->window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
                           if (!static_cast<Impl*>(d)->page_opened) g_idle_add(kOpenPage, d);
                           return FALSE;
                         }),
                         impl_.get());
  g_timeout_add(250, kOpenPage, impl_.get());
  gtk_main();
  impl_->running.store(false);
  impl_->ended.store(true);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  impl_->context = nullptr;
  if (options.window.on_shutdown) options.window.on_shutdown();
  return Status::Ok();
}

bool GtkHost::WaitForCalls(int timeout_ms) {
  return impl_->runner.WaitIdle(std::chrono::milliseconds(timeout_ms));
}

void GtkHost::Emit(std::string_view name, Json values) { impl_->Push(name, std::move(values), false); }
void GtkHost::EmitLatest(std::string_view name, Json values) { impl_->Push(name, std::move(values), true); }

Result<std::string> GtkHost::OpenFileDialog(const FileDialogOptions& options) {
  return impl_->RunDialog(false, options);
}
Result<std::string> GtkHost::SaveFileDialog(const FileDialogOptions& options) {
  return impl_->RunDialog(true, options);
}

void GtkHost::SetMenu(Menu menu) {
  auto shared = std::make_shared<const Menu>(std::move(menu));
  if (!impl_->running.load()) {
    std::lock_guard lock(impl_->menu_mu);
    impl_->initial_menu = shared;
    return;
  }
  impl_->OnMain([impl = impl_.get(), shared] { impl->ShowMenu(shared); });
}

void GtkHost::SetTitle(std::string_view title) {
  impl_->OnMain([impl = impl_.get(), t = std::string(title)] { gtk_window_set_title(GTK_WINDOW(impl->window), t.c_str()); });
}

void GtkHost::Move(int x, int y) {
  impl_->OnMain([impl = impl_.get(), x, y] { gtk_window_move(GTK_WINDOW(impl->window), x, y); });
}

void GtkHost::Maximise() {
  impl_->OnMain([impl = impl_.get()] { gtk_window_maximize(GTK_WINDOW(impl->window)); });
}

bool GtkHost::Present() {
  if (impl_->ended.load()) return false;
  // A window still to open comes up in front anyway.
  impl_->OnMain([impl = impl_.get()] { gtk_window_present(GTK_WINDOW(impl->window)); });
  return true;
}

void GtkHost::ShowMessage(const std::string& title, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE,
                                             "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void GtkHost::Quit() {
  impl_->OnMain([impl = impl_.get()] { gtk_widget_destroy(impl->window); });
}

}  // namespace quorvel::platform
