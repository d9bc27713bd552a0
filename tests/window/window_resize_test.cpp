// The frameless window under a real window manager (openbox on a private
// Xvfb): the pointer, driven through XTest, drags each edge and corner and the
// window's size follows; the border shows a resize pointer; a maximised window
// has no resize border.
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/webview.h"
#include "support/test_support.h"
#include "support/xvfb.h"

// last: Xlib's macros would clash with the headers above
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace quorel::platform {
namespace {

using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = test::scaled(10s)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}
void pump_for(std::chrono::milliseconds time) {
  auto end = std::chrono::steady_clock::now() + time;
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, time + 1s);
}

// Xvfb, openbox on it, GTK and an XTest connection, once per program.
class Desktop {
 public:
  static Desktop& get() {
    static Desktop d;
    return d;
  }
  const std::string& failure() const { return failure_; }
  bool skipped() const { return skipped_; }
  Display* x() const { return x_; }

  ~Desktop() {
    if (x_) XCloseDisplay(x_);
    if (wm_ > 0) {
      ::kill(wm_, SIGTERM);
      ::waitpid(wm_, nullptr, 0);
    }
  }

 private:
  Desktop() {
    if (xvfb_.missing()) {
      skipped_ = true;
      failure_ = "Xvfb is not installed";
      return;
    }
    if (!xvfb_.failure().empty()) {
      failure_ = xvfb_.failure();
      return;
    }
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_THEME", "Adwaita", 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
      ::setenv(var, (home_.path() / var).c_str(), 1);
    x_ = XOpenDisplay(nullptr);
    if (!x_) {
      failure_ = "no X connection";
      return;
    }
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_, &ev, &err, &major, &minor)) {
      failure_ = "no XTest on the X server";
      return;
    }
    char prog[] = "openbox";
    char opt[] = "--sm-disable";
    char* argv[] = {prog, opt, nullptr};
    if (::posix_spawnp(&wm_, "openbox", nullptr, nullptr, argv, environ) != 0) {
      wm_ = -1;
      skipped_ = true;
      failure_ = "openbox is not installed";
      return;
    }
    // the window manager runs once it owns the screen's manager selection
    Atom wm_s0 = XInternAtom(x_, "WM_S0", False);
    auto end = std::chrono::steady_clock::now() + 15s;
    while (XGetSelectionOwner(x_, wm_s0) == None) {
      if (std::chrono::steady_clock::now() > end) {
        failure_ = "openbox did not start";
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (!gui_init()) {
      failure_ = "GTK did not initialise";
      return;
    }
    ready_ = true;
  }

  test::TempDir home_;
  test::Xvfb xvfb_;
  Display* x_ = nullptr;
  pid_t wm_ = -1;
  bool ready_ = false;
  bool skipped_ = false;
  std::string failure_;
};

struct Box {
  int x, y, w, h;
};

class ResizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& d = Desktop::get();
    if (d.skipped()) GTEST_SKIP() << d.failure();
    ASSERT_TRUE(d.failure().empty()) << d.failure();
    x_ = d.x();
    WindowSpec ws;
    ws.title = "quorel resize test";
    ws.geometry = InitialGeometry{200, 150, 600, 400, false};
    ws.positioned = true;
    auto w = WebWindow::create(ws);
    ASSERT_TRUE(w) << w.error();
    window_ = std::move(*w);
    WebViewSpec vs;
    vs.profile_dir = profile_.path();
    vs.on_navigation = [](const std::string&, bool) { return true; };
    ASSERT_TRUE(window_->build_web_view(vs));
    window_->load_url("about:blank");
    ASSERT_TRUE(pump_until([&] { return box().w == 600 && box().h == 400; })) << box().w << "x" << box().h;
    pump_for(300ms);
  }
  void TearDown() override {
    if (!window_) return;
    // the pointer leaves no button down for the next test
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XFlush(x_);
    window_->close();
    window_.reset();
    pump_for(100ms);
  }

  Box box() const {
    auto p = window_->placement();
    return Box{p.outer_x, p.outer_y, static_cast<int>(p.client_width), static_cast<int>(p.client_height)};
  }
  GdkWindow* view_window() const {
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window_->native_window()));
    GtkWidget* view = overlay ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
    return view ? gtk_widget_get_window(view) : nullptr;
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
    XFlush(x_);
    pump_for(40ms);
  }
  // Presses at (x, y), moves by (dx, dy) in steps and lets go.
  void drag(int x, int y, int dx, int dy) {
    move(x, y);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XFlush(x_);
    pump_for(120ms);
    for (int i = 1; i <= 10; ++i) move(x + dx * i / 10, y + dy * i / 10);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XFlush(x_);
    pump_for(200ms);
  }

  Display* x_ = nullptr;
  test::TempDir profile_;
  std::unique_ptr<WebWindow> window_;
};

