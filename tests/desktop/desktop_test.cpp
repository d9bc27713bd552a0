// The real viewer in its window on a private X server (Xvfb): window title,
// placement saved and restored, the frame line, page messages (sent as the
// page through the viewer's test page-script hook), document switches with
// the back stack, and PDF export.
//
// Set QUOREL_DESKTOP_SCREENSHOT to a file name to keep a screenshot of the viewer.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/test_support.h"
#include "support/xvfb.h"

// Last: Xlib defines macros such as None, Bool and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>


namespace quorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string IPC_IGNORED = "[IPC] 未识别的消息，已忽略: ";

// Its time-out is stretched by test::time_scale().
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + test::scaled(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One private X server for the program.
class XServer {
 public:
  static XServer& get() {
    static XServer server;
    return server;
  }
  ~XServer() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  const std::string& failure() const { return failure_; }

 private:
  XServer() {
    if (!xvfb_.failure().empty()) {
      failure_ = xvfb_.failure();
      return;
    }
    display_ = XOpenDisplay(nullptr);
    if (!display_) failure_ = "cannot open display " + xvfb_.number();
    // Windows come and go between a query and the next request.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }

  test::Xvfb xvfb_;
  Display* display_ = nullptr;
  std::string failure_;
};

struct XWindowInfo {
  Window id = 0;
  std::string title;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) == Success && data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

// The mapped top-level windows whose title ends in " - quorel".
std::vector<XWindowInfo> viewer_windows() {
  Display* d = XServer::get().display();
  std::vector<XWindowInfo> found;
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    std::string title = window_title(d, children[i]);
    if (title.size() < 9 || title.substr(title.size() - 9) != " - quorel") continue;
    found.push_back({children[i], title, attrs.x, attrs.y, static_cast<unsigned>(attrs.width),
                     static_cast<unsigned>(attrs.height)});
  }
  if (children) XFree(children);
  return found;
}

// The screen as 0xRRGGBB values, row by row.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool save_png(const fs::path& file) const {
    std::vector<unsigned char> rgb;
    rgb.reserve(pixels.size() * 3);
    for (uint32_t p : pixels) {
      rgb.push_back(static_cast<unsigned char>(p >> 16));
      rgb.push_back(static_cast<unsigned char>(p >> 8));
      rgb.push_back(static_cast<unsigned char>(p));
    }
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                             nullptr, nullptr);
    bool ok = pb && gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
    if (pb) g_object_unref(pb);
    return ok;
  }
};

Screenshot screenshot() {
  Display* d = XServer::get().display();
  Screenshot shot;
  shot.width = DisplayWidth(d, DefaultScreen(d));
  shot.height = DisplayHeight(d, DefaultScreen(d));
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, shot.width, shot.height, AllPlanes, ZPixmap);
  if (!image) return {};
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) shot.pixels[static_cast<size_t>(y) * shot.width + x] =
        static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  return shot;
}

uint32_t pixel(int x, int y) {
  Display* d = XServer::get().display();
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xffffffff;
  uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return p;
}

