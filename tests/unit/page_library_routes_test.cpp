// The page-library routes over real HTTP: the real viewer binary fetching from
// a local HTTPS server that stands in for the CDNs and the mirror, and the
// welcome router's share served in process.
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

#include "page_embed.h"
#include "text_util.h"
#include "server/http_server.h"
#include "server/listener.h"
#include "server/routers.h"
#include "support/headless_viewer.h"
#include "support/https_test_server.h"
#include "support/test_support.h"
#include "support/welcome_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

using EnvMap = std::map<std::string, std::optional<std::string>>;

// An https address where nothing listens.
std::string closed_base() { return "https://127.0.0.1:" + std::to_string(pick_free_port()); }

// The four download hosts as prefixes of one local HTTPS server, which the client trusts.
EnvMap source_env(const HttpsTestServer& server) {
  return {
      {"QUOREL_CDN1_BASE", server.base("/cdn1")},
      {"QUOREL_CDN2_BASE", server.base("/cdn2")},
      {"QUOREL_CDN3_BASE", server.base("/cdn3")},
      {"QUOREL_PAGE_LIBRARY_BASE", server.base("/mirror")},
      {"QUOREL_CA_FILE", server.ca_file().string()},
      {"https_proxy", std::nullopt},
      {"HTTPS_PROXY", std::nullopt},
      {"all_proxy", std::nullopt},
      {"ALL_PROXY", std::nullopt},
  };
}

// One headless viewer on a document inside an isolated per-user root.
class Viewer {
 public:
  explicit Viewer(const EnvMap& extra) {
    doc_ = root_ / "docs" / "doc.md";
    write_file(doc_, "# Doc\n");
    RunOptions opts;
    opts.env = headless_env(root_.path());
    for (const auto& [k, val] : extra) opts.env[k] = val;
    proc_ = start_quorel({doc_.string()}, opts);
    if (!proc_->wait_for_output("exit\n\n", 20s)) return;
    port_ = banner_port(proc_->out());
    if (port_ == 0) return;
    token_ = live_token(root_.path(), port_);
  }

  int port() const { return port_; }
  std::string err() const { return proc_->err(); }
  fs::path local() const { return root_ / "local" / "quorel"; }
  std::string debug_log() const {
    fs::path p = local() / "logs" / "quorel-debug.log";
    return fs::exists(p) ? read_file(p) : "";
  }
  // Waits until standard error holds `text`.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout = 20s) const {
    auto end = std::chrono::steady_clock::now() + scaled(timeout);
    while (std::chrono::steady_clock::now() < end) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  httplib::Result get(const std::string& path) const { return client().Get(path); }
  httplib::Result post(const std::string& path) const {
    return client().Post(path, {{"x-quorel-token", token_}}, "", "application/json");
  }

 private:
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    return c;
  }

  TempDir root_;
  fs::path doc_;
  std::unique_ptr<BackgroundProcess> proc_;
  int port_ = 0;
  std::string token_;
};

json body_of(const httplib::Result& r) { return json::parse(r->body); }
std::string error_of(const httplib::Result& r) { return body_of(r).at("error").get<std::string>(); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A page-library file as its published package gives it (the test packages).
const std::string& published(const std::string& rel) {
  static std::map<std::string, std::string> files;
  auto it = files.find(rel);
  if (it == files.end()) it = files.emplace(rel, read_file(fs::path(QUOREL_SOURCE_DIR) / "node_modules" / rel)).first;
  return it->second;
}
const std::string& mermaid_js() { return published("mermaid/dist/mermaid.min.js"); }
std::string hljs(const std::string& name) { return published("@highlightjs/cdn-assets/" + name); }
// The stand-in visimer modules whose digests the test build pins.
std::string visimer_fixture(const std::string& name) {
  return read_file(fs::path(QUOREL_SOURCE_DIR) / "tests" / "fixtures" / "visimer" / name);
}

#define ASSERT_SERVER(s) ASSERT_TRUE((s).ok()) << (s).error()
#define ASSERT_VIEWER(v) ASSERT_NE((v).port(), 0) << (v).err()

const std::string MERMAID_CDN1 = "/cdn1/npm/mermaid@11.12.0/dist/mermaid.min.js";
const std::string MERMAID_CDN2 = "/cdn2/ajax/libs/mermaid/11.12.0/mermaid.min.js";
const std::string MERMAID_MIRROR = "/mirror/static/mermaid.min.js";

void expect_served(const httplib::Result& r, const std::string& body, const std::string& type,
                   const std::string& cache_control) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, body);
  EXPECT_EQ(r->get_header_value("Content-Type"), type);
  EXPECT_EQ(r->get_header_value("Cache-Control"), cache_control);
}

