// The real window and web view on a private X server (Xvfb): the page
// channel, script execution, the navigation filter, colour scheme and
// background, geometry, the frame line and printing to PDF.
//
// Set QUOREL_WINDOW_SCREENSHOT to a file name to keep a screenshot of the screen.
#include <gtk/gtk.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "export_pdf.h"
#include "platform/file_dialogs.h"
#include "platform/webview.h"
#include "support/test_support.h"
#include "support/xvfb.h"


namespace quorel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

// One private X server for the whole program; GTK can only be set up once.
class XServer {
 public:
  static XServer& get() {
    static XServer server;
    return server;
  }
  bool missing() const { return xvfb_.missing(); }
  const std::string& failure() const { return failure_; }
  bool ready() const { return ready_; }
  const fs::path& home() const { return home_.path(); }

 private:
  XServer() {
    if (!xvfb_.failure().empty()) {
      failure_ = xvfb_.failure();
      return;
    }
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_THEME", "Adwaita", 1);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
      ::setenv(var, (home_.path() / var).c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    if (!gui_init()) {
      failure_ = "GTK did not initialise on " + xvfb_.number();
      return;
    }
    ready_ = true;
  }

  TempDir home_;
  test::Xvfb xvfb_;
  bool ready_ = false;
  std::string failure_;
};

// Runs the main loop until the condition holds or the time is up.
// Its time-out is stretched by test::time_scale().
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  auto end = std::chrono::steady_clock::now() + test::scaled(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The colour of a point of the screen, 0xRRGGBB.
int screen_pixel(int x, int y) {
  GdkPixbuf* one = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!one) return -1;
  const guchar* p = gdk_pixbuf_get_pixels(one);
  int rgb = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(one);
  return rgb;
}

void pump_for(std::chrono::milliseconds time) {
  auto end = std::chrono::steady_clock::now() + time;
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, time + 1s);
}

uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A page server on 127.0.0.1 and a free port.
class PageServer {
 public:
  PageServer() {
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  void page(const std::string& path, std::string html) {
    server_.Get(path, [html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The test page: it reports through window.ipc, holds a frame of its own
// origin and one of another, and relays what the frames tell it.
std::string top_page(const std::string& other_origin) {
  return R"(<!doctype html><html><head><title>quorel test</title>
<style>html,body{margin:0;background:#3366cc;color:#fff;height:100%}</style></head><body>
<h1>quorel window test</h1><a id="other" href="/other">other</a>
<a id="popup" target="_blank" href=")" + other_origin + R"(/popup"
   style="position:fixed;left:0;top:300px;width:300px;height:60px;display:block;background:#fc3">popup</a>
<a id="smb" href="smb://fileserver/share"
   style="position:fixed;left:0;top:400px;width:300px;height:60px;display:block;background:#3c6">smb</a>
<a id="web" href=")" + other_origin + R"(/site"
   style="position:fixed;left:0;top:480px;width:300px;height:60px;display:block;background:#c36">web</a>
<iframe id="same" src="/frame"></iframe>
<iframe id="cross" src=")" + other_origin + R"(/frame"></iframe>
<script>
window.ipc.postMessage('ready:' + typeof window.ipc);
window.addEventListener('message', function (e) {
  window.ipc.postMessage('relay:' + e.data);
});
window.__mdExportPdfDone = function (ok, path, msg) {
  window.ipc.postMessage('pdf-done:' + ok + ':' + path + ':' + msg);
};
</script></body></html>)";
}

const char* FRAME_PAGE = R"(<!doctype html><html><body>frame<script>
var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorelIpc;
if (h) {
  h.postMessage({nonce: 'guess', text: 'forged-frame'});
  h.postMessage('forged-frame-plain');
}
try { if (parent.ipc) parent.ipc.postMessage('frame-used-parent:' + location.port); } catch (e) {}
parent.postMessage('frame:' + location.port + ':' + typeof window.ipc, '*');
</script></body></html>)";

const char* OTHER_PAGE = R"(<!doctype html><html><body>other<script>
if (window.ipc) window.ipc.postMessage('other-page');
</script></body></html>)";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& x = XServer::get();
    if (x.missing()) {
      GTEST_SKIP() << "Xvfb is not installed";
    }
    ASSERT_TRUE(x.ready()) << x.failure();
    other_.page("/frame", FRAME_PAGE);
    other_.page("/popup", OTHER_PAGE);
    server_.page("/", top_page(other_.url()));
    server_.page("/frame", FRAME_PAGE);
    server_.page("/other", OTHER_PAGE);
  }

  // A frameless 800 x 600 window at (40, 30) showing the test page.
  void open_window(bool wait_ready = true) {
    WindowSpec ws;
    ws.title = "quorel window test";
    ws.geometry = InitialGeometry{40, 30, 800, 600, false};
    auto w = WebWindow::create(ws);
    ASSERT_TRUE(w) << w.error();
    window_ = std::move(*w);
    WebViewSpec vs;
    vs.url = server_.url() + "/";
    vs.profile_dir = profile_.path();
    vs.debug_port = debug_port();
    vs.on_message = [this](const std::string& m) { messages_.push_back(m); };
    vs.on_navigation = [this](const std::string& url, bool user_click) {
      seen_urls_.push_back(url);
      if (user_click) clicked_urls_.push_back(url);
      return url == server_.url() + "/";
    };
    auto built = window_->build_web_view(vs);
    ASSERT_TRUE(built) << built.error();
    if (wait_ready) {
      ASSERT_TRUE(wait_for_message("ready:object"));
    }
  }

  static uint16_t debug_port() {
    static uint16_t port = free_port();
    return port;
  }

  bool has_message(const std::string& m) const {
    return std::find(messages_.begin(), messages_.end(), m) != messages_.end();
  }
  bool wait_for_message(const std::string& m, std::chrono::milliseconds timeout = 20s) {
    return pump_until([&] { return has_message(m); }, timeout);
  }

  // A real button click (a user gesture) at a point of the web view.
  void click_at(double x, double y) {
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window_->native_window()));
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(overlay));
    GdkWindow* target = gtk_widget_get_window(view);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* ev = gdk_event_new(type);
      if (type == GDK_MOTION_NOTIFY) {
        ev->motion.window = GDK_WINDOW(g_object_ref(target));
        ev->motion.x = x;
        ev->motion.y = y;
        ev->motion.time = GDK_CURRENT_TIME;
      } else {
        ev->button.window = GDK_WINDOW(g_object_ref(target));
        ev->button.x = x;
        ev->button.y = y;
        ev->button.button = 1;
        ev->button.time = GDK_CURRENT_TIME;
      }
      gdk_event_set_device(ev, pointer);
      gtk_main_do_event(ev);
      gdk_event_free(ev);
      pump_for(50ms);
    }
  }

  Result<std::string> eval(const std::string& script) {
    std::optional<Result<std::string>> out;
    window_->run_script(script, [&](Result<std::string> r) { out.emplace(std::move(r)); });
    if (!pump_until([&] { return out.has_value(); })) return make_error("timed out");
    return std::move(*out);
  }

  PageServer server_;
  PageServer other_;
  TempDir profile_;
  TempDir files_;
  std::unique_ptr<WebWindow> window_;
  std::vector<std::string> messages_;
  std::vector<std::string> seen_urls_;
  std::vector<std::string> clicked_urls_;
};

