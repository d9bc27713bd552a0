// The program's side of the window module: finds and loads
// libquorel-window.so on first use and forwards the window, dialog and file
// dialog functions to it. Before the module is loaded (and when it cannot
// be), the answers are those of a program without a display.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "i18n.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/window_module.h"

namespace quorel::platform {
namespace fs = std::filesystem;

namespace {

std::once_flag g_load_once;
std::atomic<const WindowModule*> g_module{nullptr};
std::string g_load_error = "the window module was not loaded";

std::string host_i18n_t(std::string_view key) { return quorel::i18n_t(key); }
const WindowHost g_host{host_i18n_t};

// QUOREL_WINDOW_MODULE, else beside the program, else in its lib/quorel
// folder, else where this build put it.
std::vector<fs::path> candidates() {
  std::vector<fs::path> out;
  if (auto p = env_nonempty("QUOREL_WINDOW_MODULE")) out.emplace_back(*p);
  if (auto exe = current_executable()) {
    fs::path dir = exe->parent_path();
    out.push_back(dir / WINDOW_MODULE_FILE);
    out.push_back(dir.parent_path() / "lib" / "quorel" / WINDOW_MODULE_FILE);
  }
#ifdef QUOREL_WINDOW_MODULE_BUILD_PATH
  out.emplace_back(QUOREL_WINDOW_MODULE_BUILD_PATH);
#endif
  return out;
}

void load() {
  for (const fs::path& path : candidates()) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      g_load_error = why ? why : path.string() + ": cannot be loaded";
      continue;
    }
    auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(handle, WINDOW_MODULE_ENTRY));
    const WindowModule* m = entry ? entry(&g_host) : nullptr;
    if (!m || m->size != sizeof(WindowModule)) {
      g_load_error = path.string() + ": not a window module of this build";
      continue;
    }
    g_module = m;
    return;
  }
  if (g_load_error == "the window module was not loaded") g_load_error = std::string(WINDOW_MODULE_FILE) + " not found";
}

// The module, loaded on the first call; null when it cannot be loaded.
const WindowModule* module() {
  std::call_once(g_load_once, load);
  return g_module;
}
// The module only when something already loaded it.
const WindowModule* loaded() { return g_module; }

// Our windows and the module's window behind each, for the dialogs' owners.
std::mutex g_windows_mutex;
std::unordered_map<const WebWindow*, ModuleWindow*> g_windows;

ModuleWindow* handle_of(const WebWindow* owner) {
  if (!owner) return nullptr;
  std::lock_guard lock(g_windows_mutex);
  auto it = g_windows.find(owner);
  return it == g_windows.end() ? nullptr : it->second;
}

bool display_named() { return env_nonempty("DISPLAY") || env_nonempty("WAYLAND_DISPLAY"); }

}  // namespace

// ---- dialogs.h ----

bool display_available() {
  if (!display_named()) return false;
  const WindowModule* m = module();
  return m && m->display_available();
}

bool warning_yes_no(const std::string& title, const std::string& message) {
  if (display_available()) return module()->warning_yes_no(title, message);
  std::fprintf(stderr, "%s\n%s\n", title.c_str(), message.c_str());
  return false;
}

// ---- webview.h: the main thread ----

bool gui_init() { return display_available() && module()->gui_init(); }

bool is_main_thread() {
  const WindowModule* m = loaded();
  return m && m->is_main_thread();
}

void run_main_loop() {
  if (const WindowModule* m = loaded()) m->run_main_loop();
}

void quit_main_loop() {
  if (const WindowModule* m = loaded()) m->quit_main_loop();
}

void post_to_main_thread(std::function<void()> fn) {
  if (const WindowModule* m = loaded()) m->post_to_main_thread(std::move(fn));
}

void run_on_main_thread_sync(const std::function<void()>& fn) {
  if (const WindowModule* m = loaded()) {
    m->run_on_main_thread_sync(fn);
    return;
  }
  fn();
}

ScreenInfo query_screen() {
  const WindowModule* m = loaded();
  return m ? m->query_screen() : ScreenInfo{};
}

// ---- webview.h: options ----

bool devtools_enabled() {
  const WindowModule* m = module();
  return m && m->devtools_enabled();
}
std::optional<uint16_t> parse_debug_port(std::string_view text) {
  const WindowModule* m = module();
  return m ? m->parse_debug_port(text) : std::nullopt;
}
std::optional<uint16_t> debug_port_from_env() {
  const WindowModule* m = module();
  return m ? m->debug_port_from_env() : std::nullopt;
}
bool system_prefers_dark() {
  const WindowModule* m = module();
  return m && m->system_prefers_dark();
}
ColorScheme color_scheme_from_theme(std::string_view theme) {
  const WindowModule* m = module();
  return m ? m->color_scheme_from_theme(theme) : ColorScheme::Auto;
}
bool theme_is_dark(std::string_view theme) {
  const WindowModule* m = module();
  return m ? m->theme_is_dark(theme) : theme == "dark";
}

// ---- file_dialogs.h ----

