#include "platform/webview.h"

#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/user_dirs.h"

namespace quorel::platform {

namespace {

constexpr const char* IPC_HANDLER = "quorelIpc";

std::atomic<bool> g_gui_ready{false};
std::thread::id g_main_thread;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string random_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// "scheme://authority" of a URL; empty when it has none.
std::string url_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return lower(url.substr(0, end == std::string_view::npos ? url.size() : end));
}

// Whether `url` is on `origin` exactly (not on a longer host or port).
// The origin with its port left out (user script patterns match hosts only).
std::string url_without_port(const std::string& origin) {
  auto host = origin.find("://");
  auto colon = origin.rfind(':');
  if (host == std::string::npos || colon <= host + 2 || origin.find(']', colon) != std::string::npos) return origin;
  return origin.substr(0, colon);
}

bool same_origin(std::string_view url, const std::string& origin) {
  if (origin.empty() || url.size() < origin.size() || lower(url.substr(0, origin.size())) != origin) return false;
  return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
         url[origin.size()] == '#';
}

std::string quoted_js(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The window.ipc object, bound to the page's message handler and the nonce.
std::string ipc_script(const std::string& nonce) {
  return std::string("(function(){var w=window.webkit&&window.webkit.messageHandlers;var h=w&&w.") + IPC_HANDLER +
         ";if(!h)return;var p=h.postMessage.bind(h),n=" + quoted_js(nonce) +
         ";Object.defineProperty(window,\"ipc\",{value:Object.freeze({postMessage:function(m){"
         "p({nonce:n,text:String(m)});}}),writable:false,configurable:false,enumerable:false});})();";
}

double gdk_scale() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 1;
  GdkMonitor* mon = gdk_display_get_primary_monitor(display);
  if (!mon && gdk_display_get_n_monitors(display) > 0) mon = gdk_display_get_monitor(display, 0);
  return mon ? std::max(1, gdk_monitor_get_scale_factor(mon)) : 1;
}

int to_logical(int64_t physical, double scale) { return static_cast<int>(std::floor(physical / scale)); }

MonitorRect physical_rect(const GdkRectangle& r, double scale) {
  return MonitorRect{static_cast<int32_t>(r.x * scale), static_cast<int32_t>(r.y * scale),
                     static_cast<uint32_t>(std::max(0, r.width) * scale),
                     static_cast<uint32_t>(std::max(0, r.height) * scale)};
}

// The script message handler's argument: a JSCValue, or in older API
// versions a WebKitJavascriptResult wrapping one.
bool message_arg_is_js_value() {
  static const bool is_value = [] {
    GTypeClass* klass = static_cast<GTypeClass*>(g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER));
    GSignalQuery q{};
    g_signal_query(g_signal_lookup("script-message-received", WEBKIT_TYPE_USER_CONTENT_MANAGER), &q);
    g_type_class_unref(klass);
    return q.n_params >= 1 && g_type_is_a(q.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE, JSC_TYPE_VALUE);
  }();
  return is_value;
}

std::optional<std::string> string_property(JSCValue* obj, const char* name) {
  if (!jsc_value_is_object(obj)) return std::nullopt;
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    if (s) out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

// Schemes the web view may load at all; anything else would show an error page.
bool loadable_scheme(const char* uri) {
  std::string_view u(uri);
  std::size_t colon = u.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : u.substr(0, colon)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob";
}

// One web context per profile folder, shared by the windows of this process.
WebKitWebContext* context_for(const std::filesystem::path& profile) {
  static std::map<std::string, WebKitWebContext*> contexts;
  auto key = profile.string();
  if (auto it = contexts.find(key); it != contexts.end()) return it->second;
  WebKitWebContext* ctx = nullptr;
  if (profile.empty()) {
    ctx = webkit_web_context_new_ephemeral();
  } else {
    // The profile keeps pages that carry the token: this user's alone.
    for (const auto& dir : {profile, profile / "data", profile / "cache"}) {
      if (auto st = ensure_private_dir(dir); !st) std::fprintf(stderr, "[webview] %s\n", st.error().c_str());
    }
    std::string data = (profile / "data").string(), cache = (profile / "cache").string();
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    ctx = webkit_web_context_new_with_website_data_manager(mgr);
    g_object_unref(mgr);
  }
  contexts[key] = ctx;
  return ctx;
}

}  // namespace