TEST_F(ResizeTest, DraggingEachEdgeAndCornerResizesTheWindow) {
  struct Case {
    const char* name;
    double fx, fy;  // where on the window, as fractions of its size (0 and 1: the border)
    int dx, dy;
    int dw, dh;     // the expected change of the size (signs)
  };
  const Case cases[] = {
      {"east", 1, 0.5, 60, 0, 1, 0},        {"west", 0, 0.5, -60, 0, 1, 0},
      {"south", 0.5, 1, 0, 50, 0, 1},       {"north", 0.5, 0, 0, -50, 0, 1},
      {"south-east", 1, 1, 60, 50, 1, 1},   {"north-west", 0, 0, -60, -50, 1, 1},
      {"north-east", 1, 0, 60, -50, 1, 1},  {"south-west", 0, 1, -60, 50, 1, 1},
      {"east, smaller", 1, 0.5, -80, 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Box before;
    int px = 0, py = 0;
    // 2 px inside the border, where the window is now: the window manager may
    // still be placing it, so the pointer follows until the resize pointer shows.
    auto aim = [&] {
      before = box();
      px = before.x + (c.fx == 0 ? 2 : c.fx == 1 ? before.w - 3 : static_cast<int>(before.w * c.fx));
      py = before.y + (c.fy == 0 ? 2 : c.fy == 1 ? before.h - 3 : static_cast<int>(before.h * c.fy));
      XTestFakeMotionEvent(x_, -1, px, py, CurrentTime);
      XFlush(x_);
    };
    aim();
    ASSERT_TRUE(pump_until([&] {
      if (view_window() && gdk_window_get_cursor(view_window()) != nullptr) return true;
      aim();
      return false;
    }, test::scaled(10s)))
        << "a resize pointer over the border";
    pump_for(40ms);
    drag(px, py, c.dx, c.dy);
    ASSERT_TRUE(pump_until([&] {
      Box now = box();
      auto sign = [](int v) { return v > 10 ? 1 : v < -10 ? -1 : 0; };
      return sign(now.w - before.w) == c.dw && sign(now.h - before.h) == c.dh;
    }, test::scaled(5s))) << before.w << "x" << before.h << " -> " << box().w << "x" << box().h;
    Box after = box();
    if (c.dw) {
      EXPECT_NEAR(after.w - before.w, c.dx * (c.fx == 0 ? -1 : 1), 12);
    }
    if (c.dh) {
      EXPECT_NEAR(after.h - before.h, c.dy * (c.fy == 0 ? -1 : 1), 12);
    }
    // a west or north drag keeps the opposite edge in place
    if (c.fx == 0) {
      EXPECT_NEAR(after.x + after.w, before.x + before.w, 12);
    }
    if (c.fy == 0) {
      EXPECT_NEAR(after.y + after.h, before.y + before.h, 12);
    }
  }
  // inside the page the pointer is the page's again
  Box b = box();
  move(b.x + b.w / 2, b.y + b.h / 2);
  EXPECT_TRUE(pump_until([&] { return gdk_window_get_cursor(view_window()) == nullptr; }, test::scaled(3s)));
}

TEST_F(ResizeTest, AMaximisedWindowHasNoResizeBorder) {
  window_->maximize();
  ASSERT_TRUE(pump_until([&] { return window_->is_maximized(); }));
  pump_for(300ms);
  Box before = box();
  move(before.x + before.w - 2, before.y + before.h / 2);
  pump_for(200ms);
  EXPECT_EQ(gdk_window_get_cursor(view_window()), nullptr);
  drag(before.x + before.w - 2, before.y + before.h / 2, -100, 0);
  pump_for(300ms);
  EXPECT_TRUE(window_->is_maximized());
  EXPECT_EQ(box().w, before.w);
}

}  // namespace
}  // namespace quorel::platform