// Asks the window to close, as a window manager's close button would.
void request_close(Window w) {
  Display* d = XServer::get().display();
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

// Per-user folders of one test, shared by the viewers it starts.
class Profile {
 public:
  Profile() {
    fs::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
  }
  const fs::path& root() const { return root_.path(); }
  fs::path config_file() const { return root_ / "roaming/quorel/config.json"; }
  fs::path live_dir() const { return root_ / "local/quorel/live"; }
  fs::path update_dir() const { return root_ / "local/quorel/update"; }
  fs::path shell_log() const { return root_ / "shell-open.log"; }
  fs::path dialog_script() const { return root_ / "dialog-answers.txt"; }
  json config() const {
    try {
      return json::parse(read_file(config_file()));
    } catch (const std::exception&) {
      return json::object();
    }
  }
  void patch_config(const json& patch) {
    json cfg = config();
    cfg.update(patch);
    fs::create_directories(config_file().parent_path());
    write_file(config_file(), cfg.dump());
  }

 private:
  TempDir root_;
};

// One viewer process and its page.
class Viewer {
 public:
  Viewer(Profile& profile, const fs::path& doc) : profile_(profile) {
    test::RunOptions opts;
    opts.env = test::isolated_env(profile.root());
    opts.env["GDK_BACKEND"] = "x11";
    opts.env["NO_AT_BRIDGE"] = "1";
    opts.env["GTK_THEME"] = "Adwaita";
    opts.env["XDG_CACHE_HOME"] = (profile.root() / "home/.cache").string();
    opts.env["QUOREL_TEST_PAGE_SCRIPT"] = script_file().string();
    opts.env["QUOREL_SHELL_OPEN_LOG"] = profile.shell_log().string();
    opts.env["QUOREL_TEST_DIALOG_SCRIPT"] = profile.dialog_script().string();
    opts.cwd = profile.root();
    process_ = test::start_quorel({doc.string()}, opts);
  }

  test::BackgroundProcess& process() { return *process_; }
  std::string err() const { return process_->err(); }

  // Runs the script in the page: the viewer polls for the file, runs it and
  // removes it; waiting for that keeps scripts from replacing each other.
  void run(const std::string& script) {
    wait_until([&] { return !fs::exists(script_file()); }, 30s);
    fs::path tmp = script_file().string() + ".tmp";
    write_file(tmp, script);
    fs::rename(tmp, script_file());
    wait_until([&] { return !fs::exists(script_file()); }, 30s);
  }
  // Posts a message as the page does.
  void send(const std::string& message) { run("window.ipc.postMessage(" + json(message).dump() + ")"); }

  // The value of a page expression, through an unknown message and its console line.
  std::optional<json> eval(const std::string& expr, std::chrono::milliseconds timeout = 20s) {
    std::string tag = "probe-" + std::to_string(++probes_) + ":";
    std::string script = "try{window.ipc.postMessage(" + json(tag).dump() + "+JSON.stringify(" + expr +
                         "))}catch(e){}";
    std::optional<json> value;
    auto end = std::chrono::steady_clock::now() + test::scaled(timeout);
    while (std::chrono::steady_clock::now() < end && !value) {
      run(script);
      wait_until([&] { return (value = find_probe(tag)).has_value(); }, 700ms);
    }
    return value;
  }
  // Waits until the page answers at all (window.ipc exists, the page is loaded).
  bool page_ready() { return eval("document.readyState").has_value(); }

  bool wait_err(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return wait_until([&] { return err().find(text) != std::string::npos; }, timeout);
  }

  std::optional<XWindowInfo> window(std::chrono::milliseconds timeout = 20s) {
    std::optional<XWindowInfo> found;
    wait_until([&] {
      auto all = viewer_windows();
      if (all.size() == 1) found = all[0];
      return found.has_value();
    }, timeout);
    return found;
  }
  bool wait_title(const std::string& title, std::chrono::milliseconds timeout = 10s) {
    return wait_until([&] {
      auto all = viewer_windows();
      return all.size() == 1 && all[0].title == title;
    }, timeout);
  }

 private:
  fs::path script_file() const { return profile_.root() / "page-script.js"; }
  std::optional<json> find_probe(const std::string& tag) const {
    std::string e = err();
    auto at = e.find(IPC_IGNORED + tag);
    if (at == std::string::npos) return std::nullopt;
    at += IPC_IGNORED.size() + tag.size();
    auto end = e.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    try {
      return json::parse(e.substr(at, end - at));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  Profile& profile_;
  std::unique_ptr<test::BackgroundProcess> process_;
  int probes_ = 0;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::get().failure().empty()) GTEST_SKIP() << XServer::get().failure();
    // Viewers of one test at a time on the shared screen.
    ASSERT_TRUE(wait_until([] { return viewer_windows().empty(); }, 10s));
  }
  fs::path doc(const std::string& name, const std::string& text) {
    fs::path p = docs_.path() / name;
    fs::create_directories(p.parent_path());
    write_file(p, text);
    return fs::canonical(p);
  }

  Profile profile_;
  TempDir docs_;
};

std::string live_md_file(const Profile& profile, const test::BackgroundProcess& process) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profile.live_dir(), ec)) {
    try {
      json j = json::parse(read_file(entry.path()));
      if (j.value("pid", 0) == process.pid()) return j.value("md_file", "");
    } catch (const std::exception&) {
    }
  }
  return "";
}