bool gui_init() {
  if (g_gui_ready) return is_main_thread();
  if (!display_available()) return false;
  g_main_thread = std::this_thread::get_id();
  g_gui_ready = true;
  return true;
}

bool is_main_thread() { return g_gui_ready && std::this_thread::get_id() == g_main_thread; }

void run_main_loop() { gtk_main(); }

void quit_main_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

void post_to_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_on_main_thread_sync(const std::function<void()>& fn) {
  if (!g_gui_ready || is_main_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post_to_main_thread([&] {
    try {
      fn();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

ScreenInfo query_screen() {
  ScreenInfo info;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return info;
  std::vector<int> scales;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* mon = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(mon, &r);
    int scale = std::max(1, gdk_monitor_get_scale_factor(mon));
    info.monitors.push_back(physical_rect(r, scale));
    scales.push_back(scale);
  }
  info.primary = primary_monitor(info.monitors);
  for (size_t i = 0; i < info.monitors.size(); ++i) {
    if (info.monitors[i] == info.primary) {
      info.primary_scale = scales[i];
      break;
    }
  }
  return info;
}

bool devtools_enabled() {
  auto v = env_get("QUOREL_DEVTOOLS");
  return v && (*v == "1" || lower(*v) == "true");
}

std::optional<uint16_t> parse_debug_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<uint16_t> debug_port_from_env() {
  auto v = env_nonempty("QUOREL_DEBUG_PORT");
  if (!v) return std::nullopt;
  auto port = parse_debug_port(*v);
  if (!port) std::fprintf(stderr, "[webview] QUOREL_DEBUG_PORT 不是端口号，已忽略: %s\n", v->c_str());
  return port;
}

bool system_prefers_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source) {
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema) {
      bool has_key = g_settings_schema_has_key(schema, "color-scheme");
      g_settings_schema_unref(schema);
      if (has_key) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        bool dark = scheme && std::string_view(scheme) == "prefer-dark";
        g_free(scheme);
        g_object_unref(settings);
        if (dark) return true;
      }
    }
  }
  std::string theme;
  if (auto env = env_nonempty("GTK_THEME")) {
    theme = *env;
  } else if (g_gui_ready) {
    gchar* name = nullptr;
    if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-theme-name", &name, nullptr);
    if (name) theme = name;
    g_free(name);
  }
  theme = lower(theme);
  return ends_with(theme, "dark");
}

ColorScheme color_scheme_from_theme(std::string_view theme) {
  if (theme == "dark") return ColorScheme::Dark;
  if (theme == "light") return ColorScheme::Light;
  return ColorScheme::Auto;
}

bool theme_is_dark(std::string_view theme) {
  switch (color_scheme_from_theme(theme)) {
    case ColorScheme::Dark: return true;
    case ColorScheme::Light: return false;
    case ColorScheme::Auto: break;
  }
  return system_prefers_dark();
}

// ---------------------------------------------------------------------------

struct WebWindow::Impl {
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* frame_line = nullptr;
  WebKitWebView* view = nullptr;
  bool frameless = true;
  bool line_dark = false;
  bool maximized = false;
  bool minimized = false;
  int normal_width = 0;  // logical width while last not maximised

  std::string nonce = random_nonce();
  std::string origin;
  std::function<void(const std::string&)> on_message;
  std::function<bool(const std::string&, bool)> on_navigation;
  std::function<bool(const DropEvent&)> on_drop;
  std::string clicked_uri;  // the last load the user started with a click
  bool devtools = false;
  bool file_drag = false;
  bool drop_pending = false;

  std::function<void()> on_close;
  std::function<void(bool)> on_maximized;

  double scale() const {
    GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
    return w ? std::max(1, gdk_window_get_scale_factor(w)) : gdk_scale();
  }

  void update_frame_line() {
    if (!frame_line) return;
    gtk_widget_set_visible(frame_line, frameless && !maximized);
    gtk_widget_queue_draw(frame_line);
  }

