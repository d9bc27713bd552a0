// The welcome window's start-up and page through the real binary: without a
// display (banner, association at start, the page and its actions, ports,
// settings mode, the stop signal) and in its window on a private X server
// (opening a document through the dialog, page messages).
#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;

Env env_for(const fs::path& root, const Env& extra = {}) {
  Env env = isolated_env(root);
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["LANG"] = "C";
  env["LC_ALL"] = "C";
  env["LANGUAGE"] = std::nullopt;
  env["QUOREL_SHELL_OPEN_LOG"] = (root / "opened.log").string();
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

struct PageAddress {
  int port = 0;
  bool bound = false;
  bool settings = false;
  std::string key;
};

// "http://127.0.0.1:PORT/?bound=B[&settings=1]&key=KEY" and a line end, from the banner.
std::optional<PageAddress> find_page_address(const std::string& out) {
  const std::string head = "http://127.0.0.1:";
  std::size_t at = out.find(head);
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = out.find('\n', at);
  if (end == std::string::npos) return std::nullopt;
  std::string rest = out.substr(at + head.size(), end - at - head.size());
  std::size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos) return std::nullopt;
  PageAddress a;
  a.port = std::stoi(rest.substr(0, digits));
  std::string query = rest.substr(digits);
  std::size_t key_at = query.find("&key=");
  if (key_at == std::string::npos || query.size() - key_at - 5 != 64) return std::nullopt;
  a.key = query.substr(key_at + 5);
  query.resize(key_at);
  if (query == "/?bound=1" || query == "/?bound=1&settings=1") a.bound = true;
  else if (query != "/?bound=0" && query != "/?bound=0&settings=1") return std::nullopt;
  a.settings = query.ends_with("&settings=1");
  return a;
}

// The 64 hexadecimal characters of the page's token script.
std::string find_token(const std::string& page) {
  const std::string head = "window.__MD_TOKEN='";
  std::size_t at = page.find(head);
  if (at == std::string::npos) return {};
  std::string token = page.substr(at + head.size(), 64);
  bool hex = token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
  return hex && page.compare(at + head.size() + 64, 2, "';") == 0 ? token : std::string();
}

// One welcome process; the address comes from its banner, the token from its page.
struct Welcome {
  std::unique_ptr<BackgroundProcess> proc;
  int port = 0;
  bool bound = false;
  bool settings = false;
  std::string token;
  std::string key;

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(scaled(std::chrono::seconds(30)));
    c.set_default_headers({page_key_header(port, key)});
    return c;
  }
  httplib::Result get(const std::string& path) const { return client().Get(path); }
  std::string page() const {
    auto r = get("/");
    return r && r->status == 200 ? r->body : "";
  }
  httplib::Result action(const std::string& query, bool with_token = true) const {
    httplib::Headers h;
    if (with_token) h.emplace("x-quorel-token", token);
    return client().Post("/_welcome/action" + query, h, "", "text/plain");
  }
  httplib::Result post_json(const std::string& path, const json& body) const {
    return client().Post(path, {{"x-quorel-token", token}}, body.dump(), "application/json");
  }
};

Welcome start_welcome(const fs::path& root, const std::vector<std::string>& args = {}, const Env& extra = {}) {
  RunOptions opts;
  opts.env = env_for(root, extra);
  Welcome w;
  w.proc = start_quorel(args, opts);
  if (!w.proc->wait_for_output("/?bound=", 20s)) return w;
  // The banner is written at once; its URL line may still be arriving.
  std::optional<PageAddress> address;
  for (auto until = std::chrono::steady_clock::now() + scaled(5s);; std::this_thread::sleep_for(20ms)) {
    address = find_page_address(w.proc->out());
    if (address) break;
    if (std::chrono::steady_clock::now() > until) return w;
  }
  w.port = address->port;
  w.bound = address->bound;
  w.settings = address->settings;
  w.key = address->key;
  w.token = find_token(w.page());
  return w;
}

