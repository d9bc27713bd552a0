// The window layer (GTK + WebKitGTK: windows, web views, message boxes, file
// dialogs) is a module of its own, libquorel-window.so, loaded with dlopen on
// first use. Starts that open no window (the headless viewer, every switch)
// never load those libraries.
//
// The program calls the functions of webview.h, dialogs.h and file_dialogs.h
// as usual; window_loader.cpp implements them by forwarding through the table
// below, which the module fills with the real implementations. Both sides are
// built from the same sources in one build, so the table passes C++ types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_dialogs.h"
#include "platform/webview.h"
#include "result.h"

namespace quorel::platform {

// What the module needs of the program: the translation lookup, whose
// language is process-wide state of the program.
struct WindowHost {
  std::string (*i18n_t)(std::string_view key);
};

// An opaque window of the module.
struct ModuleWindow;

struct WindowModule {
  std::size_t size;  // sizeof(WindowModule) of the module's build

  bool (*gui_init)();
  bool (*is_main_thread)();
  void (*run_main_loop)();
  void (*quit_main_loop)();
  void (*post_to_main_thread)(std::function<void()> fn);
  void (*run_on_main_thread_sync)(const std::function<void()>& fn);
  ScreenInfo (*query_screen)();
  bool (*devtools_enabled)();
  std::optional<uint16_t> (*parse_debug_port)(std::string_view text);
  std::optional<uint16_t> (*debug_port_from_env)();
  bool (*system_prefers_dark)();
  ColorScheme (*color_scheme_from_theme)(std::string_view theme);
  bool (*theme_is_dark)(std::string_view theme);

  bool (*display_available)();
  bool (*warning_yes_no)(const std::string& title, const std::string& message);

  std::string (*cut_to_utf16_units)(std::string_view utf8, std::size_t max_units);
  std::string (*proposed_save_name)(const std::filesystem::path& document, std::string_view extension);
  std::filesystem::path (*with_default_extension)(const std::filesystem::path& path, std::string_view extension);
  std::optional<std::filesystem::path> (*save_file_dialog)(const std::filesystem::path& document,
                                                           const std::string& filter_name, const std::string& pattern,
                                                           const std::string& extension);
  std::optional<std::filesystem::path> (*open_file_dialog)(ModuleWindow* owner, const OpenDialogOptions& options);
  std::optional<std::filesystem::path> (*pick_markdown_file)(ModuleWindow* owner);

  Result<ModuleWindow*> (*window_create)(const WindowSpec& spec);
  void (*window_destroy)(ModuleWindow* w);
  Status (*build_web_view)(ModuleWindow* w, const WebViewSpec& spec);
  bool (*has_web_view)(const ModuleWindow* w);
  void (*load_url)(ModuleWindow* w, const std::string& url);
  std::string (*current_url)(const ModuleWindow* w);
  void (*run_script)(ModuleWindow* w, const std::string& script);
  void (*run_script_with_result)(ModuleWindow* w, const std::string& script,
                                 std::function<void(Result<std::string>)> done);
  void (*set_title)(ModuleWindow* w, const std::string& title);
  std::string (*title)(const ModuleWindow* w);
  void (*set_icon)(ModuleWindow* w, std::span<const unsigned char> rgba, uint32_t width, uint32_t height);
  void (*set_background)(ModuleWindow* w, Rgba color);
  std::optional<Rgba> (*background)(const ModuleWindow* w);
  void (*set_color_scheme)(ModuleWindow* w, ColorScheme scheme);
  void (*set_frame_line_dark)(ModuleWindow* w, bool dark);
  bool (*frame_line_visible)(const ModuleWindow* w);
  void (*maximize)(ModuleWindow* w);
  void (*unmaximize)(ModuleWindow* w);
  void (*toggle_maximize)(ModuleWindow* w);
  void (*minimize)(ModuleWindow* w);
  void (*present)(ModuleWindow* w);
  bool (*is_maximized)(const ModuleWindow* w);
  bool (*is_minimized)(const ModuleWindow* w);
  void (*begin_drag)(ModuleWindow* w);
  void (*close)(ModuleWindow* w);
  PlacementSnapshot (*placement)(const ModuleWindow* w);
  void (*on_close_requested)(ModuleWindow* w, std::function<void()> fn);
  void (*on_maximized_changed)(ModuleWindow* w, std::function<void(bool maximized)> fn);
  void (*print_to_pdf)(ModuleWindow* w, const std::filesystem::path& target,
                       std::function<void(bool ok, std::string error)> done);
  void* (*native_window)(const ModuleWindow* w);
};

// The module's file name, looked for beside the program.
inline constexpr const char* WINDOW_MODULE_FILE = "libquorel-window.so";
// The one symbol the module exports.
inline constexpr const char* WINDOW_MODULE_ENTRY = "quorel_window_module";
using WindowModuleEntry = const WindowModule* (*)(const WindowHost* host);

}  // namespace quorel::platform