  // --- signal handlers ---

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->on_close) {
      self->on_close();
      return TRUE;
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    bool had_handler = static_cast<bool>(self->on_close);
    self->window = self->overlay = self->frame_line = nullptr;
    self->view = nullptr;
    if (!had_handler) quit_main_loop();
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    bool max = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->minimized = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (max != self->maximized) {
      self->maximized = max;
      self->update_frame_line();
      if (self->on_maximized) self->on_maximized(max);
    }
    return FALSE;
  }

  // ---- resize borders of the frameless window ----

  static constexpr int RESIZE_BORDER = 5;   // logical pixels along every edge
  static constexpr int RESIZE_CORNER = 16;  // a corner reaches this far along either edge
  bool resize_cursor_set = false;

  std::optional<ResizeEdge> resize_edge(double x, double y) const {
    if (!frameless || !window || !view || maximized || !gtk_window_get_resizable(GTK_WINDOW(window))) return std::nullopt;
    GdkWindow* w = gtk_widget_get_window(window);
    if (w && (gdk_window_get_state(w) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return std::nullopt;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    return resize_edge_at(x, y, a.width, a.height, RESIZE_BORDER, RESIZE_CORNER);
  }

  static GdkWindowEdge gdk_edge(ResizeEdge e) {
    switch (e) {
      case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
      case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
      case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
      case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
      case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
      case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
      case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
      case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
  }

  static const char* cursor_name(ResizeEdge e) {
    switch (e) {
      case ResizeEdge::NorthWest: return "nw-resize";
      case ResizeEdge::North: return "n-resize";
      case ResizeEdge::NorthEast: return "ne-resize";
      case ResizeEdge::West: return "w-resize";
      case ResizeEdge::East: return "e-resize";
      case ResizeEdge::SouthWest: return "sw-resize";
      case ResizeEdge::South: return "s-resize";
      case ResizeEdge::SouthEast: return "se-resize";
    }
    return "default";
  }

  // Runs before the web view's own handler: over a border the pointer shows the
  // resize shape and the page does not see the motion.
  static gboolean on_view_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto edge = (ev->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) ? std::nullopt
                                                                                         : self->resize_edge(ev->x, ev->y);
    GdkWindow* w = gtk_widget_get_window(widget);
    if (edge) {
      GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
      if (w) gdk_window_set_cursor(w, c);
      if (c) g_object_unref(c);
      self->resize_cursor_set = true;
      return TRUE;
    }
    if (self->resize_cursor_set) {
      if (w) gdk_window_set_cursor(w, nullptr);
      self->resize_cursor_set = false;
    }
    return FALSE;
  }

  static gboolean on_view_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
    auto edge = self->resize_edge(ev->x, ev->y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window), gdk_edge(*edge), static_cast<gint>(ev->button),
                                 static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
    return TRUE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->maximized && !self->minimized) {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
      self->normal_width = w;
    }
    return FALSE;
  }

  static gboolean draw_line(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    double v = (self->line_dark ? 0x5F : 0x70) / 255.0;
    if (gtk_widget_get_allocated_width(widget) > 0) {
      cairo_set_source_rgb(cr, v, v, v);
      cairo_paint(cr);
    }
    return TRUE;
  }

  static void on_script_message(WebKitUserContentManager*, gpointer arg, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCValue* value = message_arg_is_js_value()
                          ? static_cast<JSCValue*>(arg)
                          : webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(arg));
    if (!value || !self->view) return;
    auto nonce = string_property(value, "nonce");
    auto text = string_property(value, "text");
    const char* uri = webkit_web_view_get_uri(self->view);
    bool from_page = uri && same_origin(uri, self->origin);
    if (!nonce || !text || *nonce != self->nonce || !from_page) {
      std::fprintf(stderr, "[IPC] 拒绝来源不明的消息\n");
      return;
    }
    if (self->on_message) self->on_message(*text);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
      if (!uri || !loadable_scheme(uri)) {
        // smb:, file:, custom schemes: refused here, so no error page replaces the window's page.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        if (self->on_navigation) self->on_navigation(uri, click);
        return TRUE;
      }
      self->clicked_uri = click ? uri : "";
      return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !self->on_navigation) return FALSE;
    // The navigation decision cannot tell the top frame from other frames;
    // the response can.
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(rd));
    if (!uri) uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
    const bool click = uri && !self->clicked_uri.empty() && self->clicked_uri == uri;
    self->clicked_uri.clear();
    if (uri && self->on_navigation(uri, click)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer data) {
    return static_cast<Impl*>(data)->devtools ? FALSE : TRUE;
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    return FALSE;
  }

  static bool is_external_file_drag(GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx)) return false;  // a drag inside this program
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->on_drop || !is_external_file_drag(ctx)) return FALSE;
    DropEvent ev;
    ev.kind = self->file_drag ? DropKind::Over : DropKind::Enter;
    ev.x = x;
    ev.y = y;
    self->file_drag = true;
    if (!self->on_drop(ev)) return FALSE;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->file_drag) return;
    self->file_drag = false;
    DropEvent ev;
    ev.kind = DropKind::Leave;
    if (self->on_drop(ev)) g_signal_stop_emission_by_name(widget, "drag-leave");
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->on_drop || !is_external_file_drag(ctx)) return FALSE;
    self->drop_pending = true;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint,
                           guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->drop_pending) return;
    self->drop_pending = false;
    self->file_drag = false;
    DropEvent ev;
    ev.kind = DropKind::Drop;
    ev.x = x;
    ev.y = y;
    if (gchar** uris = gtk_selection_data_get_uris(sel)) {
      for (gchar** u = uris; *u; ++u) {
        if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
          ev.paths.emplace_back(file);
          g_free(file);
        }
      }
      g_strfreev(uris);
    }
    self->on_drop(ev);
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
  }
};

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebWindow::~WebWindow() { close(); }

