#include "internal/platform/gtk_web_engine.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::platform {

// The engine's library. The other two libraries these functions come from (JavaScriptCore and
// libsoup) are among its own dependencies, where a look-up in it finds them.
constexpr const char* kWebEngineLibrary = "libwebkit2gtk-4.1.so.0";

// Every engine function the host calls, once. A new one goes here (the link fails until it does).
#define QUORVEL_WEB_ENGINE_FUNCTIONS(X)                                  \
  X(jsc_context_get_type)                                                \
  X(jsc_value_get_context)                                               \
  X(jsc_value_new_string)                                                \
  X(jsc_value_to_string)                                                 \
  X(soup_message_headers_append)                                         \
  X(soup_message_headers_new)                                            \
  X(webkit_application_info_new)                                         \
  X(webkit_application_info_set_name)                                    \
  X(webkit_application_info_set_version)                                 \
  X(webkit_application_info_unref)                                       \
  X(webkit_automation_session_set_application_info)                      \
  X(webkit_context_menu_get_items)                                       \
  X(webkit_context_menu_get_n_items)                                     \
  X(webkit_context_menu_item_get_stock_action)                           \
  X(webkit_context_menu_item_get_type)                                   \
  X(webkit_context_menu_remove)                                          \
  X(webkit_navigation_action_get_request)                                \
  X(webkit_navigation_policy_decision_get_navigation_action)             \
  X(webkit_navigation_policy_decision_get_type)                          \
  X(webkit_policy_decision_ignore)                                       \
  X(webkit_script_dialog_confirm_set_confirmed)                          \
  X(webkit_script_dialog_get_dialog_type)                                \
  X(webkit_script_dialog_get_message)                                    \
  X(webkit_script_message_reply_ref)                                     \
  X(webkit_script_message_reply_return_error_message)                    \
  X(webkit_script_message_reply_return_value)                            \
  X(webkit_script_message_reply_unref)                                   \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled)         \
  X(webkit_security_manager_register_uri_scheme_as_secure)               \
  X(webkit_settings_new)                                                 \
  X(webkit_settings_set_enable_back_forward_navigation_gestures)         \
  X(webkit_settings_set_enable_developer_extras)                         \
  X(webkit_settings_set_enable_write_console_messages_to_stdout)         \
  X(webkit_settings_set_javascript_can_access_clipboard)                 \
  X(webkit_uri_request_get_uri)                                          \
  X(webkit_uri_scheme_request_finish_with_response)                      \
  X(webkit_uri_scheme_request_get_path)                                  \
  X(webkit_uri_scheme_response_new)                                      \
  X(webkit_uri_scheme_response_set_content_type)                         \
  X(webkit_uri_scheme_response_set_http_headers)                         \
  X(webkit_uri_scheme_response_set_status)                               \
  X(webkit_user_content_manager_add_script)                              \
  X(webkit_user_content_manager_new)                                     \
  X(webkit_user_content_manager_register_script_message_handler_with_reply) \
  X(webkit_user_script_new)                                              \
  X(webkit_user_script_unref)                                            \
  X(webkit_web_context_get_security_manager)                             \
  X(webkit_web_context_new_with_website_data_manager)                    \
  X(webkit_web_context_register_uri_scheme)                              \
  X(webkit_web_context_set_automation_allowed)                           \
  X(webkit_web_view_evaluate_javascript)                                 \
  X(webkit_web_view_get_type)                                            \
  X(webkit_web_view_get_uri)                                             \
  X(webkit_web_view_is_controlled_by_automation)                         \
  X(webkit_web_view_load_uri)                                            \
  X(webkit_web_view_set_background_color)                                \
  X(webkit_website_data_manager_new)

