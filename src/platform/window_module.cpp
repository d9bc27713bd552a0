// The window module's side: the table of the real window functions, and the
// program's translation lookup for the dialogs' texts.
#include "platform/window_module.h"

#include <memory>

#include "i18n.h"
#include "platform/dialogs.h"

namespace quorel {
namespace {
const platform::WindowHost* g_host = nullptr;
}

// The program's lookup, so that the dialogs speak the program's language.
std::string i18n_t(std::string_view key) { return g_host && g_host->i18n_t ? g_host->i18n_t(key) : std::string(key); }

}  // namespace quorel

namespace quorel::platform {

struct ModuleWindow {
  std::unique_ptr<WebWindow> window;
};

namespace {

WebWindow* W(ModuleWindow* w) { return w->window.get(); }
const WebWindow* W(const ModuleWindow* w) { return w->window.get(); }
const WebWindow* owner_of(ModuleWindow* w) { return w ? w->window.get() : nullptr; }

WindowModule make_table() {
  WindowModule m{};
  m.size = sizeof(WindowModule);
  m.gui_init = gui_init;
  m.is_main_thread = is_main_thread;
  m.run_main_loop = run_main_loop;
  m.quit_main_loop = quit_main_loop;
  m.post_to_main_thread = post_to_main_thread;
  m.run_on_main_thread_sync = run_on_main_thread_sync;
  m.query_screen = query_screen;
  m.devtools_enabled = devtools_enabled;
  m.parse_debug_port = parse_debug_port;
  m.debug_port_from_env = debug_port_from_env;
  m.system_prefers_dark = system_prefers_dark;
  m.color_scheme_from_theme = color_scheme_from_theme;
  m.theme_is_dark = theme_is_dark;
  m.display_available = display_available;
  m.warning_yes_no = warning_yes_no;
  m.cut_to_utf16_units = cut_to_utf16_units;
  m.proposed_save_name = proposed_save_name;
  m.with_default_extension = with_default_extension;
  m.save_file_dialog = save_file_dialog;
  m.open_file_dialog = [](ModuleWindow* owner, const OpenDialogOptions& o) { return open_file_dialog(owner_of(owner), o); };
  m.pick_markdown_file = [](ModuleWindow* owner) { return pick_markdown_file(owner_of(owner)); };

  m.window_create = [](const WindowSpec& spec) -> Result<ModuleWindow*> {
    auto made = WebWindow::create(spec);
    if (!made) return make_error(made.error());
    return new ModuleWindow{std::move(*made)};
  };
  m.window_destroy = [](ModuleWindow* w) { delete w; };
  m.build_web_view = [](ModuleWindow* w, const WebViewSpec& s) { return W(w)->build_web_view(s); };
  m.has_web_view = [](const ModuleWindow* w) { return W(w)->has_web_view(); };
  m.load_url = [](ModuleWindow* w, const std::string& url) { W(w)->load_url(url); };
  m.current_url = [](const ModuleWindow* w) { return W(w)->current_url(); };
  m.run_script = [](ModuleWindow* w, const std::string& script) { W(w)->run_script(script); };
  m.run_script_with_result = [](ModuleWindow* w, const std::string& script,
                                std::function<void(Result<std::string>)> done) {
    W(w)->run_script(script, std::move(done));
  };
  m.set_title = [](ModuleWindow* w, const std::string& title) { W(w)->set_title(title); };
  m.title = [](const ModuleWindow* w) { return W(w)->title(); };
  m.set_icon = [](ModuleWindow* w, std::span<const unsigned char> rgba, uint32_t width, uint32_t height) {
    W(w)->set_icon(rgba, width, height);
  };
  m.set_background = [](ModuleWindow* w, Rgba c) { W(w)->set_background(c); };
  m.background = [](const ModuleWindow* w) { return W(w)->background(); };
  m.set_color_scheme = [](ModuleWindow* w, ColorScheme s) { W(w)->set_color_scheme(s); };
  m.set_frame_line_dark = [](ModuleWindow* w, bool dark) { W(w)->set_frame_line_dark(dark); };
  m.frame_line_visible = [](const ModuleWindow* w) { return W(w)->frame_line_visible(); };
  m.maximize = [](ModuleWindow* w) { W(w)->maximize(); };
  m.unmaximize = [](ModuleWindow* w) { W(w)->unmaximize(); };
  m.toggle_maximize = [](ModuleWindow* w) { W(w)->toggle_maximize(); };
  m.minimize = [](ModuleWindow* w) { W(w)->minimize(); };
  m.present = [](ModuleWindow* w) { W(w)->present(); };
  m.is_maximized = [](const ModuleWindow* w) { return W(w)->is_maximized(); };
  m.is_minimized = [](const ModuleWindow* w) { return W(w)->is_minimized(); };
  m.begin_drag = [](ModuleWindow* w) { W(w)->begin_drag(); };
  m.close = [](ModuleWindow* w) { W(w)->close(); };
  m.placement = [](const ModuleWindow* w) { return W(w)->placement(); };
  m.on_close_requested = [](ModuleWindow* w, std::function<void()> fn) { W(w)->on_close_requested(std::move(fn)); };
  m.on_maximized_changed = [](ModuleWindow* w, std::function<void(bool)> fn) {
    W(w)->on_maximized_changed(std::move(fn));
  };
  m.print_to_pdf = [](ModuleWindow* w, const std::filesystem::path& target,
                      std::function<void(bool, std::string)> done) { W(w)->print_to_pdf(target, std::move(done)); };
  m.native_window = [](const ModuleWindow* w) { return W(w)->native_window(); };
  return m;
}

}  // namespace
}  // namespace quorel::platform

extern "C" __attribute__((visibility("default"))) const quorel::platform::WindowModule* quorel_window_module(
    const quorel::platform::WindowHost* host) {
  static const quorel::platform::WindowModule table = quorel::platform::make_table();
  quorel::g_host = host;
  return &table;
}