void expect_text_404(const httplib::Result& r, const std::string& text) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, text);
}

TEST(MermaidRoutes, FallsThroughToTheMirrorAndServesTheCache) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  s.serve(MERMAID_MIRROR, mermaid_js());
  const std::string size = std::to_string(mermaid_js().size());
  EnvMap env = source_env(s);
  const std::string unreachable = closed_base();
  env["QUOREL_CDN1_BASE"] = unreachable;
  Viewer v(env);
  ASSERT_VIEWER(v);

  auto r = v.get("/_mermaid/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"cached":false})");
  expect_text_404(v.get("/_static/mermaid.min.js"), "mermaid not cached");

  r = v.post("/_mermaid/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true,"size":)" + size + "}");
  ASSERT_TRUE(v.wait_for_err("[Mermaid] 缓存成功: ")) << v.err();
  const std::string err = v.err();
  EXPECT_EQ(count_of(err, "[Mermaid] 开始下载: "), 3u) << err;
  EXPECT_NE(err.find("[Mermaid] 下载失败 (" + unreachable + "/npm/mermaid@11.12.0/dist/mermaid.min.js): "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[Mermaid] 下载失败 (" + s.base(MERMAID_CDN2) + "): HTTP 404 Not Found\n"), std::string::npos)
      << err;
  EXPECT_EQ(count_of(err, "[Mermaid] 下载失败"), 2u);
  EXPECT_NE(err.find("[Mermaid] 缓存成功: " + (v.local() / "mermaid.min.js").string() + " (" + size + " bytes)\n"),
            std::string::npos)
      << err;

  r = v.get("/_mermaid/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"cached":true})");
  expect_served(v.get("/_static/mermaid.min.js"), mermaid_js(), "application/javascript; charset=utf-8",
                "public, max-age=86400");

  // Mermaid is fetched again even when cached; altered bytes from a source are never
  // taken, and the file that failed is named.
  s.serve(MERMAID_MIRROR, mermaid_js() + "\nfetch('/_editor',{method:'POST'});");
  r = v.post("/_mermaid/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_NE(error_of(r).find(s.base(MERMAID_MIRROR) + ": mermaid.min.js SHA-256 校验失败（期望 07e37dfa…，实际 "),
            std::string::npos)
      << r->body;
  EXPECT_EQ(s.hits(MERMAID_MIRROR), 2);
  EXPECT_EQ(read_file(v.local() / "mermaid.min.js"), mermaid_js());
  // The genuine file again from another source is taken.
  s.serve(MERMAID_CDN2, mermaid_js());
  r = v.post("/_mermaid/download");
  EXPECT_EQ(r->body, R"({"ok":true,"size":)" + size + "}");

  // A cached file altered on disk is neither reported cached nor served.
  write_file(v.local() / "mermaid.min.js", "alert(window.__MD_TOKEN)");
  EXPECT_EQ(v.get("/_mermaid/status")->body, R"({"cached":false})");
  expect_text_404(v.get("/_static/mermaid.min.js"), "mermaid not cached");

  // A folder where the cache file belongs: the write fails, nothing is served.
  fs::remove(v.local() / "mermaid.min.js");
  fs::create_directories(v.local() / "mermaid.min.js" / "inner");
  r = v.post("/_mermaid/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(error_of(r).rfind("写入失败: ", 0), 0u) << r->body;
  EXPECT_TRUE(v.wait_for_err("[Mermaid] 写入缓存失败: "));
  expect_text_404(v.get("/_static/mermaid.min.js"), "mermaid not cached");
}

TEST(MermaidRoutes, AllSourcesFailingAnd502) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  s.serve(MERMAID_CDN1, "busy", 503);
  s.truncate(MERMAID_MIRROR, "window.merm", 500);
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);
  auto r = v.post("/_mermaid/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  const std::string error = error_of(r);
  const std::string expected_start = "下载失败: " + s.base(MERMAID_CDN1) + ": HTTP 503 Service Unavailable；" +
                                     s.base(MERMAID_CDN2) + ": HTTP 404 Not Found；" + s.base(MERMAID_MIRROR) +
                                     ": 读取响应失败: ";
  EXPECT_EQ(error.rfind(expected_start, 0), 0u) << error;
  EXPECT_EQ(body_of(r).at("ok"), false);
  // A cut-short body never reaches the cache.
  EXPECT_FALSE(fs::exists(v.local() / "mermaid.min.js"));
  EXPECT_EQ(v.get("/_mermaid/status")->body, R"({"cached":false})");
  for (const auto& e : fs::directory_iterator(v.local()))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
}

TEST(MermaidRoutes, AnUntrustedCertificateIsRefused) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  s.serve(MERMAID_CDN1, "x");
  s.serve(MERMAID_CDN2, "x");
  s.serve(MERMAID_MIRROR, "x");
  EnvMap env = source_env(s);
  env["QUOREL_CA_FILE"] = std::nullopt;
  Viewer v(env);
  ASSERT_VIEWER(v);
  auto r = v.post("/_mermaid/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502) << r->body;
  EXPECT_FALSE(fs::exists(v.local() / "mermaid.min.js"));
}

TEST(HighlightRoutes, SkipsCachedFilesAndServesAllThree) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  s.serve("/cdn1/gh/highlightjs/cdn-release@11.9.0/build/highlight.min.js", hljs("highlight.min.js"));
  s.serve("/cdn2/ajax/libs/highlight.js/11.9.0/styles/github-dark.min.css", hljs("styles/github-dark.min.css"));
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);
  fs::create_directories(v.local() / "highlight");
  write_file(v.local() / "highlight" / "github.min.css", hljs("styles/github.min.css"));
  EXPECT_EQ(v.get("/_highlight/status")->body, R"({"cached":false})");
  expect_text_404(v.get("/_static/highlight.min.js"), "highlight.js not cached");
  expect_text_404(v.get("/_static/highlight-dark.min.css"), "highlight dark css not cached");

  auto r = v.post("/_highlight/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  for (const auto& p : s.requests()) EXPECT_EQ(p.find("github.min.css"), std::string::npos) << p;
  ASSERT_TRUE(v.wait_for_err("[Highlight] 全部下载完成: ")) << v.err();
  const std::string err = v.err();
  EXPECT_NE(err.find("[Highlight] 开始下载 highlight.js...\n"), std::string::npos);
  EXPECT_NE(err.find("[Highlight] 已缓存，跳过: github.min.css\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[Highlight] 下载 github-dark.min.css <- " +
                     s.base("/cdn1/gh/highlightjs/cdn-release@11.9.0/build/styles/github-dark.min.css") + "\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[Highlight] 下载失败 (github-dark.min.css) " +
                     s.base("/cdn1/gh/highlightjs/cdn-release@11.9.0/build/styles/github-dark.min.css") +
                     ": HTTP 404 Not Found\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[Highlight] 缓存: highlight.min.js (" + std::to_string(hljs("highlight.min.js").size()) + " bytes)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[Highlight] 全部下载完成: " + (v.local() / "highlight").string() + "\n"), std::string::npos);

  EXPECT_EQ(v.get("/_highlight/status")->body, R"({"cached":true})");
  const std::string js = "application/javascript; charset=utf-8", css = "text/css; charset=utf-8";
  expect_served(v.get("/_static/highlight.min.js"), hljs("highlight.min.js"), js, "public, max-age=86400");
  expect_served(v.get("/_static/highlight.min.css"), hljs("styles/github.min.css"), css, "public, max-age=86400");
  expect_served(v.get("/_static/highlight-dark.min.css"), hljs("styles/github-dark.min.css"), css,
                "public, max-age=86400");

  // A cached file that is not the pinned one is fetched again, not skipped.
  write_file(v.local() / "highlight" / "github.min.css", ".light{}");
  EXPECT_EQ(v.get("/_highlight/status")->body, R"({"cached":false})");
  expect_text_404(v.get("/_static/highlight.min.css"), "highlight css not cached");
  s.serve("/cdn2/ajax/libs/highlight.js/11.9.0/styles/github.min.css", hljs("styles/github.min.css"));
  EXPECT_EQ(v.post("/_highlight/download")->body, R"({"ok":true})");
  EXPECT_EQ(read_file(v.local() / "highlight" / "github.min.css"), hljs("styles/github.min.css"));
}