TEST_F(WindowTest, PageChannelTakesOnlyTheTopFramesNonce) {
  open_window();
  std::string same_port = server_.url().substr(server_.url().rfind(':') + 1);
  std::string cross_port = other_.url().substr(other_.url().rfind(':') + 1);
  // Both frames loaded and neither got a window.ipc of its own.
  ASSERT_TRUE(wait_for_message("relay:frame:" + same_port + ":undefined"));
  ASSERT_TRUE(wait_for_message("relay:frame:" + cross_port + ":undefined"));

  // Forged posts from the top frame: no nonce, a wrong one, a plain text, a
  // non-string text; then a real one closes the sequence.
  window_->run_script(R"(
    var h = window.webkit.messageHandlers.quorelIpc;
    h.postMessage('plain-forged');
    h.postMessage({nonce: 'wrong', text: 'wrong-nonce'});
    h.postMessage({text: 'no-nonce'});
    h.postMessage({nonce: 0, text: 'numeric-nonce'});
    window.ipc.postMessage('done');
  )");
  ASSERT_TRUE(wait_for_message("done"));
  // The channel cannot be replaced by the page.
  auto replaced = eval("try { window.ipc = null; } catch (e) {} delete window.ipc; typeof window.ipc.postMessage");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(*replaced, "\"function\"");

  std::vector<std::string> forged;
  for (const auto& m : messages_) {
    if (m.find("forged") != std::string::npos || m.find("nonce") != std::string::npos || m == "other-page")
      forged.push_back(m);
  }
  EXPECT_TRUE(forged.empty()) << forged.front();
  // The same-origin frame may use its parent's channel; the other origin cannot reach it.
  EXPECT_TRUE(has_message("frame-used-parent:" + same_port));
  EXPECT_FALSE(has_message("frame-used-parent:" + cross_port));
}