std::string cut_to_utf16_units(std::string_view utf8, std::size_t max_units) {
  const WindowModule* m = module();
  return m ? m->cut_to_utf16_units(utf8, max_units) : std::string();
}
std::string proposed_save_name(const fs::path& document, std::string_view extension) {
  const WindowModule* m = module();
  return m ? m->proposed_save_name(document, extension) : std::string();
}
fs::path with_default_extension(const fs::path& path, std::string_view extension) {
  const WindowModule* m = module();
  return m ? m->with_default_extension(path, extension) : path;
}
std::optional<fs::path> save_file_dialog(const fs::path& document, const std::string& filter_name,
                                         const std::string& pattern, const std::string& extension) {
  const WindowModule* m = module();
  return m ? m->save_file_dialog(document, filter_name, pattern, extension) : std::nullopt;
}

// ---- webview.h: windows ----

struct WebWindow::Impl {
  const WindowModule* m;
  ModuleWindow* w;
};

std::optional<fs::path> open_file_dialog(const WebWindow* owner, const OpenDialogOptions& options) {
  const WindowModule* m = module();
  return m ? m->open_file_dialog(handle_of(owner), options) : std::nullopt;
}
std::optional<fs::path> pick_markdown_file(const WebWindow* owner) {
  const WindowModule* m = module();
  return m ? m->pick_markdown_file(handle_of(owner)) : std::nullopt;
}

Result<std::unique_ptr<WebWindow>> WebWindow::create(const WindowSpec& spec) {
  const WindowModule* m = module();
  if (!m) return make_error(g_load_error);
  auto made = m->window_create(spec);
  if (!made) return make_error(made.error());
  std::unique_ptr<WebWindow> window(new WebWindow(std::make_unique<Impl>(Impl{m, *made})));
  std::lock_guard lock(g_windows_mutex);
  g_windows[window.get()] = *made;
  return window;
}

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebWindow::~WebWindow() {
  {
    std::lock_guard lock(g_windows_mutex);
    g_windows.erase(this);
  }
  if (impl_) impl_->m->window_destroy(impl_->w);
}

Status WebWindow::build_web_view(const WebViewSpec& spec) { return impl_->m->build_web_view(impl_->w, spec); }
bool WebWindow::has_web_view() const { return impl_->m->has_web_view(impl_->w); }
void WebWindow::load_url(const std::string& url) { impl_->m->load_url(impl_->w, url); }
std::string WebWindow::current_url() const { return impl_->m->current_url(impl_->w); }
void WebWindow::run_script(const std::string& script) { impl_->m->run_script(impl_->w, script); }
void WebWindow::run_script(const std::string& script, std::function<void(Result<std::string>)> done) {
  impl_->m->run_script_with_result(impl_->w, script, std::move(done));
}
void WebWindow::set_title(const std::string& title) { impl_->m->set_title(impl_->w, title); }
std::string WebWindow::title() const { return impl_->m->title(impl_->w); }
void WebWindow::set_icon(std::span<const unsigned char> rgba, uint32_t width, uint32_t height) {
  impl_->m->set_icon(impl_->w, rgba, width, height);
}
void WebWindow::set_background(Rgba color) { impl_->m->set_background(impl_->w, color); }
std::optional<Rgba> WebWindow::background() const { return impl_->m->background(impl_->w); }
void WebWindow::set_color_scheme(ColorScheme scheme) { impl_->m->set_color_scheme(impl_->w, scheme); }
void WebWindow::set_frame_line_dark(bool dark) { impl_->m->set_frame_line_dark(impl_->w, dark); }
bool WebWindow::frame_line_visible() const { return impl_->m->frame_line_visible(impl_->w); }
void WebWindow::maximize() { impl_->m->maximize(impl_->w); }
void WebWindow::unmaximize() { impl_->m->unmaximize(impl_->w); }
void WebWindow::toggle_maximize() { impl_->m->toggle_maximize(impl_->w); }
void WebWindow::minimize() { impl_->m->minimize(impl_->w); }
void WebWindow::present() { impl_->m->present(impl_->w); }
bool WebWindow::is_maximized() const { return impl_->m->is_maximized(impl_->w); }
bool WebWindow::is_minimized() const { return impl_->m->is_minimized(impl_->w); }
void WebWindow::begin_drag() { impl_->m->begin_drag(impl_->w); }
void WebWindow::close() { impl_->m->close(impl_->w); }
PlacementSnapshot WebWindow::placement() const { return impl_->m->placement(impl_->w); }
void WebWindow::on_close_requested(std::function<void()> fn) { impl_->m->on_close_requested(impl_->w, std::move(fn)); }
void WebWindow::on_maximized_changed(std::function<void(bool)> fn) {
  impl_->m->on_maximized_changed(impl_->w, std::move(fn));
}
void WebWindow::print_to_pdf(const fs::path& target, std::function<void(bool, std::string)> done) {
  impl_->m->print_to_pdf(impl_->w, target, std::move(done));
}
void* WebWindow::native_window() const { return impl_->m->native_window(impl_->w); }

}  // namespace quorel::platform