int live_files_of(const Profile& profile, pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profile.live_dir(), ec)) {
    try {
      if (json::parse(read_file(entry.path())).value("pid", 0) == pid) ++n;
    } catch (const std::exception&) {
    }
  }
  return n;
}

TEST_F(DesktopTest, OpensTheDocumentAndKeepsThePlacementAcrossStarts) {
  fs::path md = doc("notes.md", "# Desktop Heading\n\nA paragraph of *text*.\n");
  const std::string title = md.string() + " - quorel";
  {
    Viewer v(profile_, md);
    auto win = v.window();
    ASSERT_TRUE(win) << v.err();
    EXPECT_EQ(win->title, title);
    // First start: 1200 x 800, centred on the 1280 x 800 screen.
    EXPECT_EQ(win->width, 1200u);
    EXPECT_EQ(win->height, 800u);
    EXPECT_EQ(win->x, 40);
    EXPECT_EQ(win->y, 0);
    ASSERT_TRUE(v.page_ready()) << v.err();
    auto text = v.eval("document.body.innerText");
    ASSERT_TRUE(text);
    EXPECT_NE(text->get<std::string>().find("Desktop Heading"), std::string::npos);
    EXPECT_EQ(live_md_file(profile_, v.process()), md.string());
    // the page has painted its frame line
    EXPECT_TRUE(wait_until([] { return screenshot().at(640, 0) == 0x707070u; }, 20s));

    Screenshot shot = screenshot();
    ASSERT_EQ(shot.width, 1280);
    fs::path png = profile_.root() / "viewer.png";
    ASSERT_TRUE(shot.save_png(png));
    if (const char* keep = std::getenv("QUOREL_DESKTOP_SCREENSHOT"))
      fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
    EXPECT_EQ(shot.at(640, 0), 0x707070u);  // the frame line, light
    EXPECT_EQ(shot.at(20, 400), 0x000000u);  // the screen beside the window

    request_close(win->id);
    auto code = v.process().wait_exit(10s);
    ASSERT_TRUE(code) << v.err();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(live_files_of(profile_, v.process().pid()), 0);
  }
  json cfg = profile_.config();
  EXPECT_EQ(cfg["window_width"], 1200);
  EXPECT_EQ(cfg["window_height"], 800);
  EXPECT_EQ(cfg["window_x"], 40);
  EXPECT_EQ(cfg["window_y"], 0);
  EXPECT_EQ(cfg["window_maximized"], false);
  EXPECT_EQ(cfg["window_mon_x"], 0);
  EXPECT_EQ(cfg["window_mon_y"], 0);

  // A placement of its own is restored and saved again unchanged.
  profile_.patch_config({{"window_width", 700}, {"window_height", 500}, {"window_x", 100}, {"window_y", 120}});
  {
    Viewer v(profile_, md);
    auto win = v.window();
    ASSERT_TRUE(win) << v.err();
    EXPECT_EQ(win->x, 100);
    EXPECT_EQ(win->y, 120);
    EXPECT_EQ(win->width, 700u);
    EXPECT_EQ(win->height, 500u);
    ASSERT_TRUE(v.page_ready()) << v.err();
    v.send("close-window");
    auto code = v.process().wait_exit(10s);
    ASSERT_TRUE(code) << v.err();
    EXPECT_EQ(*code, 0);
  }
  cfg = profile_.config();
  EXPECT_EQ(cfg["window_width"], 700);
  EXPECT_EQ(cfg["window_height"], 500);
  EXPECT_EQ(cfg["window_x"], 100);
  EXPECT_EQ(cfg["window_y"], 120);
}

