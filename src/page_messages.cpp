#include "page_messages.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app_icon.h"
#include "config.h"
#include "export_pdf.h"
#include "file_replace.h"
#include "i18n.h"
#include "installer_download.h"
#include "library.h"
#include "live_session.h"
#include "platform/env.h"
#include "platform/file_dialogs.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/window_geometry.h"
#include "server/server_state.h"
#include "text_util.h"
#include "watcher.h"

namespace fs = std::filesystem;

namespace quorel {

const char* const THEME_RESYNC_JS =
    "(function(){try{if(localStorage.getItem('quorel-theme')||typeof window.__toggleTheme!=='function')return;"
    "var sys=window.matchMedia('(prefers-color-scheme: dark)').matches?'dark':'light';"
    "var cur=document.documentElement.getAttribute('data-theme')==='dark'?'dark':'light';"
    "if(cur!==sys){window.__toggleTheme();localStorage.removeItem('quorel-theme');}}catch(e){}})();";

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return to_lower_ascii(ext);
}

bool is_web_url(std::string_view url) {
  std::string head = to_lower_ascii(url.substr(0, 8));
  return starts_with(head, "http://") || starts_with(head, "https://");
}

// A JSON string literal of the text; `fallback` when it is not valid UTF-8.
std::string json_literal(const std::string& text, const std::string& fallback) {
  try {
    return nlohmann::json(text).dump();
  } catch (const std::exception&) {
    return fallback;
  }
}

void set_window_icon(platform::WebWindow& window) {
  IconImage icon = load_window_icon();
  if (!icon.rgba.empty()) window.set_icon(icon.rgba, icon.width, icon.height);
}

void open_in_new_process(const fs::path& path) {
  library_record_open(path);
  platform::SpawnOptions opts;
  (void)platform::spawn_detached({path_to_text(self_exe_path_or_argv0()), path_to_text(path)}, opts);
}

void change_theme(ViewerWindow& vw, const std::string& theme) {
  (void)config_update([&](AppConfig& cfg) { cfg.theme = theme; });
  if (vw.window->has_web_view()) {
    vw.window->set_color_scheme(platform::color_scheme_from_theme(theme));
    if (theme.empty()) vw.window->run_script(THEME_RESYNC_JS);
  }
  vw.window->set_frame_line_dark(platform::theme_is_dark(theme));
}

