// The viewer window's side of the page: text messages from window.ipc, the
// navigation filter, file drops, window events, document switches and the
// orderly exit. Everything here runs on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview.h"
#include "viewer.h"

namespace quorel {

// The viewer window with what its handlers share.
struct ViewerWindow {
  ViewerContext ctx;
  std::unique_ptr<platform::WebWindow> window;
  bool last_maximized = false;
};

// Run in the page after "theme:system": follow the system when no theme is stored.
extern const char* const THEME_RESYNC_JS;

// Shows another document in the window; with `use_back_stack` the current
// one is pushed first (unless it is already on top).
void switch_document(ViewerWindow& vw, const std::filesystem::path& new_path, bool use_back_stack);

// One message of the viewer page.
void handle_viewer_ipc(ViewerWindow& vw, const std::string& message);

// "pick-app-icon" and "reset-app-icon"; true when the message was one of them.
bool handle_app_icon_message(const std::string& message, platform::WebWindow& window);
void report_app_icon_result(platform::WebWindow& window, bool ok, const std::string& error = {});

// Whether the web view may load `url` in place of the page of `server_url`;
// a web site the user clicked goes to the desktop's browser, anything else
// (a refresh, a script, another scheme) goes nowhere.
bool on_navigation(const std::string& server_url, const std::string& url, bool user_click);

// Drops of files: the first Markdown file is switched to. Always handled.
bool on_viewer_drop(ViewerWindow& vw, const platform::DropEvent& event);

// The window was maximised or restored.
void on_viewer_maximized_changed(ViewerWindow& vw, bool maximized);

// Stores the window's placement into config.json.
void save_window_placement(const platform::WebWindow& window);

// Placement saved, library flushed, live-session files removed, exit 0.
[[noreturn]] void shutdown_and_exit(ViewerWindow& vw);

// The program for a new process: the running executable, else argv[0].
std::filesystem::path self_exe_path_or_argv0();

// Why an installer may not be run (the console line), or none when it may:
// inside the update folder, an .exe file, and its SHA-256 equal to the offered digest.
std::optional<std::string> installer_refusal(const std::string& path_text, const std::filesystem::path& update_dir,
                                             std::string_view expected_sha256);

// Test hook: when QUOREL_TEST_PAGE_SCRIPT names a file, the file is polled;
// each time it appears its text is run in the page and the file removed.
// Never active without that variable.
void start_test_page_script_hook(ViewerWindow& vw);

}  // namespace quorel
