// Top-level windows holding one web view each (GTK 3 + WebKitGTK).
//
// Everything here belongs to the main thread, the one that called gui_init()
// and runs run_main_loop(); other threads hand work over with
// post_to_main_thread() or run_on_main_thread_sync().
//
// The page reaches the native side through window.ipc.postMessage(text). The
// object is defined by a script injected into the top frame of the server's
// own pages only, and each message carries a per-window nonce that only that
// script knows; the native side hands a message on only when the nonce
// matches and the web view shows a page of the origin it was started on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_geometry.h"
#include "result.h"

namespace quorel::platform {

// Initialises GTK on the calling thread, which becomes the main thread.
// False when there is no usable display.
bool gui_init();
// Whether the caller runs on the main thread (false before gui_init()).
bool is_main_thread();
// Runs the GTK main loop until quit_main_loop().
void run_main_loop();
void quit_main_loop();
// Queues `fn` for the main loop; returns at once.
void post_to_main_thread(std::function<void()> fn);
// Runs `fn` on the main thread and waits for it (directly when already
// there; on the calling thread when the GUI was never initialised).
void run_on_main_thread_sync(const std::function<void()>& fn);

// The monitors in physical pixels, the primary one (holding 0, 0) and its scale.
struct ScreenInfo {
  std::vector<MonitorRect> monitors;
  MonitorRect primary;
  double primary_scale = 1;
};
ScreenInfo query_screen();

// True when QUOREL_DEVTOOLS is "1" or "true" in any letter case.
bool devtools_enabled();
// A port number 1..65535 written in decimal digits only; none otherwise.
std::optional<uint16_t> parse_debug_port(std::string_view text);
// QUOREL_DEBUG_PORT through parse_debug_port; a set but unusable value is
// reported on standard error and ignored.
std::optional<uint16_t> debug_port_from_env();

// Whether the desktop asks for a dark look (GNOME's colour scheme, else a
// GTK theme whose name ends in "dark").
bool system_prefers_dark();

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  bool operator==(const Rgba&) const = default;
};
inline constexpr Rgba DARK_BACKGROUND{30, 30, 30, 255};
inline constexpr Rgba LIGHT_BACKGROUND{255, 255, 255, 255};

enum class ColorScheme { Light, Dark, Auto };
// "dark" -> Dark, "light" -> Light, anything else -> Auto.
ColorScheme color_scheme_from_theme(std::string_view theme);
// Dark for "dark", light for "light", else the system's choice.
bool theme_is_dark(std::string_view theme);

enum class DropKind { Enter, Over, Drop, Leave };
struct DropEvent {
  DropKind kind = DropKind::Over;
  std::vector<std::filesystem::path> paths;  // Drop only: the dropped local files
  int x = 0, y = 0;                         // position in the view (logical pixels)
};

struct WindowSpec {
  std::string title;
  // No system decorations; a one-pixel line is drawn along the top edge
  // while the window is not maximised.
  bool frameless = true;
  bool frame_line_dark = false;
  // Client size and outer top-left corner in physical pixels.
  InitialGeometry geometry;
  // When false the window manager places the window.
  bool positioned = true;
};

struct WebViewSpec {
  std::string url;
  // Data and caches of the web view; empty keeps nothing on disk.
  std::filesystem::path profile_dir;
  bool devtools = false;
  // Remote inspector on 127.0.0.1; takes effect for the first web view of the process.
  std::optional<uint16_t> debug_port;
  Rgba background = LIGHT_BACKGROUND;
  // A checked message from window.ipc.postMessage.
  std::function<void(const std::string& message)> on_message;
  // Decides each top-level page load by its URL; true allows it. Frames are
  // not filtered. A page that asks for a new window is never given one; its
  // URL goes through the filter only so that the filter can act on it.
  // `user_click`: the load follows the user's click on a link (not a script,
  // a refresh or a redirect). Addresses with a scheme other than http, https,
  // about, data and blob are refused before this, in frames as well, so that
  // no error page ever replaces the window's page.
  std::function<bool(const std::string& url, bool user_click)> on_navigation;
  // Drags of files from outside the program; true keeps the web view from
  // handling them. Drags inside the page are left to it.
  std::function<bool(const DropEvent& event)> on_drop;
};

class WebWindow {
 public:
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Creates and shows the window (without a web view yet).
  static Result<std::unique_ptr<WebWindow>> create(const WindowSpec& spec);
  // Builds the web view into the window, filling it, and starts loading the URL.
  Status build_web_view(const WebViewSpec& spec);
  bool has_web_view() const;

  void load_url(const std::string& url);
  // The URL the web view shows (empty before the first load).
  std::string current_url() const;
  // Runs the script in the top frame without waiting.
  void run_script(const std::string& script);
  // Runs the script and gives its value as JSON text ("" for undefined), or the error.
  void run_script(const std::string& script, std::function<void(Result<std::string>)> done);

  void set_title(const std::string& title);
  std::string title() const;
  // An 8-bit RGBA picture, rows top to bottom.
  void set_icon(std::span<const unsigned char> rgba, uint32_t width, uint32_t height);
  void set_background(Rgba color);
  std::optional<Rgba> background() const;
  // The page's prefers-color-scheme and the look of the program's own widgets
  // (process-wide, as the desktop's setting is).
  void set_color_scheme(ColorScheme scheme);
  void set_frame_line_dark(bool dark);
  bool frame_line_visible() const;

  void maximize();
  void unmaximize();
  void toggle_maximize();
  void minimize();
  void present();
  bool is_maximized() const;
  bool is_minimized() const;
  // Starts moving the window with the pointer; a maximised window is
  // restored first and kept under the pointer at the same relative place.
  void begin_drag();
  // Destroys the window; no close request is reported.
  void close();

  // Position, size and monitor in physical pixels.
  PlacementSnapshot placement() const;

  // Called when the user asks to close the window (the window stays); without
  // a handler the window closes and the main loop ends.
  void on_close_requested(std::function<void()> fn);
  void on_maximized_changed(std::function<void(bool maximized)> fn);

  // Prints the page into a PDF file (backgrounds printed, no header or footer)
  // and reports on the main thread: success, or the error text.
  void print_to_pdf(const std::filesystem::path& target, std::function<void(bool ok, std::string error)> done);

  // The GtkWindow, for dialogs that want an owner.
  void* native_window() const;

  struct Impl;

 private:
  explicit WebWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::platform