void install_update(ViewerWindow& vw, const std::string& path_text) {
  AppConfig cfg = config_load();
  if (auto refusal = installer_refusal(path_text, update_dir(), cfg.update_setup_sha256)) {
    write_stderr(*refusal);
    return;
  }
  fs::path installer = canonical_document_path(fs::path(path_text));
  platform::SpawnOptions opts;
  opts.quiet = true;
  auto started = platform::spawn_detached({path_to_text(installer), "/S"}, opts);
  if (!started) {
    write_stderr("[update] 启动安装器失败（UAC 被拒或出错）code=" + started.error() + "\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shutdown_and_exit(vw);
}

void pick_app_icon(platform::WebWindow& window) {
  platform::OpenDialogOptions opts;
  opts.title = i18n_t("openFile.iconTitle");
  opts.filters = {{i18n_t("openFile.iconFilter"), "*.ico;*.png;*.jpg;*.jpeg;*.bmp"}, {"All Files (*.*)", "*.*"}};
  auto chosen = platform::open_file_dialog(&window, opts);
  if (!chosen) return;
  std::error_code ec;
  if (!fs::is_regular_file(*chosen, ec)) return;

  auto fail = [&](const std::string& error) { report_app_icon_result(window, false, error); };
  std::string ext = lower_extension(*chosen);
  if (ext != "ico" && ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "bmp") return fail("unsupported format");
  auto size = fs::file_size(*chosen, ec);
  if (ec) return fail("cannot read file");
  if (size > kMaxIconFileBytes) return fail("file too large");
  std::ifstream in(*chosen, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return fail("cannot read file");

  auto image = decode_icon_image(bytes);
  if (!image) return fail(image.error());
  auto ico = encode_multi_size_ico(image->rgba, image->width, image->height);
  if (!ico) return fail(ico.error());
  auto png = encode_icon_png(*image);
  if (!png) return fail("encode png");

  fs::create_directories(app_icon_dir(), ec);
  if (ec) return fail(ec.message());
  reset_custom_icon();
  if (!replace_file(custom_icon_png_path(), *png)) return fail("write png");
  auto shell = write_shell_icon(*ico);
  if (!shell) return fail(shell.error());
  sync_shortcut_icons();
  set_window_icon(window);
  report_app_icon_result(window, true);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::string> installer_refusal(const std::string& path_text, const fs::path& dir,
                                             std::string_view expected_sha256) {
  std::error_code ec;
  fs::path installer = fs::canonical(fs::path(path_text), ec);
  if (ec) return "[update] 安装包不存在: " + path_text + "\n";
  std::string refused = "[update] 拒绝非下载目录内的安装路径: " + path_text + "\n";
  fs::path folder = fs::canonical(dir, ec);
  if (ec) return refused;
  auto [f, i] = std::mismatch(folder.begin(), folder.end(), installer.begin(), installer.end());
  bool inside = f == folder.end() && i != installer.end();
  if (!inside || lower_extension(installer) != "exe" || !fs::is_regular_file(installer, ec)) return refused;
  if (expected_sha256.empty()) return "[update] 没有可核对的安装包 SHA-256，拒绝运行: " + path_text + "\n";
  std::string actual = sha256_hex(sha256_digest(read_whole(installer)));
  if (actual != to_lower_ascii(expected_sha256)) return "[update] 安装包 SHA-256 不符，拒绝运行: " + path_text + "\n";
  return std::nullopt;
}

fs::path self_exe_path_or_argv0() {
  if (auto exe = platform::current_executable()) return *exe;
  return fs::path(program_invocation_name);
}

void switch_document(ViewerWindow& vw, const fs::path& new_path, bool use_back_stack) {
  ServerState& state = *vw.ctx.state;
  std::error_code ec;
  if (!fs::exists(new_path, ec)) {
    write_stderr("[switch] 目标文件不存在: " + path_to_text(new_path) + "\n");
    return;
  }
  fs::path target = canonical_document_path(new_path);
  fs::path current = state.current_md_file();
  if (target == current) return;
  if (use_back_stack) {
    std::lock_guard lock(vw.ctx.back_stack->mutex);
    auto& paths = vw.ctx.back_stack->paths;
    if (paths.empty() || paths.back() != current) paths.push_back(current);
  }
  state.md_file->set(target);
  state.live_edit.set(std::nullopt);
  if (std::uint16_t port = state.port.load(); port != 0) rewrite_live_session_md_file(port, target);
  state.html_output.set(html_output_path(target));
  vw.window->set_title(path_to_text(target) + " - quorel");
  library_record_open(target);
  if (vw.ctx.watcher) rewatch_for_switch(*vw.ctx.watcher, current, target);
  rerender_task(vw.ctx.state);
}

void report_app_icon_result(platform::WebWindow& window, bool ok, const std::string& error) {
  if (!window.has_web_view()) return;
  if (ok) {
    window.run_script("window.__mdAppIconUpdated&&window.__mdAppIconUpdated(true)");
  } else {
    window.run_script("window.__mdAppIconUpdated&&window.__mdAppIconUpdated(false," +
                      json_literal(error, "\"error\"") + ")");
  }
}

bool handle_app_icon_message(const std::string& message, platform::WebWindow& window) {
  if (message == "pick-app-icon") {
    pick_app_icon(window);
    return true;
  }
  if (message == "reset-app-icon") {
    reset_custom_icon();
    apply_shell_icon(default_icon_ref(), exe_icon_ref());
    set_window_icon(window);
    report_app_icon_result(window, true);
    return true;
  }
  return false;
}

void handle_viewer_ipc(ViewerWindow& vw, const std::string& message) {
  platform::WebWindow& window = *vw.window;
  if (starts_with(message, "switch:")) {
    switch_document(vw, fs::path(message.substr(7)), true);
  } else if (message == "nav-back") {
    std::optional<fs::path> previous;
    {
      std::lock_guard lock(vw.ctx.back_stack->mutex);
      auto& paths = vw.ctx.back_stack->paths;
      if (!paths.empty()) {
        previous = paths.back();
        paths.pop_back();
      }
    }
    if (previous) switch_document(vw, *previous, false);
  } else if (handle_app_icon_message(message, window)) {
  } else if (message == "pick-md-file") {
    if (auto chosen = platform::pick_markdown_file(&window)) switch_document(vw, *chosen, true);
  } else if (starts_with(message, "open:")) {
    std::string path = message.substr(5);
    // A leading "-" would turn the path into a switch of the new process.
    if (path.empty() || path[0] == '-') {
      write_stderr("[IPC] 拒绝打开以 - 开头或为空的路径: " + path + "\n");
      return;
    }
    open_in_new_process(fs::path(path));
  } else if (starts_with(message, "external:")) {
    std::string url = message.substr(9);
    if (!is_web_url(url)) {
      write_stderr("[IPC] 拒绝打开非 http/https 链接: " + url + "\n");
      return;
    }
    platform::shell_open_url(url);
  } else if (message == "open-feedback" || message == "native-paste") {
  } else if (message == "theme:dark") {
    change_theme(vw, "dark");
  } else if (message == "theme:light") {
    change_theme(vw, "light");
  } else if (message == "theme:system") {
    change_theme(vw, "");
  } else if (starts_with(message, "update-install:")) {
    install_update(vw, message.substr(15));
  } else if (message == "titlebar:drag") {
    window.begin_drag();
  } else if (message == "titlebar:min") {
    window.minimize();
  } else if (message == "titlebar:max") {
    window.toggle_maximize();
  } else if (message == "export-pdf" || starts_with(message, "export-pdf:")) {
    export_pdf(window, vw.ctx.state->current_md_file());
  } else if (message == "close-window" || message == "exit" || message == "titlebar:close") {
    shutdown_and_exit(vw);
  } else {
    write_stderr("[IPC] 未识别的消息，已忽略: " + message + "\n");
  }
}

bool on_navigation(const std::string& server_url, const std::string& url, bool user_click) {
  if (url == "about:blank") return true;
  if (starts_with(url, server_url)) {
    std::string_view rest = std::string_view(url).substr(server_url.size());
    return rest.empty() || rest == "/" || starts_with(rest, "/?") || starts_with(rest, "/#");
  }
  if (user_click && is_web_url(url)) platform::shell_open_url(url);
  return false;
}

bool on_viewer_drop(ViewerWindow& vw, const platform::DropEvent& event) {
  if (event.kind != platform::DropKind::Drop) return true;
  for (const auto& path : event.paths) {
    std::string ext = lower_extension(path);
    if (ext == "md" || ext == "markdown") {
      switch_document(vw, path, true);
      break;
    }
  }
  return true;
}

void on_viewer_maximized_changed(ViewerWindow& vw, bool maximized) {
  if (maximized == vw.last_maximized) return;
  vw.last_maximized = maximized;
  vw.ctx.state->window_maximized.store(maximized);
  if (vw.window->has_web_view())
    vw.window->run_script(std::string("window.__mdTitlebarSetMaximized&&window.__mdTitlebarSetMaximized(") +
                          (maximized ? "true" : "false") + ")");
}

void save_window_placement(const platform::WebWindow& window) {
  auto lock = lock_config_change();
  AppConfig cfg = config_load();
  platform::SavedGeometry saved{cfg.window_width, cfg.window_height, cfg.window_x,    cfg.window_y,
                                cfg.window_maximized, cfg.window_mon_x, cfg.window_mon_y};
  platform::store_window_placement(saved, window.placement());
  cfg.window_width = saved.width;
  cfg.window_height = saved.height;
  cfg.window_x = saved.x;
  cfg.window_y = saved.y;
  cfg.window_maximized = saved.maximized;
  cfg.window_mon_x = saved.mon_x;
  cfg.window_mon_y = saved.mon_y;
  (void)config_save(cfg);
}

void shutdown_and_exit(ViewerWindow& vw) {
  if (vw.window) save_window_placement(*vw.window);
  viewer_exit_cleanup();
  std::fflush(nullptr);
  std::_Exit(0);
}

void start_test_page_script_hook(ViewerWindow& vw) {
  auto file = platform::test_hook_env_nonempty("QUOREL_TEST_PAGE_SCRIPT");
  if (!file) return;
  struct Hook {
    ViewerWindow* vw;
    fs::path file;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* hook = static_cast<Hook*>(data);
        std::error_code ec;
        if (!fs::exists(hook->file, ec)) return G_SOURCE_CONTINUE;
        std::string script = read_whole(hook->file);
        fs::remove(hook->file, ec);
        if (hook->vw->window->has_web_view()) hook->vw->window->run_script(script);
        return G_SOURCE_CONTINUE;
      },
      new Hook{&vw, fs::path(*file)}, [](gpointer data) { delete static_cast<Hook*>(data); });
}

}  // namespace quorel
