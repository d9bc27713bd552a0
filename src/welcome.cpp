#include "welcome.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <glib-unix.h>

#include "app_icon.h"
#include "config.h"
#include "explorer.h"
#include "i18n.h"
#include "page_messages.h"
#include "platform/dialogs.h"
#include "platform/file_dialogs.h"
#include "platform/instance_profile.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "server/http_server.h"
#include "server/listener.h"
#include "server/routers.h"
#include "server/session_token.h"
#include "library.h"
#include "viewer.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

constexpr unsigned WELCOME_WIDTH = 680;
constexpr unsigned WELCOME_HEIGHT = 520;

[[noreturn]] void end_process() {
  wait_for_shell_icon_sync();
  std::fflush(nullptr);
  std::_Exit(0);
}

bool is_markdown_file(const fs::path& path) {
  std::string ext = to_lower_ascii(path.extension().string());
  return ext == ".md" || ext == ".markdown" || ext == ".mdown" || ext == ".mdwn";
}

bool is_web_url(const std::string& url) {
  std::string head = to_lower_ascii(url.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

// A viewer for the document in a new process, then this one ends. The path
// is made absolute so that it can never read as a switch.
void hand_over(const fs::path& document) {
  std::error_code ec;
  fs::path target = fs::absolute(canonical_document_path(document), ec);
  if (ec) target = document;
  auto started = platform::spawn_detached({path_to_text(self_exe_path_or_argv0()), path_to_text(target)});
  if (!started) {
    write_stderr("[IPC] 无法启动预览进程: " + started.error() + "\n");
    return;
  }
  end_process();
}

// The first port from 3456 up that binds, kept bound from then on.
Result<Listener> bind_welcome_listener() {
  return bind_first_free_listener();
}

// Without a display: serve until a stop signal, then end as closing the window would.
[[noreturn]] void run_headless() {
  wait_for_stop_signal();
  end_process();
}

// Nothing to hide on this desktop: the program has no console window of its own.
void hide_console_window() {}

Result<int> run_windowed(const std::string& url) {
  platform::ScreenInfo screen = platform::query_screen();
  double scale = screen.primary_scale > 0 ? screen.primary_scale : 1.0;
  auto width = static_cast<uint32_t>(WELCOME_WIDTH * scale);
  auto height = static_cast<uint32_t>(WELCOME_HEIGHT * scale);
  // Centred on the primary monitor, where new windows appear.
  const platform::MonitorRect& mon = screen.primary;
  platform::WindowSpec spec;
  spec.title = "quorel";
  spec.frameless = false;
  spec.geometry.width = width;
  spec.geometry.height = height;
  spec.geometry.x = mon.width > width ? static_cast<int32_t>((mon.width - width) / 2) : 0;
  spec.geometry.y = mon.height > height ? static_cast<int32_t>((mon.height - height) / 2) : 0;
  auto created = platform::WebWindow::create(spec);
  if (!created) return make_error(created.error());
  // Held, until the process ends, as the viewer holds its window, so that the
  // page-script test hook serves both.
  auto* holder = new ViewerWindow{};
  holder->window = std::move(*created);
  platform::WebWindow* window = holder->window.get();
  IconImage icon = load_window_icon();
  if (!icon.rgba.empty()) window->set_icon(icon.rgba, icon.width, icon.height);

  platform::WebViewSpec view;
  view.url = url;
  view.profile_dir = platform::instance_profile_dir();
  view.devtools = platform::devtools_enabled();
  view.on_message = [window](const std::string& message) { handle_welcome_ipc(*window, message); };
  view.on_drop = [](const platform::DropEvent& event) { return on_welcome_drop(event); };
  if (auto st = window->build_web_view(view); !st) return make_error(st.error());

  window->on_close_requested([] { end_process(); });
  if (stop_signal_fd() >= 0) {
    g_unix_fd_add(
        stop_signal_fd(), G_IO_IN, [](gint, GIOCondition, gpointer) -> gboolean { end_process(); }, nullptr);
    stop_signals_taken();
  }

  start_test_page_script_hook(*holder);

  platform::run_main_loop();
  end_process();
}

}  // namespace

std::string welcome_page_url(unsigned port, bool bound, bool settings, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?bound=" + (bound ? "1" : "0") +
         (settings ? "&settings=1" : "") + "&key=" + token;
}

void handle_welcome_ipc(platform::WebWindow& window, const std::string& message) {
  if (handle_app_icon_message(message, window)) return;
  if (message.starts_with("open:")) {
    // Documents come from the user's own choice (the dialog or a drop), never
    // from a path the page names.
    write_stderr("[IPC] 欢迎窗口不接受页面给出的路径，已忽略: " + message.substr(5) + "\n");
    return;
  }
  if (message == "pick-md-file") {
    if (auto chosen = platform::pick_markdown_file(&window)) hand_over(*chosen);
    return;
  }
  if (message.starts_with("external:")) {
    std::string url = message.substr(9);
    if (!is_web_url(url)) {
      write_stderr("[IPC] 拒绝打开非 http/https 链接: " + url + "\n");
      return;
    }
    platform::shell_open_url(url);
    return;
  }
  // "exit", and whatever else the page sends.
  end_process();
}

bool on_welcome_drop(const platform::DropEvent& event) {
  if (event.kind != platform::DropKind::Drop) return true;
  auto it = std::find_if(event.paths.begin(), event.paths.end(), [](const fs::path& p) { return is_markdown_file(p); });
  if (it != event.paths.end()) hand_over(*it);
  return true;
}

Result<int> run_welcome(bool settings) {
  install_stop_signals();
  ::signal(SIGPIPE, SIG_IGN);

  {
    AppConfig cfg = config_load();
    i18n_set_language(i18n_choose_language(cfg.language));
  }

  auto listener = bind_welcome_listener();
  if (!listener) return make_error(listener.error());

  bool bound = true;
  if (auto st = set_md_default_handler(); st) {
    write_stdout(i18n_t("cli.autoBindSuccess") + "\n");
  } else {
    bound = false;
    write_stderr(i18n_t_args("cli.autoBindFailed", {{"msg", st.error()}}) + "\n");
  }

  std::string token = generate_session_token();
  auto router = build_welcome_router(token);
  std::uint16_t port = listener->port();
  std::thread([l = std::move(*listener), router]() mutable { welcome_server_task(std::move(l), router); }).detach();

  std::string url = welcome_page_url(port, bound, settings, token);
  hide_console_window();

  if (platform::display_available() && platform::gui_init()) return run_windowed(url);
  write_stdout("\n" + i18n_t("cli.startupBanner") + "\n" + i18n_t_args("cli.urlLabel", {{"url", url}}) + "\n\n" +
            i18n_t("cli.closeToExit") + "\n\n");
  run_headless();
}

}  // namespace quorel