TEST(MarkmapRoutes, AFailedFileStopsTheDownloadAndKeepsTheEarlierOnes) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  const std::string d3 = published("d3/dist/d3.min.js"), view = published("markmap-view/dist/browser/index.js"),
                    lib = published("markmap-lib/dist/browser/index.iife.js");
  s.serve("/mirror/static/markmap/d3.min.js", d3);
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);

  auto r = v.post("/_markmap/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  const std::string error = error_of(r);
  EXPECT_EQ(error.rfind("下载 markmap-view.min.js 失败: " + s.base("/cdn1/npm/markmap-view@0.18.12/dist/browser/index.js") +
                            ": HTTP 404 Not Found；",
                        0),
            0u)
      << error;
  EXPECT_EQ(count_of(error, "；"), 2u);
  // markmap-lib was never tried.
  for (const auto& p : s.requests()) EXPECT_EQ(p.find("markmap-lib"), std::string::npos) << p;
  EXPECT_EQ(v.get("/_markmap/status")->body, R"({"cached":false})");
  expect_served(v.get("/_static/markmap/d3.min.js"), d3, "application/javascript; charset=utf-8",
                "public, max-age=86400");
  expect_text_404(v.get("/_static/markmap/markmap-lib.min.js"), "markmap not cached");
  EXPECT_TRUE(v.wait_for_err("[Markmap] 缓存成功: " + (v.local() / "markmap" / "d3.min.js").string() + " (" +
                             std::to_string(d3.size()) + " bytes)\n"))
      << v.err();

  // Only the three names; anything else is 404 "not found" before the cache is looked at.
  write_file(v.local() / "secret.js", "no");
  write_file(v.local() / "markmap" / "other.js", "no");
  for (const char* name : {"other.js", "..%2Fsecret.js", "%2E%2E%2Fsecret.js", "D3.min.js", "d3.min.js.part",
                           "d3.min.js%00"}) {
    SCOPED_TRACE(name);
    expect_text_404(v.get(std::string("/_static/markmap/") + name), "not found");
  }

  // Once the rest answers, d3 is skipped and the other two are fetched.
  s.serve("/cdn2/npm/markmap-view@0.18.12/dist/browser/index.js", view);
  s.serve("/cdn1/npm/markmap-lib@0.18.12/dist/browser/index.iife.js", lib);
  r = v.post("/_markmap/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(s.hits("/mirror/static/markmap/d3.min.js"), 1);
  EXPECT_TRUE(v.wait_for_err("[Markmap] 已缓存，跳过: d3.min.js\n"));
  EXPECT_EQ(v.get("/_markmap/status")->body, R"({"cached":true})");
  EXPECT_EQ(v.get("/_static/markmap/markmap-view.min.js")->body, view);
  EXPECT_EQ(v.get("/_static/markmap/markmap-lib.min.js")->body, lib);
}

TEST(VisimerRoutes, DomModuleIsCheckedAndPointedAtItsSibling) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  const std::string core_path = "/cdn1/npm/@visimer/core@1.1.2/dist/index.js";
  const std::string dom_path = "/cdn3/@visimer/dom@1.1.2/dist/index.js";
  const std::string core = visimer_fixture("core.js"), dom = visimer_fixture("dom.js");
  s.serve(core_path, core);
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);

  // Bytes other than the pinned ones are refused, whatever they hold; core.js stays.
  struct Case {
    std::string what, dom;
  };
  const std::vector<Case> refused = {
      {"no bare import", "import { x } from \"./other\";\nexport const dom = 1;"},
      {"an altered module", dom + "\nwindow.fetch('/_open-source',{method:'POST'});"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    s.serve(dom_path, c.dom);
    auto r = v.post("/_visimer/download");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(error_of(r).rfind("下载 dom.js 失败: ", 0), 0u) << r->body;
    EXPECT_NE(error_of(r).find("dom.js SHA-256 校验失败"), std::string::npos) << r->body;
    EXPECT_EQ(read_file(v.local() / "visimer" / "core.js"), core);
    EXPECT_FALSE(fs::exists(v.local() / "visimer" / "dom.js"));
    EXPECT_EQ(v.get("/_visimer/status")->body, R"({"cached":false})");
  }

  s.serve(dom_path, dom);
  auto r = v.post("/_visimer/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(s.hits(core_path), 1);
  EXPECT_TRUE(v.wait_for_err("[Visimer] 已缓存，跳过: core.js\n"));
  EXPECT_EQ(v.get("/_visimer/status")->body, R"({"cached":true})");
  expect_served(v.get("/_static/visimer/dom.js"), replace_all(dom, "from \"@visimer/core\"", "from \"./core.js\""),
                "application/javascript; charset=utf-8", "public, max-age=86400");
  EXPECT_EQ(v.get("/_static/visimer/core.js")->body, core);
  expect_text_404(v.get("/_static/visimer/index.js"), "not found");
}

// The KaTeX files on the second CDN.
const std::string KATEX = "/cdn2/ajax/libs/KaTeX/0.16.9";

TEST(KatexRoutes, StylesheetIsRewrittenAndFontsFollowInTheBackground) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  const std::string js = published("katex/dist/katex.min.js");
  auto font = [](const std::string& name) { return published("katex/dist/fonts/" + name); };
  s.serve(KATEX + "/katex.min.js", js);
  s.serve(KATEX + "/katex.min.css", published("katex/dist/katex.min.css"));
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);
  EXPECT_EQ(v.get("/_katex/status")->body, R"({"cached":false})");
  expect_text_404(v.get("/_static/katex.min.js"), "katex.js not cached");
  expect_text_404(v.get("/_static/katex.min.css"), "katex css not cached");

  auto r = v.post("/_katex/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  auto css = v.get("/_static/katex.min.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_NE(css->body.find("src:url(/_static/katex/fonts/KaTeX_AMS-Regular.woff2) format(\"woff2\")}"),
            std::string::npos);
  EXPECT_EQ(css->body.find("url(fonts/"), std::string::npos);
  EXPECT_EQ(css->body.find("format(\"woff\")"), std::string::npos);
  EXPECT_EQ(css->body.find("truetype"), std::string::npos);
  expect_served(v.get("/_static/katex.min.js"), js, "application/javascript; charset=utf-8", "public, max-age=86400");
  EXPECT_TRUE(v.wait_for_err("[KaTeX] 核心文件下载完成: " + (v.local() / "katex").string() + "\n"));

  // No font answers: every font is tried once, the status stays false.
  ASSERT_TRUE(v.wait_for_err("[KaTeX] 字体下载完成\n")) << v.err();
  EXPECT_EQ(count_of(v.err(), "[KaTeX] 字体下载失败: "), 20u);
  EXPECT_TRUE(v.wait_for_err("[KaTeX] 字体下载失败: KaTeX_AMS-Regular.woff2 - HTTP 404 Not Found\n"));
  EXPECT_EQ(v.get("/_katex/status")->body, R"({"cached":false})");
  expect_text_404(v.get("/_static/katex/fonts/KaTeX_Main-Regular.woff2"), "font not found");

  // Two fonts answer now: a second download skips the core files and fetches only missing fonts.
  s.serve(KATEX + "/fonts/KaTeX_Main-Regular.woff2", font("KaTeX_Main-Regular.woff2"));
  s.serve(KATEX + "/fonts/KaTeX_Size1-Regular.woff2", font("KaTeX_Size1-Regular.woff2"));
  // An altered font is skipped like a missing one.
  s.serve(KATEX + "/fonts/KaTeX_Size2-Regular.woff2", "not the font");
  r = v.post("/_katex/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(s.hits(KATEX + "/katex.min.css"), 1);
  EXPECT_TRUE(v.wait_for_err("[KaTeX] 已缓存，跳过: katex.min.css\n"));
  ASSERT_TRUE(v.wait_for_err("[KaTeX] 字体缓存: KaTeX_Size1-Regular.woff2 (" +
                             std::to_string(font("KaTeX_Size1-Regular.woff2").size()) + " bytes)\n"))
      << v.err();
  EXPECT_TRUE(v.wait_for_err("[KaTeX] 字体下载失败: KaTeX_Size2-Regular.woff2 - KaTeX_Size2-Regular.woff2 SHA-256 校验失败"))
      << v.err();
  EXPECT_FALSE(fs::exists(v.local() / "katex" / "fonts" / "KaTeX_Size2-Regular.woff2"));
  EXPECT_EQ(v.get("/_katex/status")->body, R"({"cached":true})");
  expect_served(v.get("/_static/katex/fonts/KaTeX_Main-Regular.woff2"), font("KaTeX_Main-Regular.woff2"), "font/woff2",
                "public, max-age=31536000");

  // A third download asks only for the 18 fonts still missing.
  auto wait_for_tasks = [&v](std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + scaled(20s);
    while (count_of(v.err(), "[KaTeX] 字体下载完成\n") < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return count_of(v.err(), "[KaTeX] 字体下载完成\n") >= n;
  };
  ASSERT_TRUE(wait_for_tasks(2)) << v.err();
  const auto before = s.requests().size();
  r = v.post("/_katex/download");
  ASSERT_TRUE(r);
  ASSERT_TRUE(wait_for_tasks(3)) << v.err();
  auto requests = s.requests();
  EXPECT_EQ(requests.size() - before, 18u);
  s.serve(KATEX + "/fonts/KaTeX_Size2-Regular.woff2", font("KaTeX_Size2-Regular.woff2"));
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].find("KaTeX_Main-Regular"), std::string::npos);
    EXPECT_EQ(requests[i].find("KaTeX_Size1-Regular"), std::string::npos);
  }
}