namespace {

[[noreturn]] void CalledBeforeLoad(const char* name) {
  std::fprintf(stderr, "Error: the web view's function %s was called before its engine was loaded\n", name);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

}  // namespace quorvel::platform

// Each function's jump target: the engine's function once loaded, until then a stand-in that
// names it. Hidden, so that neither the jumps nor their targets are seen by other libraries
// (the engine must keep calling its own functions, not these).
#define QUORVEL_WEB_ENGINE_STAND_IN(name)                                                  \
  [[noreturn]] __attribute__((visibility("hidden"))) void quorvel_before_##name() {       \
    quorvel::platform::CalledBeforeLoad(#name);                                            \
  }                                                                                        \
  __attribute__((visibility("hidden"))) void* quorvel_slot_##name =                        \
      reinterpret_cast<void*>(&quorvel_before_##name);
extern "C" {
QUORVEL_WEB_ENGINE_FUNCTIONS(QUORVEL_WEB_ENGINE_STAND_IN)
}

// The jumps themselves, under the functions' own names: an indirect jump leaves every argument
// register (and, for the variadic ones, the count in %al) as the caller set it.
#if defined(__x86_64__)
#define QUORVEL_WEB_ENGINE_JUMP(name)                                    \
  asm(".pushsection .text\n"                                            \
      ".globl " #name "\n.hidden " #name "\n.type " #name ",@function\n" \
      ".p2align 4\n" #name ":\n"                                         \
      "  jmp *quorvel_slot_" #name "(%rip)\n"                           \
      ".size " #name ",.-" #name "\n.popsection\n");
#elif defined(__aarch64__)
#define QUORVEL_WEB_ENGINE_JUMP(name)                                    \
  asm(".pushsection .text\n"                                            \
      ".globl " #name "\n.hidden " #name "\n.type " #name ",%function\n" \
      ".p2align 2\n" #name ":\n"                                         \
      "  adrp x16, quorvel_slot_" #name "\n"                            \
      "  ldr x16, [x16, :lo12:quorvel_slot_" #name "]\n"                \
      "  br x16\n"                                                       \
      ".size " #name ",.-" #name "\n.popsection\n");
#else
#error "the web engine's jumps are written for x86-64 and AArch64 only"
#endif
QUORVEL_WEB_ENGINE_FUNCTIONS(QUORVEL_WEB_ENGINE_JUMP)

namespace quorvel::platform {

namespace {

struct Entry {
  const char* name;
  void** slot;
};

#define QUORVEL_WEB_ENGINE_ENTRY(name) Entry{#name, &quorvel_slot_##name},
constexpr std::array kEntries = {QUORVEL_WEB_ENGINE_FUNCTIONS(QUORVEL_WEB_ENGINE_ENTRY)};

std::once_flag load_once;
Status load_result = Error("the web view's engine was not loaded");
std::atomic<bool> loaded{false};

Status Load() {
  // Bound lazily, as a linked library would be; kept local, so that its symbols never stand in
  // for anyone else's.
  void* lib = ::dlopen(kWebEngineLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return Error(std::string("the web view's engine could not be loaded: ") + (why != nullptr ? why : kWebEngineLibrary));
  }
  std::array<void*, kEntries.size()> found{};
  for (size_t i = 0; i < kEntries.size(); ++i) {
    found[i] = ::dlsym(lib, kEntries[i].name);
    if (found[i] == nullptr) {
      return Error("the web view's engine (" + std::string(kWebEngineLibrary) + ") has no function " +
                   std::string(kEntries[i].name));
    }
  }
  // All or nothing: a missing function leaves every jump at its stand-in.
  for (size_t i = 0; i < kEntries.size(); ++i) *kEntries[i].slot = found[i];
  return Status::Ok();
}

}  // namespace

Status LoadWebEngine() {
  std::call_once(load_once, [] {
    load_result = Load();
    loaded.store(load_result.ok());
  });
  return load_result;
}

bool WebEngineLoaded() { return loaded.load(); }

std::vector<std::string_view> WebEngineFunctions() {
  std::vector<std::string_view> names;
  names.reserve(kEntries.size());
  for (const Entry& e : kEntries) names.emplace_back(e.name);
  return names;
}

}  // namespace quorvel::platform