json body_of(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(WelcomeStartup, TakesTheAssociationAndServesThePageHeadless) {
  TempDir root;
  auto w = start_welcome(root.path());
  ASSERT_NE(w.port, 0) << w.proc->out() << w.proc->err();
  EXPECT_GE(w.port, 3456);
  EXPECT_TRUE(w.bound);
  EXPECT_FALSE(w.settings);
  std::string out = w.proc->out();
  // set_md_default_handler's own line comes first, then the start-up's.
  std::size_t own = out.find("Set as default .md handler\n");
  std::size_t ours = out.find("File association updated\n");
  ASSERT_NE(own, std::string::npos) << out;
  ASSERT_NE(ours, std::string::npos) << out;
  EXPECT_LT(own, ours);
  EXPECT_NE(out.find("\nquorel preview is running\nURL: http://127.0.0.1:" + std::to_string(w.port) +
                     "/?bound=1&key=" + w.key + "\n\nClose the window to exit\n\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(root / "local" / "quorel" / "live")) << "no live-session file for the welcome window";

  // Without the banner's key the page (which carries the token) is refused.
  httplib::Client bare("127.0.0.1", w.port);
  EXPECT_EQ(bare.Get("/?bound=1")->status, 403);
  EXPECT_EQ(bare.Get("/?bound=1&key=" + std::string(64, '0'))->status, 403);
  auto keyed = bare.Get("/?bound=1&key=" + w.key);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->status, 200);
  EXPECT_EQ(keyed->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(keyed->get_header_value("X-Frame-Options"), "DENY");

  auto r = w.get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  std::string csp = r->get_header_value("Content-Security-Policy");
  EXPECT_EQ(csp.rfind("script-src 'self' 'sha256-", 0), 0u) << csp;
  EXPECT_EQ(count_of(csp, "'sha256-"), 2u) << csp;
  const std::string& page = r->body;
  ASSERT_EQ(w.token.size(), 64u) << page.substr(0, 2000);

  EXPECT_NE(page.find("<html class=\"light\" lang=\"en\">"), std::string::npos);
  // Token script, translation globals and runtime, in that order, before the head's end.
  std::size_t tok = page.find("<script>window.__MD_TOKEN='");
  std::size_t globals = page.find("<script>window.__i18n={");
  std::size_t runtime = page.find("<script src=\"/_i18n.js\"></script>");
  std::size_t head_end = page.find("</head>");
  ASSERT_NE(tok, std::string::npos);
  EXPECT_LT(tok, globals);
  EXPECT_LT(globals, runtime);
  EXPECT_LT(runtime, head_end);
  EXPECT_NE(page.find(";window.__lang=\"en\";window.__mdIsMac=false;window.__mdIsIntl=false;</script>"),
            std::string::npos);
  EXPECT_NE(page.find("<script src=\"welcome.js\"></script>"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"app.css\">"), std::string::npos);

  for (const char* placeholder : {"{{ASSOC_BADGE}}", "{{STATUS_PILL}}", "{{ACTION_BUTTON}}", "<!-- APP_VERSION -->",
                                  "<!-- DEVICE_ID -->", "lang=\"zh-CN\">"}) {
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(page.find("bg-success-container text-success ring-1 ring-success/20"), std::string::npos);
  EXPECT_NE(page.find("<span>Default</span>"), std::string::npos);
  EXPECT_NE(page.find("class=\"mt-2 text-xs leading-relaxed text-on-surface-variant\">Double-click any .md file to "
                      "open it in quorel</p>"),
            std::string::npos);
  EXPECT_NE(page.find("data-welcome-action=\"unbind\""), std::string::npos);
  EXPECT_NE(page.find("<span>Unbind</span>"), std::string::npos);
  EXPECT_NE(page.find("class=\"text-xs text-outline-variant opacity-60 font-body\">quorel v1.0.153</p>"),
            std::string::npos);

  // The device line carries the hardware id the settings now hold.
  json cfg = json::parse(read_file(root / "roaming" / "quorel" / "config.json"));
  std::string hw = cfg.at("hw_device_id");
  ASSERT_FALSE(hw.empty());
  EXPECT_NE(page.find("id=\"welcome-device-line\" title=\"Click to copy the device ID\""), std::string::npos);
  EXPECT_NE(page.find("data-device-id=\"" + hw + "\">Device ID: " + hw + "</p>"), std::string::npos);

  // Assets and the unmatched path of the welcome router.
  struct Asset {
    const char* path;
    const char* type;
    const char* holds;
  } assets[] = {
      {"/welcome.js", "application/javascript; charset=utf-8", "/* welcome.js"},
      {"/app.css", "text/css; charset=utf-8", ".ring-success\\/20"},
      {"/_static/style.css", "text/css; charset=utf-8", ""},
      {"/_i18n.js", "application/javascript; charset=utf-8", "__applyI18n"},
      {"/_static/logo.png", "image/png", "PNG"},
  };
  for (const auto& a : assets) {
    SCOPED_TRACE(a.path);
    auto ar = w.get(a.path);
    ASSERT_TRUE(ar);
    EXPECT_EQ(ar->status, 200);
    EXPECT_EQ(ar->get_header_value("Content-Type"), a.type);
    EXPECT_NE(ar->body.find(a.holds), std::string::npos);
  }
  auto missing = w.get("/_preview/html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "");
}

// Another Markdown application, the user's chosen default before quorel's start.
void choose_other_markdown_app(const fs::path& root) {
  write_file(root / "home/.local/share/applications/other.desktop",
             "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\nMimeType=text/markdown;\n");
  write_file(root / "home/.config/mimeapps.list", "[Default Applications]\ntext/markdown=other.desktop;\n");
}

TEST(WelcomePage, AssociationActionsAndTheirRefusals) {
  TempDir root;
  choose_other_markdown_app(root.path());
  auto w = start_welcome(root.path());
  ASSERT_FALSE(w.token.empty()) << w.proc->out() << w.proc->err();

  auto r = w.action("?action=unbind");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"guide":false,"message":"Unbound","ok":true})");
  std::string page = w.page();
  EXPECT_NE(page.find("data-welcome-action=\"set_default\""), std::string::npos);
  EXPECT_NE(page.find("<span>Set as Default for .md</span>"), std::string::npos);
  EXPECT_NE(page.find("<span>Not default</span>"), std::string::npos);
  EXPECT_NE(page.find(">Make quorel the default to open .md files with a double-click</p>"), std::string::npos);
  EXPECT_EQ(body_of(w.get("/_settings/status")).at("is_default"), false);

  r = w.action("?action=set_default");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"guide":false,"message":"quorel is now the default app for .md files","ok":true})");
  EXPECT_NE(w.page().find("data-welcome-action=\"unbind\""), std::string::npos);
  EXPECT_EQ(body_of(w.get("/_settings/status")).at("is_default"), true);

  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"?action=foo", 200, R"({"error":"Unknown action: foo","ok":false})"},
      {"", 200, R"({"error":"Unknown action: ","ok":false})"},
      {"?action=", 200, R"({"error":"Unknown action: ","ok":false})"},
      {"?action=set%5Fdefault%20", 200, R"({"error":"Unknown action: set_default ","ok":false})"},
      {"?action=a&action=b", 400, "Failed to deserialize query string: duplicate field `action`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto cr = w.action(c.query);
    ASSERT_TRUE(cr);
    EXPECT_EQ(cr->status, c.status);
    EXPECT_EQ(cr->body, c.body);
  }
  auto refused = w.action("?action=unbind", false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "invalid token");
  EXPECT_EQ(body_of(w.get("/_settings/status")).at("is_default"), true) << "a refused request changes nothing";

  // The log lines reach the pipe after the replies: wait for them.
  EXPECT_TRUE(w.proc->wait_for_err("[welcome_action] 收到操作请求: unbind\n[welcome_action] 操作成功: Unbound\n",
                                   scaled(10s)))
      << w.proc->err();
  EXPECT_TRUE(w.proc->wait_for_err("[welcome_action] 收到操作请求: foo\n[welcome_action] 操作失败: Unknown action: foo\n",
                                   scaled(10s)))
      << w.proc->err();
}