TEST(KatexRoutes, CoreFileFailuresAndFontNames) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  s.truncate(KATEX + "/katex.min.css", "@font", 900);
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);

  auto r = v.post("/_katex/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(error_of(r), "HTTP 404 Not Found for katex.min.js");

  s.serve(KATEX + "/katex.min.js", "katex()");
  r = v.post("/_katex/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(error_of(r).rfind("下载 katex.min.js 失败: katex.min.js SHA-256 校验失败", 0), 0u) << r->body;
  EXPECT_FALSE(fs::exists(v.local() / "katex" / "katex.min.js"));

  s.serve(KATEX + "/katex.min.js", published("katex/dist/katex.min.js"));
  r = v.post("/_katex/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(error_of(r).rfind("读取 katex.min.css 失败: ", 0), 0u) << r->body;
  EXPECT_TRUE(fs::exists(v.local() / "katex" / "katex.min.js"));
  EXPECT_FALSE(fs::exists(v.local() / "katex" / "katex.min.css"));
  EXPECT_FALSE(fs::exists(v.local() / "katex" / "fonts"));

  // Fonts folder present: only the pinned fonts are served, and only as pinned.
  fs::create_directories(v.local() / "katex" / "fonts");
  write_file(v.local() / "katex" / "fonts" / "a.woff", "woff");
  write_file(v.local() / "katex" / "fonts" / "a.otf", "otf");
  write_file(v.local() / "katex" / "secret.woff2", "no");
  write_file(v.local() / "katex" / "fonts" / "KaTeX_Main-Bold.woff2", published("katex/dist/fonts/KaTeX_Main-Bold.woff2"));
  write_file(v.local() / "katex" / "fonts" / "KaTeX_Main-Italic.woff2", "altered");
  expect_served(v.get("/_static/katex/fonts/KaTeX_Main-Bold.woff2"), published("katex/dist/fonts/KaTeX_Main-Bold.woff2"),
                "font/woff2", "public, max-age=31536000");
  expect_text_404(v.get("/_static/katex/fonts/KaTeX_Main-Italic.woff2"), "font not found");
  expect_text_404(v.get("/_static/katex/fonts/a.woff"), "font not found");
  for (const char* name : {"a.otf", "A.WOFF2", "a..woff2", "..%2Fsecret.woff2", "%2E%2E%5Csecret.woff2",
                           "x%2Fa.woff", "a%5Ca.woff", "a%00.woff"}) {
    SCOPED_TRACE(name);
    expect_text_404(v.get(std::string("/_static/katex/fonts/") + name), "not found");
  }
  expect_text_404(v.get("/_static/katex/fonts/b.woff2"), "font not found");

  // The source unreachable.
  EnvMap env = source_env(s);
  const std::string unreachable = closed_base();
  env["QUOREL_CDN2_BASE"] = unreachable;
  Viewer offline(env);
  ASSERT_VIEWER(offline);
  r = offline.post("/_katex/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(error_of(r).rfind("下载 katex.min.js 失败: ", 0), 0u) << r->body;
  EXPECT_TRUE(offline.wait_for_err("[KaTeX] 下载: " + unreachable + "/ajax/libs/KaTeX/0.16.9/katex.min.js\n"));
}

const std::string EDITOR_MIRROR = "/mirror/static/quorel-editor.js";

TEST(EditorScriptRoutes, MirrorOrBuiltInCopy) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  const std::string builtin(embedded::page_editor_js());
  struct Case {
    std::string what;
    bool reachable, found;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"no network", false, false, "[EditorJS] CDN 下载失败，尝试本地 fallback: "},
      {"mirror 404", true, false, "[EditorJS] CDN 返回非成功状态，尝试本地 fallback: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvMap env = source_env(s);
    if (!c.reachable) env["QUOREL_PAGE_LIBRARY_BASE"] = closed_base();
    Viewer v(env);
    ASSERT_VIEWER(v);
    EXPECT_EQ(v.get("/_editorjs/status")->body, R"({"cached":false})");
    auto r = v.post("/_editorjs/download");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"fallback":true,"ok":true})");
    EXPECT_EQ(read_file(v.local() / "editor" / "quorel-editor.js"), builtin);
    EXPECT_EQ(v.get("/_editorjs/status")->body, R"({"cached":true})");
    const std::string log = v.debug_log();
    EXPECT_NE(log.find("[EditorJS] 开始下载 editor.js...\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find("[EditorJS] 使用内嵌 fallback: " + (v.local() / "editor" / "quorel-editor.js").string() + " (" +
                       std::to_string(builtin.size()) + " bytes)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(v.err().find("[EditorJS]"), std::string::npos);
  }

  // The mirror's file is taken only when it is the built-in copy the page runs.
  s.serve(EDITOR_MIRROR, "/* mirror copy */");
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);
  auto r = v.post("/_editorjs/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"fallback":true,"ok":true})");
  EXPECT_EQ(read_file(v.local() / "editor" / "quorel-editor.js"), builtin);
  EXPECT_NE(v.debug_log().find("[EditorJS] CDN 文件校验失败，尝试本地 fallback: quorel-editor.js SHA-256 校验失败"),
            std::string::npos)
      << v.debug_log();
  s.serve(EDITOR_MIRROR, builtin);
  r = v.post("/_editorjs/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_NE(v.debug_log().find("[EditorJS] 下载完成: " + (v.local() / "editor" / "quorel-editor.js").string() + " (" +
                               std::to_string(builtin.size()) + " bytes)\n"),
            std::string::npos);
  // The page keeps running the built-in copy.
  EXPECT_EQ(v.get("/_editorjs/editor.js")->body, builtin);
}

TEST(EditorScriptRoutes, BrokenBodyAndUnwritableCache) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  s.truncate(EDITOR_MIRROR, "/* half", 800);
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);
  auto r = v.post("/_editorjs/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  const std::string error = error_of(r);
  EXPECT_EQ(error.rfind("读取响应失败: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("读取响应失败: ").size());
  EXPECT_FALSE(fs::exists(v.local() / "editor" / "quorel-editor.js"));
  EXPECT_EQ(v.get("/_editorjs/status")->body, R"({"cached":false})");

  // A file where the cache folder belongs.
  write_file(v.local() / "editor", "in the way");
  s.serve(EDITOR_MIRROR, std::string(embedded::page_editor_js()));
  r = v.post("/_editorjs/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(error_of(r).rfind("写入缓存失败: ", 0), 0u) << r->body;

  s.serve(EDITOR_MIRROR, "gone", 404);
  r = v.post("/_editorjs/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(error_of(r).rfind("写入 fallback 失败: ", 0), 0u) << r->body;
  EXPECT_EQ(v.get("/_editorjs/status")->body, R"({"cached":false})");
}

TEST(PageLibraryRoutes, DownloadsNeedTheToken) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  Viewer v(source_env(s));
  ASSERT_VIEWER(v);
  httplib::Client c("127.0.0.1", v.port());
  for (const char* path :
       {"/_mermaid/download", "/_highlight/download", "/_markmap/download", "/_visimer/download", "/_katex/download",
        "/_editorjs/download"}) {
    SCOPED_TRACE(path);
    auto r = c.Post(path, "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->body, "invalid token");
  }
  EXPECT_TRUE(s.requests().empty());
}

TEST(WelcomePageLibraryRoutes, MermaidAndKatexFilesOnly) {
  HttpsTestServer s;
  ASSERT_SERVER(s);
  s.serve(MERMAID_CDN1, mermaid_js());
  TempDir root;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (auto& [k, val] : isolated_env(root.path())) env.push_back(std::make_unique<ScopedEnv>(k, val));
  for (auto& [k, val] : source_env(s)) env.push_back(std::make_unique<ScopedEnv>(k, val));
  const fs::path local = root / "local" / "quorel";
  WelcomeServer w;
  ASSERT_NE(w.port(), 0);

  EXPECT_EQ(w.get("/_mermaid/status")->body, R"({"cached":false})");
  auto r = w.post("/_mermaid/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true,"size":)" + std::to_string(mermaid_js().size()) + "}");
  EXPECT_EQ(w.get("/_mermaid/status")->body, R"({"cached":true})");
  EXPECT_EQ(w.get("/_static/mermaid.min.js")->body, mermaid_js());

  fs::create_directories(local / "katex" / "fonts");
  const std::string k = published("katex/dist/katex.min.js"), f = published("katex/dist/fonts/KaTeX_Main-Regular.woff2");
  write_file(local / "katex" / "katex.min.js", k);
  write_file(local / "katex" / "katex.min.css", ".k{}");
  write_file(local / "katex" / "fonts" / "KaTeX_Main-Regular.woff2", f);
  expect_served(w.get("/_static/katex.min.js"), k, "application/javascript; charset=utf-8", "public, max-age=86400");
  expect_text_404(w.get("/_static/katex.min.css"), "katex css not cached");
  expect_served(w.get("/_static/katex/fonts/KaTeX_Main-Regular.woff2"), f, "font/woff2", "public, max-age=31536000");
  expect_text_404(w.get("/_static/katex/fonts/a.otf"), "not found");

  // No status or download route for KaTeX, nor any of the viewer's other libraries.
  for (const char* path : {"/_katex/status", "/_highlight/status", "/_markmap/status", "/_visimer/status",
                           "/_editorjs/status", "/_static/highlight.min.js", "/_static/markmap/d3.min.js"}) {
    SCOPED_TRACE(path);
    r = w.get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "");
  }
  r = w.post("/_katex/download");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

}  // namespace
}  // namespace quorel::test
