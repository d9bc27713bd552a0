#include "viewer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <glib-unix.h>

#include "app_icon.h"
#include "file_replace.h"
#include "i18n.h"
#include "installer_download.h"
#include "instance_control.h"
#include "library.h"
#include "live_session.h"
#include "page_messages.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/instance_profile.h"
#include "platform/webview.h"
#include "platform/named_lock.h"
#include "server/http_server.h"
#include "server/listener.h"
#include "server/guard.h"
#include "server/routers.h"
#include "server/server_state.h"
#include "server/session_token.h"
#include "page_assembly.h"
#include "update_check.h"
#include "watcher.h"
#include "webview_runtime.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

std::mutex g_raise_mutex;
std::function<void()> g_raise_handler;
std::unique_ptr<ControlServer> g_control;
int g_stop_pipe[2] = {-1, -1};

void on_raise_request() {
  std::function<void()> handler;
  {
    std::lock_guard lock(g_raise_mutex);
    handler = g_raise_handler;
  }
  if (handler) handler();
}

// PORT when it is a port (bound as given, no fallback); otherwise the first
// port from 3456 up that binds, kept bound so nobody can take it meanwhile.
Result<Listener> bind_viewer_listener() {
  if (auto text = platform::env_get("PORT")) {
    if (auto port = parse_port_text(*text)) {
      auto listener = bind_listener(*port);
      if (!listener) return make_error("127.0.0.1:" + std::to_string(*port) + ": " + listener.error());
      return listener;
    }
  }
  return bind_first_free_listener();
}

// Partial downloads go; so do installers other than the offered one.
void clean_update_dir() {
  AppConfig cfg = config_load();
  fs::path dir = update_dir();
  if (dir.empty()) return;
  std::optional<fs::path> keep;
  if (!cfg.update_available_version.empty()) keep = installer_path(cfg.update_available_version);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() == ".part" || (keep && p.extension() == ".exe" && p != *keep)) doomed.push_back(p);
  }
  for (const auto& p : doomed) {
    std::error_code rec;
    fs::remove_all(p, rec);
  }
}

// Set at the end of the start, after which the main loop or the headless wait
// reads the stop pipe; before that a stop signal ends the process at once.
volatile sig_atomic_t g_stop_taken = 0;