Result<std::unique_ptr<WebWindow>> WebWindow::create(const WindowSpec& spec) {
  if (!gui_init()) return make_error("no display");
  auto impl = std::make_unique<Impl>();
  Impl* d = impl.get();
  d->frameless = spec.frameless;
  d->line_dark = spec.frame_line_dark;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return make_error("cannot create window");
  d->window = win;
  gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), spec.frameless ? FALSE : TRUE);

  double scale = gdk_scale();
  const InitialGeometry& g = spec.geometry;
  int w = std::max(1, to_logical(g.width, scale)), h = std::max(1, to_logical(g.height, scale));
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  d->normal_width = w;
  if (spec.positioned) gtk_window_move(GTK_WINDOW(win), to_logical(g.x, scale), to_logical(g.y, scale));
  if (g.maximized) {
    gtk_window_maximize(GTK_WINDOW(win));
    d->maximized = true;
  }

  d->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(win), d->overlay);
  if (spec.frameless) {
    d->frame_line = gtk_drawing_area_new();
    gtk_widget_set_size_request(d->frame_line, -1, 1);
    gtk_widget_set_halign(d->frame_line, GTK_ALIGN_FILL);
    gtk_widget_set_valign(d->frame_line, GTK_ALIGN_START);
    gtk_widget_set_no_show_all(d->frame_line, TRUE);
    g_signal_connect(d->frame_line, "draw", G_CALLBACK(Impl::draw_line), d);
    gtk_overlay_add_overlay(GTK_OVERLAY(d->overlay), d->frame_line);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(d->overlay), d->frame_line, TRUE);
  }

  g_signal_connect(win, "delete-event", G_CALLBACK(Impl::on_delete), d);
  g_signal_connect(win, "destroy", G_CALLBACK(Impl::on_destroy), d);
  g_signal_connect(win, "window-state-event", G_CALLBACK(Impl::on_window_state), d);
  g_signal_connect(win, "configure-event", G_CALLBACK(Impl::on_configure), d);

  gtk_widget_show_all(win);
  d->update_frame_line();
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

Status WebWindow::build_web_view(const WebViewSpec& spec) {
  Impl* d = impl_.get();
  if (!d->window) return make_error("window closed");
  if (d->view) return make_error("web view exists");

  static bool inspector_set = false;
  if (spec.debug_port && !inspector_set) {
    std::string address = "127.0.0.1:" + std::to_string(*spec.debug_port);
    g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), TRUE);
  }
  inspector_set = true;

  WebKitWebContext* ctx = context_for(spec.profile_dir);
  if (!ctx) return make_error("cannot create web context");

  d->origin = url_origin(spec.url);
  d->on_message = spec.on_message;
  d->on_navigation = spec.on_navigation;
  d->on_drop = spec.on_drop;
  d->devtools = spec.devtools;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, (std::string("script-message-received::") + IPC_HANDLER).c_str(),
                   G_CALLBACK(Impl::on_script_message), d);
  webkit_user_content_manager_register_script_message_handler(ucm, IPC_HANDLER);
  if (!d->origin.empty()) {
    std::string pattern = url_without_port(d->origin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(ipc_script(d->nonce).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, spec.devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_print_backgrounds(settings, TRUE);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  if (!view) return make_error("cannot create web view");
  d->view = WEBKIT_WEB_VIEW(view);

  set_background(spec.background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), d);
  g_signal_connect(view, "context-menu", G_CALLBACK(Impl::on_context_menu), d);
  g_signal_connect(view, "permission-request", G_CALLBACK(Impl::on_permission), d);
  g_signal_connect(view, "drag-motion", G_CALLBACK(Impl::on_drag_motion), d);
  g_signal_connect(view, "drag-leave", G_CALLBACK(Impl::on_drag_leave), d);
  g_signal_connect(view, "drag-drop", G_CALLBACK(Impl::on_drag_drop), d);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(Impl::on_drag_data), d);
  if (d->frameless) {
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(Impl::on_view_motion), d);
    g_signal_connect(view, "button-press-event", G_CALLBACK(Impl::on_view_press), d);
  }

  gtk_container_add(GTK_CONTAINER(d->overlay), view);
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);
  if (!spec.url.empty()) load_url(spec.url);
  return Status::success();
}

