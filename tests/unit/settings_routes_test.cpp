// Settings, language, link and appearance routes over real HTTP: the viewer
// routes through the real binary, the welcome router's forms served in process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/http_server.h"
#include "server/listener.h"
#include "server/routers.h"
#include "support/event_stream.h"
#include "support/headless_viewer.h"
#include "support/test_support.h"
#include "support/welcome_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {


using Viewer = HeadlessViewer;

json body_of(const httplib::Result& r) { return json::parse(r->body); }

#define ASSERT_VIEWER(v) ASSERT_NE((v).port(), 0) << (v).err()

TEST(UiSettingsRoute, PatchSetsPresentFieldsOnly) {
  Viewer v;
  ASSERT_VIEWER(v);
  auto r = v.post("/_ui/settings", json{{"toc_width", 300}, {"zoom_fs", 1.25}, {"color_scheme", "mint"},
                                         {"toc_gap", -12}, {"code_wrap", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  struct Case {
    std::string name;
    json body;
  };
  const std::vector<Case> no_change = {
      {"null leaves the value", json{{"toc_width", nullptr}, {"color_scheme", nullptr}}},
      {"unknown key only", json{{"not_a_setting", 5}}},
      {"list switches are not part of the patch",
       json{{"history_enabled", false}, {"favorites_enabled", false}, {"files_enabled", false}}},
      {"empty object", json::object()},
  };
  for (const auto& c : no_change) {
    SCOPED_TRACE(c.name);
    auto rr = v.post("/_ui/settings", c.body);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, 200);
    EXPECT_EQ(rr->body, R"({"ok":true})");
  }
  json ui = v.config().at("ui");
  EXPECT_EQ(ui.at("toc_width"), 300);
  EXPECT_EQ(ui.at("zoom_fs"), 1.25);
  EXPECT_EQ(ui.at("color_scheme"), "mint");
  EXPECT_EQ(ui.at("toc_gap"), -12);
  EXPECT_EQ(ui.at("code_wrap"), true);
  EXPECT_TRUE(ui.at("history_enabled").is_null());
  EXPECT_TRUE(ui.at("favorites_enabled").is_null());
  EXPECT_FALSE(ui.contains("files_enabled"));
  EXPECT_TRUE(ui.at("corner_style").is_null());
}

TEST(UiSettingsRoute, RefusalsAndSaveFailure) {
  Viewer v;
  ASSERT_VIEWER(v);
  struct Case {
    std::string name;
    std::string body, type;
    bool token;
    int status;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"no token", "{}", "application/json", false, 403, "invalid token"},
      {"text/plain", "{}", "text/plain", true, 415, "Expected request with `Content-Type: application/json`"},
      {"not JSON", "{", "application/json", true, 400, "Failed to parse the request body as JSON: "},
      {"negative width", R"({"toc_width":-3})", "application/json", true, 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"text for a flag", R"({"code_wrap":"yes"})", "application/json", true, 422,
       "Failed to deserialize the JSON body into the target type: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = v.post("/_ui/settings", c.body, c.type, c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body.rfind(c.prefix, 0), 0u) << r->body;
  }
  EXPECT_TRUE(v.config().at("ui").at("code_wrap").is_null());

  v.break_config_save();
  auto r = v.post("/_ui/settings", json{{"toc_width", 10}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  json b = body_of(r);
  EXPECT_EQ(b.at("ok"), false);
  EXPECT_EQ(b.at("error").get<std::string>().rfind("保存配置失败: ", 0), 0u) << r->body;
  EXPECT_GT(b.at("error").get<std::string>().size(), std::string("保存配置失败: ").size());
}

TEST(UiSettingsRoute, ChangesArrivingTogetherAllStay) {
  Viewer v;
  ASSERT_VIEWER(v);
  const std::vector<std::pair<std::string, json>> bodies = {
      {"/_ui/settings", {{"toc_width", 310}}},       {"/_ui/settings", {{"zoom_fs", 1.5}}},
      {"/_ui/settings", {{"zoom_mw", 0.8}}},         {"/_ui/settings", {{"toc_tab", "files"}}},
      {"/_ui/settings", {{"toc_visible", false}}},   {"/_ui/settings", {{"toc_gap", 4}}},
      {"/_ui/settings", {{"color_scheme", "neon"}}}, {"/_ui/settings", {{"code_lineno", true}}},
      {"/_ui/settings", {{"corner_style", "sharp"}}}, {"/_linebreak", {{"hard_soft_breaks", true}}},
      {"/_font_config", {{"md_font", "Serif"}}},     {"/_settings/action", {{"action", "set_files"}, {"enabled", false}}},
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (const auto& [path, body] : bodies)
      threads.emplace_back([&v, path = path, body = body] { EXPECT_EQ(v.post(path, body)->status, 200); });
    for (auto& t : threads) t.join();
  }
  json cfg = v.config();
  json ui = cfg.at("ui");
  EXPECT_EQ(ui.at("toc_width"), 310);
  EXPECT_EQ(ui.at("zoom_fs"), 1.5);
  EXPECT_EQ(ui.at("zoom_mw"), 0.8);
  EXPECT_EQ(ui.at("toc_tab"), "files");
  EXPECT_EQ(ui.at("toc_visible"), false);
  EXPECT_EQ(ui.at("toc_gap"), 4);
  EXPECT_EQ(ui.at("color_scheme"), "neon");
  EXPECT_EQ(ui.at("code_lineno"), true);
  EXPECT_EQ(ui.at("corner_style"), "sharp");
  EXPECT_EQ(ui.at("files_enabled"), false);
  EXPECT_EQ(cfg.at("hard_soft_breaks"), true);
  EXPECT_EQ(cfg.at("md_font"), "Serif");
}

TEST(SettingsRoutes, ActionsAndStatus) {
  Viewer v;
  ASSERT_VIEWER(v);
  auto status = [&] {
    auto r = v.get("/_settings/status");
    return r && r->status == 200 ? body_of(r) : json();
  };
  EXPECT_EQ(status(), json::parse(R"({"ctx_installed":false,"custom_app_icon":false,"favorites_enabled":true,
    "files_enabled":true,"history_enabled":true,"is_default":false,"language":null})"));

  const std::string saved = "Saved. Applies to newly opened windows.";
  struct Case {
    json action;
    std::string message;
    std::string key;  // status key to check
    bool value;
  };
  const std::vector<Case> cases = {
      {{{"action", "set_files"}, {"enabled", false}}, saved, "files_enabled", false},
      {{{"action", "set_history"}, {"enabled", false}}, saved, "history_enabled", false},
      {{{"action", "set_favorites"}, {"enabled", false}}, saved, "favorites_enabled", false},
      {{{"action", "set_history"}, {"enabled", true}}, saved, "history_enabled", true},
      {{{"action", "install_ctx"}}, "Context menu added", "ctx_installed", true},
      {{{"action", "uninstall_ctx"}}, "Context menu removed", "ctx_installed", false},
      {{{"action", "set_default"}, {"enabled", "ignored"}}, "Set as default .md handler", "is_default", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.dump());
    auto r = v.post("/_settings/action", c.action);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_of(r), (json{{"guide", false}, {"message", c.message}, {"ok", true}}));
    EXPECT_EQ(status().at(c.key), c.value);
  }
  EXPECT_EQ(v.config().at("ui").at("files_enabled"), false);

  auto r = v.post("/_unbind", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // With no other Markdown application installed, the desktop still picks
  // this one, and the reply says so.
  EXPECT_EQ(body_of(r), (json{{"message", "quorel is no longer set as the default, but no other installed application "
                                          "opens .md files, so a double-click still opens quorel"},
                              {"ok", true}}));
  EXPECT_EQ(status().at("is_default"), true);

  // Refused by the request decoding.
  for (std::string body : {R"({"action":"set_history"})", R"({"action":"set_files","enabled":"no"})",
                           R"({"action":"reboot"})", R"({"enabled":true})"}) {
    SCOPED_TRACE(body);
    auto rr = v.post("/_settings/action", body);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, 422);
    EXPECT_EQ(rr->body.rfind("Failed to deserialize the JSON body into the target type: ", 0), 0u) << rr->body;
  }

  // A toggle whose save fails answers 200 with the translated failure.
  v.break_config_save();
  r = v.post("/_settings/action", json{{"action", "set_files"}, {"enabled", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json b = body_of(r);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(b.at("ok"), false);
  EXPECT_EQ(b.at("message").get<std::string>().rfind("Failed: ", 0), 0u) << r->body;
  EXPECT_EQ(status().at("files_enabled"), false);
}

TEST(LanguageRoute, SwitchesStoresAndAnnounces) {
  Viewer v;
  ASSERT_VIEWER(v);
  EventStream events(v.port());
  ASSERT_TRUE(events.connected());
  struct Case {
    std::string name;
    std::string body;
    std::string reply;
    std::optional<std::string> event;
    json stored_language;  // config.json's `language` afterwards
  };
  const std::vector<Case> cases = {
      {"other case", R"({"lang":"EN"})", R"({"error":"unsupported lang","ok":false})", std::nullopt, nullptr},
      {"zh alone", R"({"lang":"zh"})", R"({"error":"unsupported lang","ok":false})", std::nullopt, nullptr},
      {"not JSON", "lang=en", R"({"error":"invalid json","ok":false})", std::nullopt, nullptr},
      {"number", R"({"lang":5})", R"({"error":"missing lang","ok":false})", std::nullopt, nullptr},
      {"array", R"(["en"])", R"({"error":"missing lang","ok":false})", std::nullopt, nullptr},
      {"chinese", R"({"lang":"zh-CN","other":1})", R"({"follow_system":false,"lang":"zh-CN","ok":true})",
       "lang-changed:zh-CN", "zh-CN"},
      {"english", R"({"lang":"en"})", R"({"follow_system":false,"lang":"en","ok":true})", "lang-changed:en", "en"},
      {"follow the (English) system", R"({"lang":""})", R"({"follow_system":true,"lang":"en","ok":true})",
       "lang-changed:en", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = v.post("/api/lang", c.body, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.reply);
    std::vector<std::string> want;
    if (c.event) want.push_back(*c.event);
    EXPECT_EQ(events.collect(c.event ? 10s : 300ms, c.event ? 800ms : 300ms), want);
    EXPECT_EQ(v.config().at("language"), c.stored_language);
  }

  // The switch reaches the program's own texts, and holds when it cannot be stored.
  v.break_config_save();
  auto r = v.post("/api/lang", R"({"lang":"zh-CN"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"follow_system":false,"lang":"zh-CN","ok":true})");
  r = v.post("/_unbind", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"message":"已解除绑定","ok":true})");
  EXPECT_TRUE(v.config().at("language").is_null());

  r = v.post("/api/lang", R"({"lang":"en"})", "application/json", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST(OpenUrlRoute, OnlyWebAddressesLeave) {
  Viewer v;
  ASSERT_VIEWER(v);
  struct Case {
    std::string url;
    int status;
  };
  const std::vector<Case> cases = {
      {"  https://example.org/help?a=1 \n", 200},
      {"http://127.0.0.1:9/x", 200},
      {"HTTPS://example.org/", 400},
      {"Http://example.org/", 400},
      {"file:///etc/passwd", 400},
      {"javascript:alert(1)", 400},
      {"https:/example.org", 400},
      {"   ", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = v.post("/_open_url", json{{"url", c.url}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.status == 200 ? R"({"ok":true})" : R"({"ok":false})");
  }
  EXPECT_EQ(v.opened(), "https://example.org/help?a=1\nhttp://127.0.0.1:9/x\n");
  auto r = v.post("/_open_url", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
}

TEST(CustomCssRoutes, ReadOpenAndSave) {
  Viewer v;
  ASSERT_VIEWER(v);
  auto r = v.get("/_custom_css?t=123");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(r->body, "");

  // A missing file is created from the template of the current language, then opened.
  r = v.post("/_custom_css", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r), (json{{"ok", true}, {"path", v.custom_css().string()}}));
  std::string tmpl = read_file(v.custom_css());
  EXPECT_EQ(tmpl, read_file(fs::path(QUOREL_SOURCE_DIR) / "ui/preview/custom-css-template.en.css"));
  EXPECT_EQ(tmpl.rfind("/* quorel custom color-scheme CSS", 0), 0u);
  EXPECT_EQ(v.opened(), v.custom_css().string() + "\n");
  EXPECT_EQ(v.get("/_custom_css")->body, tmpl);

  // An existing file is never overwritten, only opened again.
  EventStream events(v.port());
  ASSERT_TRUE(events.connected());
  write_file(v.custom_css(), "body { color: red; }");
  EXPECT_EQ(events.collect(10s, 800ms), std::vector<std::string>{"custom-css"});
  r = v.post("/_custom_css", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(read_file(v.custom_css()), "body { color: red; }");
  EXPECT_EQ(v.opened(), v.custom_css().string() + "\n" + v.custom_css().string() + "\n");

  // Saves: the limit is 262144 bytes; a body without a text `css` empties the file.
  std::string at_limit = "a{}" + std::string(262144 - 3, ' ');
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string reply;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"small", json{{"css", "p{margin:0}"}}.dump(), 200, R"({"ok":true})", "p{margin:0}"},
      {"at the limit", json{{"css", at_limit}}.dump(), 200, R"({"ok":true})", at_limit},
      {"one byte over", json{{"css", at_limit + " "}}.dump(), 413, R"({"error":"css too large","ok":false})",
       at_limit},
      {"no css member", R"({"other":"x"})", 200, R"({"ok":true})", ""},
      {"restore", json{{"css", "h1{}"}}.dump(), 200, R"({"ok":true})", "h1{}"},
      {"css not a text", R"({"css":42})", 200, R"({"ok":true})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rr = v.post("/_custom_css/save", c.body);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, c.status);
    EXPECT_EQ(rr->body, c.reply);
    EXPECT_EQ(read_file(v.custom_css()), c.file);
  }
  // The watcher announces saves. The saves above changed the file, so their
  // announcement comes first (however late); a fresh one follows the next save.
  events.collect(10s, 800ms);
  ASSERT_EQ(v.post("/_custom_css/save", json{{"css", "em{}"}})->status, 200);
  EXPECT_EQ(events.collect(10s, 800ms), std::vector<std::string>{"custom-css"});
  EXPECT_EQ(v.get("/_custom_css")->body, "em{}");

  r = v.post("/_custom_css/save", R"({"css":"x"})", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 415);
  r = v.post("/_custom_css/save", R"({"css":)");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(read_file(v.custom_css()), "em{}");

  // A write failure gives the system's text.
  fs::remove(v.custom_css());
  fs::create_directories(v.custom_css() / "sub");
  r = v.post("/_custom_css/save", json{{"css", "x"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, R"({"error":"Is a directory","ok":false})");
  r = v.get("/_custom_css");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  r = v.get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(CustomCssRoutes, ChineseTemplateFollowsTheLanguage) {
  Viewer v;
  ASSERT_VIEWER(v);
  ASSERT_EQ(v.post("/api/lang", R"({"lang":"zh-CN"})")->status, 200);
  auto r = v.post("/_custom_css", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::string tmpl = read_file(v.custom_css());
  EXPECT_EQ(tmpl, read_file(fs::path(QUOREL_SOURCE_DIR) / "ui/preview/custom-css-template.zh-CN.css"));
  EXPECT_EQ(tmpl.rfind("/* quorel 自定义配色 CSS", 0), 0u);
}

TEST(LinebreakRoute, SavesRerendersAndAnnounces) {
  Viewer v("first\nsecond\n");
  ASSERT_VIEWER(v);
  EventStream events(v.port());
  ASSERT_TRUE(events.connected());
  auto preview = [&] { return body_of(v.get("/_preview/html")).at("html").get<std::string>(); };
  EXPECT_EQ(v.get("/_linebreak")->body, R"({"hard_soft_breaks":false})");
  EXPECT_EQ(preview().find("<br"), std::string::npos);

  auto r = v.post("/_linebreak", json{{"hard_soft_breaks", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(events.collect(10s, 800ms), std::vector<std::string>{"re-render"});
  EXPECT_EQ(v.get("/_linebreak")->body, R"({"hard_soft_breaks":true})");
  EXPECT_EQ(v.config().at("hard_soft_breaks"), true);
  EXPECT_NE(preview().find("<br"), std::string::npos) << preview();

  for (std::string body : {R"({})", R"({"hard_soft_breaks":"yes"})", R"({"hard_soft_breaks":null})"}) {
    SCOPED_TRACE(body);
    auto rr = v.post("/_linebreak", body);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, 422);
  }

  // A deleted document: the flag is saved, the page stays as it was, no event.
  std::string before = preview();
  fs::remove(v.doc());
  events.collect(10s, 800ms);  // the watcher's own refresh
  before = preview();
  r = v.post("/_linebreak", json{{"hard_soft_breaks", false}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(events.collect(800ms, 800ms), std::vector<std::string>{});
  EXPECT_EQ(v.config().at("hard_soft_breaks"), false);
  EXPECT_EQ(preview(), before);

  v.break_config_save();
  r = v.post("/_linebreak", json{{"hard_soft_breaks", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  json b = body_of(r);
  EXPECT_EQ(b.at("ok"), false);
  EXPECT_EQ(b.at("error").get<std::string>().rfind("Failed to save config: ", 0), 0u) << r->body;
  EXPECT_EQ(v.get("/_linebreak")->body, R"({"hard_soft_breaks":false})");
}

TEST(FontRoutes, ListAndConfig) {
  Viewer v;
  ASSERT_VIEWER(v);
  auto r = v.get("/_fonts");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json fonts = body_of(r);
  ASSERT_EQ(fonts.size(), 1u);
  ASSERT_TRUE(fonts.at("fonts").is_array());
  std::set<std::string> seen;
  for (const auto& f : fonts.at("fonts")) {
    ASSERT_TRUE(f.is_string());
    EXPECT_FALSE(f.get<std::string>().empty());
    EXPECT_TRUE(seen.insert(f.get<std::string>()).second) << f;
  }
  EXPECT_EQ(body_of(v.get("/_fonts")), fonts);

  EXPECT_EQ(v.get("/_font_config")->body, R"({"md_code_font":"","md_font":""})");
  struct Step {
    json body;
    std::string config;
  };
  const std::vector<Step> steps = {
      {{{"md_font", " Noto Serif "}, {"md_code_font", "Fira Code"}}, R"({"md_code_font":"Fira Code","md_font":" Noto Serif "})"},
      {{{"md_font", "DejaVu Sans"}}, R"({"md_code_font":"Fira Code","md_font":"DejaVu Sans"})"},
      {{{"md_code_font", nullptr}, {"unknown", 1}}, R"({"md_code_font":"Fira Code","md_font":"DejaVu Sans"})"},
      {{{"md_font", ""}}, R"({"md_code_font":"Fira Code","md_font":""})"},
      {{{"md_code_font", ""}}, R"({"md_code_font":"","md_font":""})"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.body.dump());
    auto rr = v.post("/_font_config", s.body);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, 200);
    EXPECT_EQ(rr->body, R"({"ok":true})");
    EXPECT_EQ(v.get("/_font_config")->body, s.config);
  }
  EXPECT_FALSE(v.config().contains("md_code_font"));
  EXPECT_EQ(v.config().at("md_font"), "");

  r = v.post("/_font_config", R"({"md_font":3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  v.break_config_save();
  r = v.post("/_font_config", json{{"md_font", "X"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_of(r).at("error").get<std::string>().rfind("Failed to save config: ", 0), 0u) << r->body;
}

TEST(WelcomeSettingsRoutes, SameRepliesWithoutTheViewerOnlyRoutes) {
  TempDir root;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (auto& [k, val] : isolated_env(root.path())) env.push_back(std::make_unique<ScopedEnv>(k, val));
  env.push_back(std::make_unique<ScopedEnv>("QUOREL_SHELL_OPEN_LOG", (root / "opened.log").string()));
  WelcomeServer w;
  ASSERT_NE(w.port(), 0);

  auto r = w.post("/api/lang", R"({"lang":"en"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"follow_system":false,"lang":"en","ok":true})");
  r = w.post("/api/lang", R"({"lang":"EN"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"error":"unsupported lang","ok":false})");
  r = w.post("/_settings/action", R"({"action":"set_favorites","enabled":false})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"guide":false,"message":"Saved. Applies to newly opened windows.","ok":true})");
  r = w.get("/_settings/status");
  ASSERT_TRUE(r);
  json status = body_of(r);
  EXPECT_EQ(status.at("favorites_enabled"), false);
  EXPECT_EQ(status.at("language"), "en");
  r = w.post("/_open_url", R"({"url":"https://example.org/"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(read_file(root / "opened.log"), "https://example.org/\n");

  for (std::string path : {"/_ui/settings", "/_unbind", "/_custom_css", "/_linebreak", "/_font_config"}) {
    SCOPED_TRACE(path);
    auto rr = w.post(path, "{}");
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, 404);
  }
  r = w.get("/_fonts");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

}  // namespace
}  // namespace quorel::test