TEST(WelcomePage, SettingsRoutesLanguageAndLinks) {
  TempDir root;
  write_file(root / "roaming" / "quorel" / "config.json", R"({"language":"zh-CN"})");
  auto w = start_welcome(root.path());
  ASSERT_FALSE(w.token.empty()) << w.proc->out() << w.proc->err();
  std::string page = w.page();
  EXPECT_NE(page.find("<html class=\"light\" lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(page.find(";window.__lang=\"zh-CN\";"), std::string::npos);
  EXPECT_EQ(page.find("<span>Unbind</span>"), std::string::npos) << "the fragments follow the language";

  auto r = w.post_json("/api/lang", {{"lang", "en"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"follow_system":false,"lang":"en","ok":true})");
  page = w.page();
  EXPECT_NE(page.find("<html class=\"light\" lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<span>Unbind</span>"), std::string::npos);

  r = w.post_json("/_settings/action", {{"action", "install_ctx"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(body_of(r).at("ok"), true) << r->body;
  json status = body_of(w.get("/_settings/status"));
  EXPECT_EQ(status.at("ctx_installed"), true);
  EXPECT_EQ(status.at("language"), "en");

  // Links leave through the desktop's browser (recorded here), web addresses only.
  r = w.post_json("/_open_url", {{"url", "https://example.org/help"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  r = w.post_json("/_open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(read_file(root / "opened.log"), "https://example.org/help\n");
}

TEST(WelcomePage, DeviceIdIsEscapedInThePage) {
  TempDir root;
  write_file(root / "roaming" / "quorel" / "config.json",
             R"({"language":"en","device_id":"d-1","hw_device_id":"x\"><script>alert(1)</script>&"})");
  auto w = start_welcome(root.path());
  ASSERT_NE(w.port, 0) << w.proc->out() << w.proc->err();
  std::string page = w.page();
  EXPECT_EQ(page.find("<script>alert(1)"), std::string::npos);
  const std::string escaped = "x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;";
  EXPECT_NE(page.find("data-device-id=\"" + escaped + "\">Device ID: " + escaped + "</p>"), std::string::npos);
}

TEST(WelcomeStartup, SettingsModeAddsItsQuery) {
  TempDir root;
  auto w = start_welcome(root.path(), {"--settings"});
  ASSERT_NE(w.port, 0) << w.proc->out() << w.proc->err();
  EXPECT_TRUE(w.settings);
  EXPECT_TRUE(w.bound);
}

TEST(WelcomeStartup, FailedAssociationIsReportedAndTheUrlSaysSo) {
  TempDir root;
  write_file(root / "not-a-folder", "x");
  auto w = start_welcome(root.path(), {}, {{"XDG_DATA_HOME", (root / "not-a-folder" / "share").string()}});
  ASSERT_NE(w.port, 0) << w.proc->out() << w.proc->err();
  EXPECT_FALSE(w.bound);
  EXPECT_NE(w.proc->err().find("Could not set the default .md handler: "), std::string::npos) << w.proc->err();
  EXPECT_EQ(w.proc->out().find("File association updated"), std::string::npos);
  // The page still answers and shows what it reads itself.
  EXPECT_NE(w.page().find("data-welcome-action=\"set_default\""), std::string::npos);
}

TEST(WelcomeStartup, ReclaimsTheAssociationAtEveryStart) {
  TempDir root;
  choose_other_markdown_app(root.path());
  {
    auto w = start_welcome(root.path());
    ASSERT_FALSE(w.token.empty()) << w.proc->out() << w.proc->err();
    ASSERT_TRUE(w.action("?action=unbind"));
    EXPECT_EQ(body_of(w.get("/_settings/status")).at("is_default"), false);
    w.proc->send_signal(SIGTERM);
    EXPECT_EQ(w.proc->wait_exit(10s), 0);
  }
  auto w = start_welcome(root.path());
  ASSERT_NE(w.port, 0) << w.proc->out() << w.proc->err();
  EXPECT_TRUE(w.bound);
  EXPECT_NE(w.proc->out().find("File association updated\n"), std::string::npos);
  EXPECT_EQ(body_of(w.get("/_settings/status")).at("is_default"), true);
}

TEST(WelcomeStartup, PortIgnoresPortVariableAndTwoWindowsGetTheirOwn) {
  TempDir root_a, root_b;
  std::string port_var = std::to_string(pick_free_port());
  auto a = start_welcome(root_a.path(), {}, {{"PORT", port_var}});
  auto b = start_welcome(root_b.path(), {"--settings"}, {{"PORT", port_var}});
  ASSERT_NE(a.port, 0) << a.proc->out() << a.proc->err();
  ASSERT_NE(b.port, 0) << b.proc->out() << b.proc->err();
  EXPECT_NE(a.port, b.port);
  EXPECT_GE(a.port, 3456);
  EXPECT_GE(b.port, 3456);
  EXPECT_NE(std::to_string(a.port), port_var);
  EXPECT_NE(std::to_string(b.port), port_var);
  // Each server knows only its own token.
  ASSERT_NE(a.token, b.token);
  httplib::Headers h{{"x-quorel-token", a.token}};
  auto r = b.client().Post("/_welcome/action?action=unbind", h, "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST(WelcomeStartup, StopSignalsEndItWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir root;
    auto w = start_welcome(root.path());
    ASSERT_NE(w.port, 0) << w.proc->out() << w.proc->err();
    w.proc->send_signal(sig);
    EXPECT_EQ(w.proc->wait_exit(10s), 0);
    // The port may already serve another test's welcome window: only ours must be gone.
    httplib::Client c("127.0.0.1", w.port);
    c.set_connection_timeout(1, 0);
    auto after = c.Get("/");
    EXPECT_TRUE(!after || after->body.find(w.token) == std::string::npos) << "the server ends with the process";
  }
}

// A private X server for the window tests; none when Xvfb is missing or fails.
struct PrivateDisplay {
  std::unique_ptr<BackgroundProcess> proc;
  std::string display;

  PrivateDisplay() {
    if (run_program("sh", {"-c", "command -v Xvfb"}).exit_code != 0) return;
    // -displayfd 1 writes the display number it found to standard output.
    proc = std::make_unique<BackgroundProcess>("Xvfb", std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp",
                                                                                "-screen", "0", "1280x800x24"});
    if (!proc->wait_for_output("\n", 15s)) return;
    std::string number = proc->out();
    number.erase(number.find_last_not_of("\r\n ") + 1);
    display = ":" + number;
  }
  ~PrivateDisplay() {
    if (proc) {
      proc->send_signal(SIGTERM);
      proc->wait_exit(5s);
    }
  }
};

struct LiveViewer {
  int pid = 0;
  std::string md_file;
};

// The viewer that a welcome window started, found by its live-session file.
std::optional<LiveViewer> wait_for_viewer(const fs::path& root, std::chrono::milliseconds timeout) {
  fs::path dir = root / "local" / "quorel" / "live";
  for (auto until = std::chrono::steady_clock::now() + scaled(timeout); std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      json j = json::parse(read_file(it->path()), nullptr, false);
      if (j.is_object() && j.contains("pid") && j.contains("md_file"))
        return LiveViewer{j["pid"].get<int>(), j["md_file"].get<std::string>()};
    }
  }
  return std::nullopt;
}

// The welcome window on the private display; `script` is run in its page
// (again and again, until the window ends) through the page-script hook.
struct WindowedWelcome {
  std::unique_ptr<BackgroundProcess> proc;
  fs::path script_file;

  WindowedWelcome(const fs::path& root, const std::string& display, const Env& extra) {
    Env env = env_for(root, extra);
    env["DISPLAY"] = display;
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "1";
    env["XDG_CACHE_HOME"] = (root / "home" / ".cache").string();
    script_file = root / "page-script.js";
    env["QUOREL_TEST_PAGE_SCRIPT"] = script_file.string();
    RunOptions opts;
    opts.env = env;
    proc = start_quorel({}, opts);
  }
  // Offers the script to the page until the process ends; its exit code, none on time-out.
  std::optional<int> run_until_exit(const std::string& script, std::chrono::milliseconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + scaled(timeout); std::chrono::steady_clock::now() < until;) {
      std::error_code ec;
      if (!fs::exists(script_file, ec)) write_file(script_file, script);
      if (auto code = proc->wait_exit(200ms)) return code;
    }
    return std::nullopt;
  }
};

// Clicks the element with the id once the page has it and its scripts have
// wired it (the button is parsed before the page's script runs).
std::string click_script(const std::string& id) {
  return "(function(){var b=document.getElementById('" + id +
         "');if(b&&document.readyState==='complete'&&!window.__clicked){window.__clicked=1;b.click();}})();";
}

TEST(WelcomeWindow, OpenFileHandsTheChosenDocumentToANewViewer) {
#ifdef __SANITIZE_ADDRESS__
  // Two real web views under the sanitizers outlast any fair limit; the
  // sanitizer pass leaves real windows to the window tests, as it does theirs.
  GTEST_SKIP() << "a real window hand-over is not run under the sanitizers";
#endif
  PrivateDisplay x;
  if (x.display.empty()) GTEST_SKIP() << "no private X server (Xvfb)";
  TempDir root;
  fs::path doc = root / "docs" / "chosen.md";
  write_file(doc, "# Chosen\n");
  write_file(root / "dialog-script.txt", doc.string() + "\n");
  WindowedWelcome w(root.path(), x.display,
                    {{"QUOREL_TEST_DIALOG_SCRIPT", (root / "dialog-script.txt").string()},
                     {"QUOREL_TEST_DIALOG_LOG", (root / "dialog-log.jsonl").string()}});

  auto code = w.run_until_exit(click_script("welcome-open-btn"), 60s);
  std::optional<LiveViewer> viewer = wait_for_viewer(root.path(), 30s);
  if (viewer) ::kill(viewer->pid, SIGTERM);
  ASSERT_EQ(code, 0) << w.proc->out() << w.proc->err();
  EXPECT_NE(w.proc->out().find("File association updated\n"), std::string::npos);
  // The viewer shares this output; the welcome window itself prints no banner.
  EXPECT_EQ(w.proc->out().find("/?bound="), std::string::npos) << w.proc->out();
  std::string dialogs = read_file(root / "dialog-log.jsonl");
  EXPECT_NE(dialogs.find("Open Markdown File"), std::string::npos) << dialogs;
  ASSERT_TRUE(viewer) << "no viewer started for the chosen document";
  EXPECT_EQ(viewer->md_file, fs::canonical(doc).string());
}

TEST(WelcomeWindow, PageNamedPathsAreRefusedAndUnknownMessagesClose) {
  PrivateDisplay x;
  if (x.display.empty()) GTEST_SKIP() << "no private X server (Xvfb)";
  TempDir root;
  fs::path doc = root / "docs" / "named.md";
  write_file(doc, "# Named\n");
  WindowedWelcome w(root.path(), x.display, {});
  // "open:" with a path from the page starts nothing; the next message ("exit") ends the window.
  std::string script = "(function(){if(!window.ipc||!document.getElementById('welcome-open-btn'))return;"
                       "if(!window.__sent){window.__sent=1;window.ipc.postMessage('open:" +
                       doc.string() + "');}else{window.ipc.postMessage('exit');}})();";
  auto code = w.run_until_exit(script, 60s);
  ASSERT_EQ(code, 0) << w.proc->out() << w.proc->err();
  EXPECT_NE(w.proc->err().find("[IPC] 欢迎窗口不接受页面给出的路径，已忽略: " + doc.string()), std::string::npos)
      << w.proc->err();
  std::optional<LiveViewer> viewer = wait_for_viewer(root.path(), 1s);
  if (viewer) ::kill(viewer->pid, SIGTERM);
  EXPECT_FALSE(viewer) << "a viewer was started for a path the page named";
}

}  // namespace
}  // namespace quorel::test