TEST_F(DesktopTest, PageMessagesSwitchDocumentsAndChangeTheTheme) {
  fs::path a = doc("a/alpha.md", "# Alpha Doc\n");
  fs::path b = doc("b/beta.md", "# Beta Doc\n");
  fs::path c = doc("b/gamma.md", "# Gamma Doc\n");
  profile_.patch_config({{"theme", "light"}});
  Viewer v(profile_, a);
  ASSERT_TRUE(v.window()) << v.err();
  ASSERT_TRUE(v.page_ready()) << v.err();

  auto shows = [&](const fs::path& md, const std::string& heading) {
    EXPECT_TRUE(v.wait_title(md.string() + " - quorel")) << md;
    EXPECT_TRUE(wait_until([&] { return live_md_file(profile_, v.process()) == md.string(); }, 30s)) << md;
    EXPECT_TRUE(wait_until([&] {
      auto text = v.eval("document.body.innerText", 3s);
      return text && text->get<std::string>().find(heading) != std::string::npos;
    }, 15s)) << heading;
  };

  v.send("no-such-message");
  EXPECT_TRUE(v.wait_err(IPC_IGNORED + "no-such-message\n"));

  // switch, back stack, nav-back.
  v.send("switch:" + b.string());
  shows(b, "Beta Doc");
  v.send("switch:" + b.string());  // the open document: nothing is pushed
  v.send("switch:" + c.string());
  shows(c, "Gamma Doc");
  v.send("nav-back");
  shows(b, "Beta Doc");
  v.send("nav-back");
  shows(a, "Alpha Doc");
  v.send("nav-back");  // empty stack
  v.send("switch:" + (docs_.path() / "missing.md").string());
  EXPECT_TRUE(v.wait_err("[switch] 目标文件不存在: " + (docs_.path() / "missing.md").string() + "\n"));
  EXPECT_TRUE(v.wait_title(a.string() + " - quorel"));

  // theme: stored, and the frame line follows.
  auto win = v.window();
  ASSERT_TRUE(win);
  int lx = win->x + static_cast<int>(win->width) / 2, ly = win->y;
  EXPECT_TRUE(wait_until([&] { return pixel(lx, ly) == 0x707070u; }, 30s));
  v.send("theme:dark");
  EXPECT_TRUE(wait_until([&] { return profile_.config().value("theme", "?") == "dark"; }, 30s));
  EXPECT_TRUE(wait_until([&] { return pixel(lx, ly) == 0x5f5f5fu; }, 30s)) << std::hex << pixel(lx, ly);
  v.send("theme:light");
  EXPECT_TRUE(wait_until([&] { return profile_.config().value("theme", "?") == "light"; }, 30s));
  EXPECT_TRUE(wait_until([&] { return pixel(lx, ly) == 0x707070u; }, 30s));
  v.send("theme:system");
  EXPECT_TRUE(wait_until([&] { return profile_.config().value("theme", "?") == ""; }, 30s));

  // What reaches the desktop's opener: web URLs only.
  struct Refused {
    std::string message, line;
  };
  const std::vector<Refused> refused = {
      {"external:file:///etc/passwd", "[IPC] 拒绝打开非 http/https 链接: file:///etc/passwd\n"},
      {"external:javascript:alert(1)", "[IPC] 拒绝打开非 http/https 链接: javascript:alert(1)\n"},
      {"open:--install", "[IPC] 拒绝打开以 - 开头或为空的路径: --install\n"},
  };
  for (const auto& r : refused) {
    v.send(r.message);
    EXPECT_TRUE(v.wait_err(r.line)) << r.message;
  }
  EXPECT_FALSE(fs::exists(profile_.shell_log()));
  v.send("external:https://example.com/page");
  EXPECT_TRUE(wait_until([&] { return fs::exists(profile_.shell_log()); }, 30s));
  // The installer hand-over runs only a verified installer of the update folder.
  fs::create_directories(profile_.update_dir());
  fs::path setup = profile_.update_dir() / "quorel-setup-pro-9.9.9.exe";
  write_file(setup, "not really an installer");
  fs::path outside = doc("setup.exe", "x");
  fs::path text_file = profile_.update_dir() / "notes.txt";
  write_file(text_file, "x");
  struct Install {
    std::string path, sha, line;
  };
  const std::vector<Install> installs = {
      {(profile_.update_dir() / "nope.exe").string(), "", "[update] 安装包不存在: "},
      {outside.string(), "", "[update] 拒绝非下载目录内的安装路径: "},
      {text_file.string(), "", "[update] 拒绝非下载目录内的安装路径: "},
      {setup.string(), "", "[update] 没有可核对的安装包 SHA-256，拒绝运行: "},
      {setup.string(), std::string(64, '0'), "[update] 安装包 SHA-256 不符，拒绝运行: "},
  };
  for (const auto& in : installs) {
    profile_.patch_config({{"update_setup_sha256", in.sha}});
    v.send("update-install:" + in.path);
    EXPECT_TRUE(v.wait_err(in.line + in.path + "\n")) << in.path;
  }

  // The Open dialogs: a chosen document is switched to; a cancel does nothing.
  write_file(profile_.dialog_script(), c.string() + "\ncancel\n");
  v.send("pick-md-file");
  shows(c, "Gamma Doc");
  v.send("pick-md-file");
  v.send("nav-back");
  shows(a, "Alpha Doc");

  // Icon messages report to the page.
  v.run("window.__mdAppIconUpdated=function(ok,e){window.ipc.postMessage('icon:'+JSON.stringify([ok,e||'']))}");
  ASSERT_TRUE(v.eval("typeof window.__mdAppIconUpdated"));
  fs::path gif = doc("icon.gif", "GIF89a");
  fs::path png = doc("icon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "broken");
  write_file(profile_.dialog_script(), gif.string() + "\n" + png.string() + "\n");
  v.send("pick-app-icon");
  EXPECT_TRUE(v.wait_err(IPC_IGNORED + "icon:[false,\"unsupported format\"]\n"));
  v.send("pick-app-icon");
  EXPECT_TRUE(v.wait_err(IPC_IGNORED + "icon:[false,\"not a valid image\"]\n"));
  v.send("reset-app-icon");
  EXPECT_TRUE(v.wait_err(IPC_IGNORED + "icon:[true,\"\"]\n"));

  // "open:" starts another viewer of its own.
  fs::path d = doc("c/delta.md", "# Delta Doc\n");
  v.send("open:" + d.string());
  std::optional<XWindowInfo> second;
  EXPECT_TRUE(wait_until([&] {
    for (const auto& w : viewer_windows())
      if (w.title == d.string() + " - quorel") second = w;
    return second.has_value();
  }, 20s));
  if (second) {
    request_close(second->id);
    EXPECT_TRUE(wait_until([] { return viewer_windows().size() == 1; }, 10s));
  }

  // Refused loads come last: they also end the page's event stream.
  // A script (or a refresh) taking the page to another site is refused and
  // not handed to the browser either: only the user's click is (window test).
  httplib::Server site;
  std::atomic<bool> asked{false};
  site.Get("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    res.set_content("other", "text/html");
  });
  int site_port = site.bind_to_any_port("127.0.0.1");
  std::thread site_thread([&] { site.listen_after_bind(); });
  std::string elsewhere = "http://127.0.0.1:" + std::to_string(site_port) + "/elsewhere";
  v.run("location.href='" + elsewhere + "'");
  EXPECT_TRUE(wait_until([&] { return asked.load(); }, 30s));
  site.stop();
  site_thread.join();
  EXPECT_EQ(read_file(profile_.shell_log()), "https://example.com/page\n");

  // Another route of the local server does not replace the page.
  v.run("location.href='/_custom_css'");
  std::this_thread::sleep_for(500ms);
  auto text = v.eval("document.body.innerText");
  ASSERT_TRUE(text);
  EXPECT_NE(text->get<std::string>().find("Alpha Doc"), std::string::npos);

  v.send("exit");
  auto code = v.process().wait_exit(10s);
  ASSERT_TRUE(code) << v.err();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(live_files_of(profile_, v.process().pid()), 0);
  EXPECT_TRUE(profile_.config().contains("window_width"));
}

TEST_F(DesktopTest, ExportsThePageAsPdf) {
  fs::path md = doc("report.md", "# Report\n\nPrinted through the page message.\n");
  fs::path target = docs_.path() / "out" / "report.pdf";
  fs::create_directories(target.parent_path());
  write_file(profile_.dialog_script(), target.string() + "\n");
  Viewer v(profile_, md);
  ASSERT_TRUE(v.window()) << v.err();
  ASSERT_TRUE(v.page_ready()) << v.err();
  v.run(
      "window.__mdExportPdfDone=function(ok,p,e){window.ipc.postMessage('pdf-done:'+JSON.stringify([ok,p,e]))};"
      "window.ipc.postMessage('export-pdf:rgb(255,255,255)')");
  EXPECT_TRUE(v.wait_err(IPC_IGNORED + "pdf-done:" + json::array({true, target.string(), ""}).dump() + "\n", 30s))
      << v.err();
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(read_file(target).substr(0, 5), "%PDF-");
  v.send("close-window");
  auto code = v.process().wait_exit(10s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace quorel