TEST_F(WindowTest, ScriptsRunAndReportTheirValue) {
  open_window();
  auto sum = eval("1 + 2");
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(*sum, "3");
  auto title = eval("document.title");
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "\"quorel test\"");
  auto object = eval("({a: [1, 'x']})");
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, R"({"a":[1,"x"]})");
  auto undefined_value = eval("void 0");
  ASSERT_TRUE(undefined_value);
  EXPECT_EQ(*undefined_value, "");
  auto thrown = eval("throw new Error('boom')");
  EXPECT_FALSE(thrown);

  window_->run_script("window.ipc.postMessage('fire-and-forget')");
  EXPECT_TRUE(wait_for_message("fire-and-forget"));
}

// A page can leave the window's page only through the user's click, and a
// scheme the web view cannot show never replaces the page with an error page.
TEST_F(WindowTest, OnlyAUserClickLeavesAndOtherSchemesGoNowhere) {
  open_window();
  auto has = [](const std::vector<std::string>& list, const std::string& url) {
    return std::find(list.begin(), list.end(), url) != list.end();
  };
  // A script (as a refresh would) asks for another site: the filter hears it as no click.
  window_->run_script("location.href = '" + other_.url() + "/scripted'");
  ASSERT_TRUE(pump_until([&] { return has(seen_urls_, other_.url() + "/scripted"); }));
  EXPECT_FALSE(has(clicked_urls_, other_.url() + "/scripted"));

  // The user's click on a web link is one.
  click_at(50, 510);
  ASSERT_TRUE(pump_until([&] { return has(clicked_urls_, other_.url() + "/site"); }));

  // smb: by click or by script: refused before any load, the page stays.
  click_at(50, 430);
  window_->run_script("location.href = 'smb://fileserver/other'");
  window_->run_script("window.ipc.postMessage('after-smb')");
  ASSERT_TRUE(wait_for_message("after-smb"));
  pump_for(500ms);
  for (const auto& url : seen_urls_) EXPECT_EQ(url.rfind("smb:", 0), std::string::npos) << url;
  EXPECT_EQ(window_->current_url(), server_.url() + "/");
  auto title = eval("document.title");
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "\"quorel test\"");
}

// The profile keeps pages that carry the token: no other account may read it.
TEST_F(WindowTest, ProfileFoldersArePrivate) {
  open_window();
  for (const auto& dir : {profile_.path(), profile_.path() / "data", profile_.path() / "cache"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

TEST_F(WindowTest, NavigationFilterDecidesTopLevelLoadsOnly) {
  open_window();
  std::string cross_port = other_.url().substr(other_.url().rfind(':') + 1);
  ASSERT_TRUE(wait_for_message("relay:frame:" + cross_port + ":undefined"));
  // Frames are not filtered.
  for (const auto& url : seen_urls_) EXPECT_EQ(url.find("/frame"), std::string::npos) << url;

  window_->run_script("document.getElementById('other').click()");
  ASSERT_TRUE(pump_until([&] {
    return std::find(seen_urls_.begin(), seen_urls_.end(), server_.url() + "/other") != seen_urls_.end();
  }));
  // A new window is never made; its URL is shown to the filter.
  click_at(50, 320);
  ASSERT_TRUE(pump_until([&] {
    return std::find(seen_urls_.begin(), seen_urls_.end(), other_.url() + "/popup") != seen_urls_.end();
  }));
  pump_for(500ms);
  EXPECT_EQ(window_->current_url(), server_.url() + "/");
  EXPECT_FALSE(has_message("other-page"));
  auto still = eval("document.title");
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, "\"quorel test\"");
}

TEST_F(WindowTest, ColourSchemeAndBackground) {
  open_window();
  window_->set_color_scheme(ColorScheme::Dark);
  EXPECT_TRUE(pump_until([&] {
    auto r = eval("matchMedia('(prefers-color-scheme: dark)').matches");
    return r && *r == "true";
  }, 10s));
  window_->set_color_scheme(ColorScheme::Light);
  EXPECT_TRUE(pump_until([&] {
    auto r = eval("matchMedia('(prefers-color-scheme: dark)').matches");
    return r && *r == "false";
  }, 10s));

  window_->set_background(DARK_BACKGROUND);
  EXPECT_EQ(window_->background(), DARK_BACKGROUND);
  window_->set_background(LIGHT_BACKGROUND);
  EXPECT_EQ(window_->background(), LIGHT_BACKGROUND);
}

TEST_F(WindowTest, GeometryFrameLineAndScreenshot) {
  auto screen = query_screen();
  ASSERT_EQ(screen.monitors.size(), 1u);
  EXPECT_EQ(screen.primary, (MonitorRect{0, 0, 1280, 800}));
  EXPECT_EQ(screen.primary_scale, 1);

  open_window();
  // the page has painted
  ASSERT_TRUE(pump_until([] { return screen_pixel(800, 500) == 0x3366cc; }, 30s)) << std::hex << screen_pixel(800, 500);
  auto place = window_->placement();
  EXPECT_EQ(place.outer_x, 40);
  EXPECT_EQ(place.outer_y, 30);
  EXPECT_EQ(place.client_width, 800u);
  EXPECT_EQ(place.client_height, 600u);
  EXPECT_FALSE(place.maximized);
  EXPECT_FALSE(place.minimized);
  ASSERT_TRUE(place.monitor);
  EXPECT_EQ(*place.monitor, screen.primary);
  EXPECT_TRUE(window_->frame_line_visible());
  EXPECT_EQ(window_->title(), "quorel window test");

  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, 1280, 800);
  ASSERT_NE(shot, nullptr);
  fs::path png = files_ / "screen.png";
  ASSERT_TRUE(gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr));
  if (const char* keep = std::getenv("QUOREL_WINDOW_SCREENSHOT")) fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
  auto pixel = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  EXPECT_EQ(pixel(440, 30), 0x707070);   // the line along the top edge
  EXPECT_EQ(pixel(440, 29), 0x000000);   // the screen above the window
  EXPECT_EQ(pixel(800, 500), 0x3366cc);  // the page below it
  window_->set_frame_line_dark(true);
  EXPECT_TRUE(pump_until([] { return screen_pixel(440, 30) == 0x5f5f5f; })) << std::hex << screen_pixel(440, 30);
  g_object_unref(shot);

  std::vector<unsigned char> icon(16 * 16 * 4, 200);
  window_->set_icon(icon, 16, 16);
  EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(window_->native_window())), nullptr);
}