bool WebWindow::has_web_view() const { return impl_->view != nullptr; }

void WebWindow::load_url(const std::string& url) {
  if (impl_->view) webkit_web_view_load_uri(impl_->view, url.c_str());
}

std::string WebWindow::current_url() const {
  const char* uri = impl_->view ? webkit_web_view_get_uri(impl_->view) : nullptr;
  return uri ? uri : "";
}

void WebWindow::run_script(const std::string& script) {
  if (impl_->view)
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::run_script(const std::string& script, std::function<void(Result<std::string>)> done) {
  if (!impl_->view) {
    if (done) done(make_error("no web view"));
    return;
  }
  auto* boxed = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> cb(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (!value) {
          std::string message = err && err->message ? err->message : "script failed";
          if (err) g_error_free(err);
          if (*cb) (*cb)(make_error(message));
          return;
        }
        std::string json;
        if (!jsc_value_is_undefined(value)) {
          if (char* text = jsc_value_to_json(value, 0)) {
            json = text;
            g_free(text);
          }
        }
        g_object_unref(value);
        if (*cb) (*cb)(json);
      },
      boxed);
}

void WebWindow::set_title(const std::string& title) {
  if (impl_->window) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
}

std::string WebWindow::title() const {
  const char* t = impl_->window ? gtk_window_get_title(GTK_WINDOW(impl_->window)) : nullptr;
  return t ? t : "";
}

void WebWindow::set_icon(std::span<const unsigned char> rgba, uint32_t width, uint32_t height) {
  if (!impl_->window || width == 0 || height == 0 || width > 16384 || height > 16384 ||
      rgba.size() != static_cast<size_t>(width) * height * 4)
    return;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                static_cast<int>(height), static_cast<int>(width) * 4);
  g_bytes_unref(bytes);
  if (!pixbuf) return;
  gtk_window_set_icon(GTK_WINDOW(impl_->window), pixbuf);
  g_object_unref(pixbuf);
}

void WebWindow::set_background(Rgba c) {
  if (!impl_->view) return;
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(impl_->view, &rgba);
}

std::optional<Rgba> WebWindow::background() const {
  if (!impl_->view) return std::nullopt;
  GdkRGBA rgba{};
  webkit_web_view_get_background_color(impl_->view, &rgba);
  auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return Rgba{byte(rgba.red), byte(rgba.green), byte(rgba.blue), byte(rgba.alpha)};
}