extern "C" void on_stop_signal(int) {
  if (!g_stop_taken) ::_exit(0);
  int saved = errno;
  char b = 1;
  (void)!::write(g_stop_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

void install_stop_signals() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int stop_signal_fd() { return g_stop_pipe[0]; }

void stop_signals_taken() { g_stop_taken = 1; }

void wait_for_stop_signal() {
  stop_signals_taken();
  char b;
  for (;;) {
    ssize_t n = ::read(g_stop_pipe[0], &b, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) pause();
  }
}

namespace {

// Without a window: serve until interrupted, then end as closing the window
// would. The context stays alive until the process ends.
[[noreturn]] void run_headless(const ViewerContext&) {
  wait_for_stop_signal();
  viewer_exit_cleanup();
  std::fflush(nullptr);
  std::_Exit(0);
}

// Nothing to hide on this desktop: the program has no console window of its own.
void hide_console_window() {}

// The window and its web view on the main thread; returns only when they
// cannot be built. The viewer window lives until the process ends.
Result<int> run_windowed(ViewerContext ctx) {
  const AppConfig& cfg = ctx.config;
  auto* vw = new ViewerWindow{std::move(ctx), nullptr, cfg.window_maximized};
  const AppConfig& conf = vw->ctx.config;

  platform::ScreenInfo screen = platform::query_screen();
  platform::SavedGeometry saved{conf.window_width, conf.window_height, conf.window_x,    conf.window_y,
                                conf.window_maximized, conf.window_mon_x, conf.window_mon_y};
  platform::WindowSpec spec;
  spec.title = path_to_text(vw->ctx.state->current_md_file()) + " - quorel";
  spec.frameless = true;
  spec.frame_line_dark = platform::theme_is_dark(conf.theme);
  spec.geometry = platform::initial_window_geometry(saved, screen.monitors, screen.primary, screen.primary_scale);
  auto window = platform::WebWindow::create(spec);
  if (!window) return make_error(window.error());
  vw->window = std::move(*window);
  IconImage icon = load_window_icon();
  if (!icon.rgba.empty()) vw->window->set_icon(icon.rgba, icon.width, icon.height);

  platform::WebViewSpec view;
  view.url = vw->ctx.server_url + "/" + page_key_query(vw->ctx.state->token);
  view.profile_dir = platform::instance_profile_dir();
  view.devtools = platform::devtools_enabled();
  view.debug_port = platform::debug_port_from_env();
  view.background = platform::theme_is_dark(conf.theme) ? platform::DARK_BACKGROUND : platform::LIGHT_BACKGROUND;
  view.on_message = [vw](const std::string& message) { handle_viewer_ipc(*vw, message); };
  view.on_navigation = [url = vw->ctx.server_url](const std::string& target, bool user_click) {
    return on_navigation(url, target, user_click);
  };
  view.on_drop = [vw](const platform::DropEvent& event) { return on_viewer_drop(*vw, event); };
  if (auto st = vw->window->build_web_view(view); !st) return make_error(st.error());
  vw->window->set_color_scheme(platform::color_scheme_from_theme(conf.theme));

  vw->window->on_close_requested([vw] { shutdown_and_exit(*vw); });
  vw->window->on_maximized_changed([vw](bool maximized) { on_viewer_maximized_changed(*vw, maximized); });
  set_viewer_raise_handler([vw] { platform::post_to_main_thread([vw] { vw->window->present(); }); });
  // A stop signal closes the viewer as the window's close button would.
  if (g_stop_pipe[0] >= 0) {
    g_unix_fd_add(
        g_stop_pipe[0], G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          shutdown_and_exit(*static_cast<ViewerWindow*>(data));
        },
        vw);
  }
  start_test_page_script_hook(*vw);

  platform::run_main_loop();
  shutdown_and_exit(*vw);
}

}  // namespace

fs::path canonical_document_path(const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  return ec ? path : c;
}

void set_viewer_raise_handler(std::function<void()> handler) {
  std::lock_guard lock(g_raise_mutex);
  g_raise_handler = std::move(handler);
}

void viewer_exit_cleanup() {
  wait_for_shell_icon_sync();
  library_flush();
  library_flush_positions();
  remove_own_live_sessions();
  g_control.reset();
}

Result<int> run_viewer(const fs::path& md_file_arg) {
  install_stop_signals();
  ::signal(SIGPIPE, SIG_IGN);

  // One viewer per document: a second launch asks the first to come forward.
  fs::path canonical = canonical_document_path(md_file_arg);
  // A FIFO, a device or a socket would block or never end the first read.
  std::error_code type_ec;
  if (!fs::is_regular_file(canonical, type_ec)) return make_error(path_to_text(canonical) + ": not a document");
  std::string lock_name = file_lock_name(canonical);
  auto lock = platform::try_acquire_named_lock(lock_name);
  if (lock && !lock->has_value()) {
    request_raise(control_socket_path(lock_name), std::chrono::milliseconds(2000));
    return 0;
  }
  if (lock && lock->has_value()) {
    (*lock)->hold_until_exit();
    auto control = ControlServer::start(control_socket_path(lock_name), on_raise_request);
    if (control) g_control = std::move(*control);
  }

  if (!ensure_webview2_runtime()) return 0;

  AppConfig cfg = config_load();
  i18n_set_language(i18n_choose_language(cfg.language));
  {
    // Rewritten as it stands now: another instance may have changed it meanwhile.
    auto lock = lock_config_change();
    (void)config_save(config_load());
  }

  fs::path doc = canonical_document_path(md_file_arg);
  if (doc.has_parent_path()) remove_stray_temp_files(doc.parent_path());
  library_record_open(doc);
  std::optional<fs::path> html_output = html_output_path(doc);
  SharedPath md_file = make_shared_path(doc);
  hide_console_window();

  auto listener = bind_viewer_listener();
  if (!listener) return make_error(listener.error());

  std::string placeholder = "<p>" + i18n_t("cli.loading") + "</p>";
  auto state = std::make_shared<ServerState>(generate_session_token(), md_file, placeholder, html_output,
                                             cfg.window_maximized);
  auto back_stack = std::make_shared<BackStack>();

  // The pieces of the page are made (script hashes, translation table) while
  // the document renders, so that the first page request finds them ready.
  std::jthread warm_page([] { (void)compose_page_with_hashes("", true, true, "{}"); });
  initial_render(*state);

  auto channel = std::make_shared<ChangeChannel>();
  std::thread([channel, state] { watcher_task(*channel, state); }).detach();

  std::optional<fs::path> config_dir = watched_config_dir();
  auto watcher = FileWatcher::create([channel, config_dir, state](const WatchNotification& note) {
    on_watch_event(note, *channel, config_dir, *state);
  });
  if (!watcher) return make_error(watcher.error());

  if (!doc.has_parent_path() || doc.filename().empty())
    return make_error(path_to_text(doc) + ": not a document that can be watched");
  fs::path doc_dir = doc.parent_path();
  write_stderr("[监视] 监视目录: " + path_to_text(doc_dir) + ", 目标文件: " + path_to_text(doc.filename()) + "\n");
  if (auto st = (*watcher)->watch(doc_dir); !st) return make_error(st.error());
  // Also when it is the document's folder: the watch is then shared, so a
  // later switch away from that folder keeps custom.css watched.
  std::error_code ec;
  if (config_dir && fs::is_directory(*config_dir, ec)) {
    if (auto st = (*watcher)->watch(*config_dir); !st) write_stderr("[监视] 监视 config 目录失败: " + st.error() + "\n");
  }
  auto watcher_handle = std::make_shared<WatcherHandle>();
  watcher_handle->watcher = std::move(*watcher);

  auto router = build_viewer_router(state);
  std::uint16_t port = listener->port();
  state->port.store(port);
  if (port != 0) {
    LiveSessionFile live;
    live.md_file = path_to_text(doc);
    live.pid = static_cast<std::uint32_t>(::getpid());
    live.port = port;
    live.token = state->token;
    (void)write_live_session(live);
  }
  std::thread([l = std::move(*listener), router]() mutable { viewer_server_task(std::move(l), router); }).detach();
  // The check (and the HTTPS library it loads) starts two seconds in, after
  // the first page, which it would otherwise slow down.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    update_check_task();
  }).detach();
  warm_page.join();

  clean_update_dir();

  // The start is over: from here a stop signal ends the viewer in order.
  stop_signals_taken();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  // With a display the window takes over; without one the viewer serves on,
  // and the banner's address carries the key that opens the page.
  const bool windowed = platform::display_available() && platform::gui_init();
  std::string shown = windowed ? url : url + "/" + page_key_query(state->token);
  write_stdout("\n" + i18n_t("cli.startupBanner") + "\n" + i18n_t_args("cli.fileLabel", {{"path", path_to_text(doc)}}) +
            "\n" + i18n_t_args("cli.urlLabel", {{"url", shown}}) + "\n\n" + i18n_t("cli.closeToExit") + "\n\n");

  ViewerContext ctx{state, watcher_handle, back_stack, config_dir, url, std::move(cfg)};
  if (windowed) return run_windowed(std::move(ctx));
  run_headless(ctx);
}

}  // namespace quorel