TEST_F(WindowTest, PrintsThePageToPdf) {
  open_window();
  fs::path pdf = files_ / "page.pdf";
  std::optional<std::pair<bool, std::string>> result;
  window_->print_to_pdf(pdf, [&](bool ok, std::string error) { result.emplace(ok, error); });
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }, 60s));
  EXPECT_TRUE(result->first) << result->second;
  EXPECT_EQ(read_file(pdf).substr(0, 5), "%PDF-");

  result.reset();
  window_->print_to_pdf(files_ / "missing" / "page.pdf", [&](bool ok, std::string error) { result.emplace(ok, error); });
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }, 60s));
  EXPECT_FALSE(result->first);
  EXPECT_FALSE(fs::exists(files_ / "missing" / "page.pdf"));
}

TEST_F(WindowTest, PdfExportPrintsOnWhiteAndRestoresTheBackground) {
  open_window();
  fs::path doc = files_ / "notes.md";
  write_file(doc, "# notes\n");
  fs::path answers = files_ / "answers.txt";
  write_file(answers, "cancel\nnotes-out\n");
  test::ScopedEnv script("QUOREL_TEST_DIALOG_SCRIPT", answers.string());
  window_->set_background(DARK_BACKGROUND);

  export_pdf(*window_, doc);  // cancelled: nothing happens
  pump_for(300ms);
  EXPECT_EQ(window_->background(), DARK_BACKGROUND);

  export_pdf(*window_, doc);
  EXPECT_EQ(window_->background(), LIGHT_BACKGROUND);  // white while printing
  fs::path out = files_ / "notes-out.pdf";
  std::string done = "pdf-done:true:" + out.string() + ":";
  ASSERT_TRUE(wait_for_message(done, 60s));
  EXPECT_EQ(read_file(out).substr(0, 5), "%PDF-");
  EXPECT_EQ(window_->background(), DARK_BACKGROUND);
  int done_count = 0;
  for (const auto& m : messages_) done_count += m.rfind("pdf-done:", 0) == 0;
  EXPECT_EQ(done_count, 1);
}

TEST_F(WindowTest, CloseRequestGoesToTheHandler) {
  open_window();
  int asked = 0;
  window_->on_close_requested([&] { ++asked; });
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_->native_window()))));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window_->has_web_view());
  window_->close();
  EXPECT_FALSE(window_->has_web_view());
  EXPECT_EQ(window_->native_window(), nullptr);
}

TEST_F(WindowTest, RemoteInspectorListensOnLoopback) {
  open_window();
  // The inspector may serve from this thread's main loop: ask from another one.
  auto answered = std::async(std::launch::async, [] {
    for (auto end = std::chrono::steady_clock::now() + test::scaled(30s); std::chrono::steady_clock::now() < end;) {
      httplib::Client client("127.0.0.1", debug_port());
      client.set_connection_timeout(test::scaled(5s));
      client.set_read_timeout(test::scaled(10s));
      if (auto res = client.Get("/")) return res->status;
      std::this_thread::sleep_for(200ms);
    }
    return 0;
  });
  ASSERT_TRUE(pump_until([&] { return answered.wait_for(0s) == std::future_status::ready; }, 60s));
  EXPECT_EQ(answered.get(), 200) << "no inspector on port " << debug_port();
}

}  // namespace
}  // namespace quorel::platform