void WebWindow::set_color_scheme(ColorScheme scheme) {
  bool dark = scheme == ColorScheme::Dark || (scheme == ColorScheme::Auto && system_prefers_dark());
  if (GtkSettings* s = gtk_settings_get_default()) g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void WebWindow::set_frame_line_dark(bool dark) {
  impl_->line_dark = dark;
  impl_->update_frame_line();
}

bool WebWindow::frame_line_visible() const {
  return impl_->frame_line && gtk_widget_get_visible(impl_->frame_line);
}

void WebWindow::maximize() {
  if (impl_->window) gtk_window_maximize(GTK_WINDOW(impl_->window));
}

void WebWindow::unmaximize() {
  if (impl_->window) gtk_window_unmaximize(GTK_WINDOW(impl_->window));
}

void WebWindow::toggle_maximize() {
  if (is_maximized()) unmaximize();
  else maximize();
}

void WebWindow::minimize() {
  if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
}

void WebWindow::present() {
  if (impl_->window) gtk_window_present(GTK_WINDOW(impl_->window));
}

bool WebWindow::is_maximized() const {
  return impl_->window && (impl_->maximized || gtk_window_is_maximized(GTK_WINDOW(impl_->window)));
}

bool WebWindow::is_minimized() const { return impl_->minimized; }

void WebWindow::begin_drag() {
  Impl* d = impl_.get();
  if (!d->window) return;
  GdkDisplay* display = gtk_widget_get_display(d->window);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int rx = 0, ry = 0;
  gdk_device_get_position(pointer, nullptr, &rx, &ry);
  if (is_maximized()) {
    double s = d->scale();
    int wx = 0, wy = 0, ww = 0, wh = 0;
    gtk_window_get_position(GTK_WINDOW(d->window), &wx, &wy);
    gtk_window_get_size(GTK_WINDOW(d->window), &ww, &wh);
    std::optional<WindowRect> rect;
    if (ww > 0) {
      rect = WindowRect{static_cast<int32_t>(wx * s), static_cast<int32_t>(wy * s),
                        static_cast<int32_t>((wx + ww) * s), static_cast<int32_t>((wy + wh) * s)};
    }
    Point origin = drag_restore_origin(Point{static_cast<int32_t>(rx * s), static_cast<int32_t>(ry * s)}, rect,
                                       static_cast<int32_t>(d->normal_width * s));
    gtk_window_unmaximize(GTK_WINDOW(d->window));
    gtk_window_move(GTK_WINDOW(d->window), to_logical(origin.x, s), to_logical(origin.y, s));
  }
  gtk_window_begin_move_drag(GTK_WINDOW(d->window), 1, rx, ry, gtk_get_current_event_time());
}

void WebWindow::close() {
  Impl* d = impl_.get();
  if (!d || !d->window) return;
  GtkWidget* win = d->window;
  d->on_close = [] {};  // a deliberate close does not end the main loop
  gtk_widget_destroy(win);
}

PlacementSnapshot WebWindow::placement() const {
  PlacementSnapshot p;
  Impl* d = impl_.get();
  if (!d->window) return p;
  double s = d->scale();
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(d->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(d->window), &w, &h);
  p.outer_x = static_cast<int32_t>(x * s);
  p.outer_y = static_cast<int32_t>(y * s);
  p.client_width = static_cast<uint32_t>(std::max(0, w) * s);
  p.client_height = static_cast<uint32_t>(std::max(0, h) * s);
  p.maximized = is_maximized();
  p.minimized = d->minimized;
  GdkWindow* gw = gtk_widget_get_window(d->window);
  GdkDisplay* display = gtk_widget_get_display(d->window);
  if (gw && display) {
    if (GdkMonitor* mon = gdk_display_get_monitor_at_window(display, gw)) {
      GdkRectangle r;
      gdk_monitor_get_geometry(mon, &r);
      p.monitor = physical_rect(r, std::max(1, gdk_monitor_get_scale_factor(mon)));
    }
  }
  return p;
}

void WebWindow::on_close_requested(std::function<void()> fn) { impl_->on_close = std::move(fn); }

void WebWindow::on_maximized_changed(std::function<void(bool)> fn) { impl_->on_maximized = std::move(fn); }

void WebWindow::print_to_pdf(const std::filesystem::path& target, std::function<void(bool, std::string)> done) {
  struct PrintJob {
    std::function<void(bool, std::string)> done;
    std::string error;
    bool failed = false;
  };
  if (!impl_->view) {
    if (done) done(false, "no web view");
    return;
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(target, ec);
  if (ec) absolute = target;
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &err);
  if (!uri) {
    std::string message = err && err->message ? err->message : "invalid path";
    if (err) g_error_free(err);
    if (done) done(false, message);
    return;
  }

  WebKitPrintOperation* op = webkit_print_operation_new(impl_->view);
  GtkPrintSettings* settings = gtk_print_settings_new();
  // GTK's file printer, under the name its translation gives it.
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(settings);

  auto* job = new PrintJob{std::move(done), {}, false};
  g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                     auto* j = static_cast<PrintJob*>(data);
                     j->failed = true;
                     j->error = error && error->message ? error->message : "";
                   }),
                   job);
  g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* operation, gpointer data) {
                     std::unique_ptr<PrintJob> j(static_cast<PrintJob*>(data));
                     g_signal_handlers_disconnect_by_data(operation, data);
                     if (j->done) j->done(!j->failed, j->error);
                     g_object_unref(operation);
                   }),
                   job);
  webkit_print_operation_print(op);
}

void* WebWindow::native_window() const { return impl_->window; }

}  // namespace quorel::platform
