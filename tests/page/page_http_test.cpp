// The preview page, the document's files and images, uploads and the page
// assets, over real HTTP against the viewer router.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_assembly.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace quorel;
using namespace quorel::test;

namespace {

const char* const DOC_HTML =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>doc</title>\n</head>\n<body>\n"
    "<p data-md-line=\"1\">Hello</p>\n<p data-md-line=\"3\"><img src=\"img/a%20b.png\" alt=\"x\"></p>\n"
    "</body>\n</html>\n";

// The host program with the user's folders inside `root`.
class PageHost {
 public:
  PageHost(const fs::path& root, const std::vector<std::string>& args) {
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    auto env = isolated_env(root);
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) {
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
      }
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      ::close(in_pipe[1]);
      ::close(out_pipe[0]);
      std::vector<std::string> copy = args;
      std::string program = QUOREL_PAGE_HOST;
      std::vector<char*> argv{program.data()};
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = ::fdopen(in_pipe[1], "w");
    out_ = ::fdopen(out_pipe[0], "r");
    std::string line = read_line();
    if (std::sscanf(line.c_str(), "listening %d", &port_) != 1) throw std::runtime_error("host did not start: " + line);
    token_ = line.substr(line.rfind(' ') + 1);
  }
  ~PageHost() {
    std::fclose(in_);
    std::fclose(out_);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  void command(const std::string& line) {
    std::fprintf(in_, "%s\n", line.c_str());
    std::fflush(in_);
    ASSERT_EQ(read_line(), "ok");
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_url_encode(false);
    c.set_read_timeout(20, 0);
    c.set_default_headers({page_key_header(port_, token_)});
    return c;
  }
  const std::string& token() const { return token_; }
  int port() const { return port_; }

 private:
  std::string read_line() {
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, out_)) return {};
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::string token_;
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

// The first bytes of a PNG file and a little more.
const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n", 8) + "PNGDATA";

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_dir_ = tmp_.path() / "docs";
    fs::create_directories(doc_dir_ / "img");
    doc_ = doc_dir_ / "notes.md";
    write_file(doc_, "# notes\n");
    write_file(tmp_.path() / "doc.html", DOC_HTML);
    config_dir_ = tmp_.path() / "roaming" / "quorel";
    fs::create_directories(config_dir_);
  }
  PageHost& host() {
    if (!host_) host_ = std::make_unique<PageHost>(tmp_.path(), std::vector<std::string>{"--doc", doc_.string(), "--html", (tmp_.path() / "doc.html").string()});
    return *host_;
  }
  httplib::Result get(const std::string& path) {
    auto c = host().client();
    return c.Get(path);
  }

  TempDir tmp_;
  fs::path doc_dir_, doc_, config_dir_;
  std::unique_ptr<PageHost> host_;
};

// Markers of every piece of the page, in page order.
const std::vector<std::string> PAGE_ORDER = {
    "\r\n<script>\r\nwindow.__mdUiSettings=",
    "/* ui-settings-seed",
    "/* shortcut-seed",
    "\r\n<script>\r\nwindow.__i18n=",
    "\r\n<script>\r\n/* i18n-runtime",
    "\r\n<script>\r\n/* theme.js",
    "\r\n<script>\r\n/* color-scheme.js",
    "\r\n<script>\r\n/* corner-style.js",
    "\r\n<script>\r\n/* toc-room.js",
    "\r\n<script>\r\nwindow.__mdEditorJsUrl='/_editorjs/editor.js';window.__mdEditorJsVersion='1.0.153';\r\n</script>\r\n",
    "\r\n<style>\r\n/* global.css",
    "<script>window.__mdTitle=",
    "<script>window.__MD_TOKEN=",
    "<style id=\"__md_custom_css\">",
    "</head>",
    "<p data-md-line=\"1\">Hello</p>",
    "\r\n<script>\r\n/* live-reload.js",
    "\r\n<script>\r\n/* edit.js",
    "\r\n<script>\r\n/* titlebar.js",
    "\r\n<script>\r\n/* settings-panel.js",
    "\r\n<script>\r\n/* css-studio.js",
    "\r\n<script>\r\n/* findbar.js",
    "\r\n<script>\r\n/* wordcount.js",
    "\r\n<script>\r\n/* anchor.js",
    "\r\n<script>\r\n/* toc.js",
    "\r\n<script>\r\n/* heading-fold.js",
    "\r\n<script>\r\n/* position.js",
    "\r\n<script>\r\n/* scrollbar.js",
    "\r\n<script>\r\n/* mermaid.js",
    "\r\n<script>\r\n/* katex-loader.js",
    "\r\n<script>\r\n/* highlight.js",
    "\r\n<script>\r\n/* zoom.js",
    "\r\n<script>\r\n/* snippet-plugins.js",
    "\r\n<script>\r\n/* edit-mode.js",
    "\r\n<script>\r\n/* live-edit/state.js",
    "/* live-edit/index.js",
    "\r\n<script>\r\n/* table-view.js",
    "\r\n<script>\r\n/* media-view.js",
    "\r\n<script>\r\n/* mindmap.js",
    "<script>window.__mdIsDefaultHandler=",
    "</body>",
};

TEST_F(PageTest, PageHoldsEveryPieceOnceInOrder) {
  auto res = get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  const std::string& page = res->body;
  std::size_t last = 0;
  for (const auto& marker : PAGE_ORDER) {
    EXPECT_EQ(count_of(page, marker), 1u) << marker;
    std::size_t at = page.find(marker);
    EXPECT_GE(at, last) << marker << " out of order";
    if (at != std::string::npos) last = at;
  }
  // The live-edit modules in their load order, in one script element.
  std::size_t prev = page.find("/* live-edit/state.js");
  for (const char* m : {"mode", "events", "open", "wysiwyg", "serialize", "tools", "source", "commit", "swap",
                        "save", "menu", "toolbar", "table", "visedit", "index"}) {
    std::size_t at = page.find(std::string("/* live-edit/") + m + ".js");
    ASSERT_NE(at, std::string::npos) << m;
    EXPECT_GT(at, prev) << m;
    EXPECT_EQ(page.substr(prev, at - prev).find("<script>"), std::string::npos) << m;
    prev = at;
  }
  EXPECT_EQ(page.find("live-reload-head"), std::string::npos);
  EXPECT_EQ(page.find("{{VERSION}}"), std::string::npos);
  EXPECT_EQ(page.find("{{EDITION}}"), std::string::npos);
  EXPECT_NE(page.find("(quorel 1.0.153, quorel)"), std::string::npos);
  // The body end: body globals directly before it, the tail before them.
  EXPECT_NE(page.find("window.__mdIsIntl=false;</script></body>"), std::string::npos);
  EXPECT_NE(page.find("</style>\r\n<script>window.__mdTitle="), std::string::npos) << "the style, then the head globals";
  // The source image is routed through /_img.
  EXPECT_NE(page.find("src=\"/_img?src=img%2Fa%20b.png\""), std::string::npos);
  EXPECT_NE(page.find("window.__MD_TOKEN='" + host().token() + "';"), std::string::npos);
}

TEST_F(PageTest, EditPreviewLeavesOutTheEditingModules) {
  struct Case {
    const char* query;
    bool editors;
  };
  for (const Case& c : {Case{"/?edit-preview=1", false}, Case{"/?edit-preview", false}, Case{"/?x=1&edit-preview=", false},
                        Case{"/?other=1", true}, Case{"/", true}}) {
    auto res = get(c.query);
    ASSERT_TRUE(res) << c.query;
    const std::string& page = res->body;
    EXPECT_EQ(page.find("/* edit-mode.js") != std::string::npos, c.editors) << c.query;
    EXPECT_EQ(page.find("/* live-edit/") != std::string::npos, c.editors) << c.query;
    if (!c.editors) {
      std::size_t snippet = page.find("/* snippet-plugins.js");
      std::size_t end = page.find("</script>\r\n", snippet);
      EXPECT_EQ(page.compare(end, 31, "</script>\r\n\r\n<script>\r\n/* table"), 0) << c.query;
    }
  }
}

TEST_F(PageTest, EveryProgramScriptIsAllowedAndNoDocumentScript) {
  write_file(tmp_.path() / "evil.html",
             std::string(DOC_HTML).replace(std::string(DOC_HTML).find("</body>"), 0,
                                           "<script>alert(1)</script><img src=x onerror=\"alert(2)\">\n"));
  host().command("html " + (tmp_.path() / "evil.html").string());
  auto res = get("/");
  ASSERT_TRUE(res);
  std::string csp = res->get_header_value("Content-Security-Policy");
  EXPECT_EQ(csp.rfind("script-src 'self' 'sha256-", 0), 0u) << csp;
  EXPECT_NE(csp.find("; object-src 'none'; base-uri 'none'"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos);

  const std::string& page = res->body;
  std::size_t scripts = 0;
  for (std::size_t pos = page.find("<script>"); pos != std::string::npos; pos = page.find("<script>", pos + 1)) {
    std::size_t end = page.find("</script>", pos);
    ASSERT_NE(end, std::string::npos);
    std::string text = page.substr(pos + 8, end - pos - 8);
    bool allowed = csp.find(script_hash_source(text)) != std::string::npos;
    EXPECT_EQ(allowed, text != "alert(1)") << text.substr(0, 80);
    ++scripts;
  }
  EXPECT_GT(scripts, 30u);
}

TEST_F(PageTest, GlobalsAndStylesAreEscaped) {
  fs::path odd_dir = doc_dir_ / "it's <b>\\ x\u2028y";
  fs::create_directories(odd_dir);
  host().command("doc " + (odd_dir / "n.md").string());
  write_file(config_dir_ / "custom.css", "body{color:red}</style><script>alert(1)</script>");
  write_file(config_dir_ / "config.json",
             R"({"md_font":"A \"B\"</style>","md_code_font":"","theme":"dark","usage_count":7,
                 "device_id":"d'1","hw_device_id":"h","ui":{"zoom_fs":1.2,"toc_tab":"</script>"}})");
  auto res = get("/");
  ASSERT_TRUE(res);
  const std::string& page = res->body;
  std::string expected_doc = (doc_dir_ / "it\\'s \\u003cb>\\\\ x\\u2028y" / "n.md").string();
  EXPECT_NE(page.find("window.__mdDocPath='" + expected_doc + "';"), std::string::npos);
  EXPECT_NE(page.find("window.__mdTitle='" + expected_doc + " - quorel';"), std::string::npos);
  EXPECT_NE(page.find("<style id=\"__md_custom_css\">body{color:red}<\\/style><script>alert(1)<\\/script></style>"),
            std::string::npos);
  EXPECT_NE(page.find("<style>:root{--md-font:\"A \\\"B\\\"\\3c /style>\",sans-serif;}</style></head>"),
            std::string::npos);
  EXPECT_EQ(count_of(page, "<style>:root{"), 1u);
  EXPECT_NE(page.find("window.__mdUsageCount=7;window.__mdExePath='"), std::string::npos);
  EXPECT_NE(page.find("window.__mdDeviceId='d\\'1';"), std::string::npos);
  EXPECT_NE(page.find("\"toc_tab\":\"\\u003c/script>\""), std::string::npos);
  EXPECT_NE(page.find("\"theme\":\"dark\"}"), std::string::npos);
  EXPECT_NE(page.find("\"zoom_fs\":1.2"), std::string::npos);
  EXPECT_NE(page.find("window.__mdUpdateVersion='';window.__mdUpdateUrl='';window.__mdSetupUrl='';"
                      "window.__mdUpdateSha256='';"),
            std::string::npos);

  write_file(config_dir_ / "config.json", R"({"update_available_version":"1.0.154","update_url":"u",
             "update_setup_url":"","update_setup_sha256":"ab"})");
  res = get("/");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("window.__mdUpdateVersion='1.0.154';window.__mdUpdateUrl='u';window.__mdSetupUrl='"),
            std::string::npos);
  EXPECT_NE(res->body.find("quorel-setup-pro-1.0.154.exe';window.__mdUpdateSha256='ab';"), std::string::npos);
  EXPECT_EQ(res->body.find("<style>:root{"), std::string::npos);
}

TEST_F(PageTest, TitleAndPreviewHtml) {
  auto res = get("/_title");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{\"maximized\":false,\"title\":\"" + doc_.string() + " - quorel\"}");
  host().command("maximized 1");
  res = get("/_title");
  EXPECT_EQ(res->body, "{\"maximized\":true,\"title\":\"" + doc_.string() + " - quorel\"}");

  res = get("/_preview/html?t=123");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto json = nlohmann::json::parse(res->body);
  EXPECT_NE(json["html"].get<std::string>().find("<img src=\"/_img?src=img%2Fa%20b.png\""), std::string::npos);
}

TEST_F(PageTest, DocumentFilesStayInsideTheFolder) {
  write_file(doc_dir_ / "img" / "a.png", PNG_BYTES);
  write_file(doc_dir_ / "pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  write_file(doc_dir_ / "notes.txt", "text");
  write_file(doc_dir_ / "pic.avif", "avif");
  write_file(tmp_.path() / "secret.png", PNG_BYTES);
  // Names that say image, files that are not: the target decides.
  write_file(doc_dir_ / "secret.txt", "SECRET");
  fs::create_symlink(doc_dir_ / "secret.txt", doc_dir_ / "text-link.png");
  fs::create_symlink("/proc/self/environ", doc_dir_ / "env.png");
  write_file(doc_dir_ / "fake.png", "SECRET");
  fs::create_directories(doc_dir_ / "dir.png");
  fs::create_symlink(tmp_.path() / "secret.png", doc_dir_ / "link-out.png");
  fs::create_symlink(doc_dir_ / "img" / "a.png", doc_dir_ / "link-in.png");
  std::string abs_inside = (doc_dir_ / "img" / "a.png").string();
  std::string abs_outside = (tmp_.path() / "secret.png").string();

  struct Case {
    std::string path;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"/img/a.png", 200, "image/png"},
      {"/img/A.PNG", 404, nullptr},  // names are case-sensitive here
      {"/img%2Fa.png", 200, "image/png"},
      {"/link-in.png", 200, "image/png"},
      {"/" + abs_inside, 200, "image/png"},
      {"/pic.svg", 200, "image/svg+xml"},
      {"/../secret.png", 404, nullptr},
      {"/%2e%2e/secret.png", 404, nullptr},
      {"/img/..%2F..%2Fsecret.png", 404, nullptr},
      {"/" + abs_outside, 404, nullptr},
      {"/link-out.png", 404, nullptr},
      {"/notes.txt", 404, nullptr},
      {"/pic.avif", 404, nullptr},
      {"/dir.png", 404, nullptr},
      {"/missing.png", 404, nullptr},
      {"/img/a.png%00.png", 404, nullptr},
      {"/img/a%0a.png", 404, nullptr},
      {"/text-link.png", 404, nullptr},
      {"/env.png", 404, nullptr},
      {"/fake.png", 404, nullptr},
  };
  for (const Case& c : cases) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
      EXPECT_EQ(res->body, c.path == "/pic.svg" ? read_file(doc_dir_ / "pic.svg") : PNG_BYTES) << c.path;
    } else {
      EXPECT_EQ(res->body, "") << c.path;
    }
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), c.path == "/pic.svg" ? "sandbox" : "") << c.path;
  }
}

TEST_F(PageTest, ImageRouteServesListedImageFiles) {
  fs::create_directories(doc_dir_ / "pics");
  fs::create_directories(doc_dir_ / "x.png");
  const std::string ab = PNG_BYTES + "AB", jpg = "\xFF\xD8\xFFJPG", avif = std::string("\0\0\0\x1C" "ftypavif", 12),
                    gif = "GIF89aGIF";
  write_file(doc_dir_ / "pics" / "a b.PNG", ab);
  write_file(doc_dir_ / "photo.jpg", jpg);
  write_file(doc_dir_ / "notes.txt", "text");
  write_file(doc_dir_ / "p.avif", avif);
  write_file(tmp_.path() / "outside.gif", gif);
  // A link inside the folder to a picture shows it; links to other files do not.
  fs::create_symlink(doc_dir_ / "pics" / "a b.PNG", doc_dir_ / "shortcut.png");
  fs::create_symlink(doc_dir_ / "notes.txt", doc_dir_ / "notes.png");
  fs::create_symlink("/proc/self/environ", doc_dir_ / "env.png");
  fs::create_symlink("/etc/passwd", doc_dir_ / "p.svg");
  write_file(doc_dir_ / "text.jpg", "not a jpeg");
  std::string outside = httplib::detail::encode_query_param((tmp_.path() / "outside.gif").string());

  struct Case {
    std::string query;
    int status;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"src=pics%2Fa%20b.PNG", 200, "image/png", ab},
      {"src=pics%2Fa%2520b.PNG%23x", 200, "image/png", ab},
      {"src=photo.jpg%3Fraw%3D1", 200, "image/jpeg", jpg},
      {"src=p.avif", 200, "image/avif", avif},
      {"src=" + outside, 200, "image/gif", gif},
      {"src=..%2Foutside.gif", 200, "image/gif", gif},
      {"src=shortcut.png", 200, "image/png", ab},
      {"src=notes.png", 404, nullptr, ""},
      {"src=env.png", 404, nullptr, ""},
      {"src=p.svg", 404, nullptr, ""},
      {"src=text.jpg", 404, nullptr, ""},
      {"src=%2Fproc%2Fself%2Fcwd%2Fpics%2Fa%20b.PNG", 404, nullptr, ""},
      {"src=notes.txt", 404, nullptr, ""},
      {"src=x.png", 404, nullptr, ""},
      {"src=missing.png", 404, nullptr, ""},
      {"src=", 404, nullptr, ""},
      {"other=photo.jpg", 404, nullptr, ""},
      {"src=photo.jpg%2500.png", 404, nullptr, ""},
  };
  for (const Case& c : cases) {
    auto res = get("/_img?" + c.query);
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, c.status) << c.query;
    EXPECT_EQ(res->body, c.body) << c.query;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.query;
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.query;
      EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "sandbox") << c.query;
    }
  }
  auto res = get("/_img?src=a.png&src=b.png");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body.rfind("Failed to deserialize query string: ", 0), 0u) << res->body;
}

// Another site's page cannot test for files through <img src=".../_img?...">,
// while the page's own images still load; and no request reads a huge file.
TEST_F(PageTest, ImageRouteAnswersOnlyItsOwnPageAndCapsTheSize) {
  write_file(doc_dir_ / "a.png", PNG_BYTES);
  const std::string self = "http://127.0.0.1:" + std::to_string(host().port());
  const std::string other = "http://127.0.0.1:" + std::to_string(host().port() + 1);
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"own page", {{"Sec-Fetch-Site", "same-origin"}, {"Referer", self + "/?key=x"}}, 200},
      {"typed address", {{"Sec-Fetch-Site", "none"}}, 200},
      {"no browser headers", {}, 200},
      {"another site", {{"Sec-Fetch-Site", "cross-site"}}, 404},
      {"another port of this host", {{"Sec-Fetch-Site", "same-site"}}, 404},
      {"foreign referrer", {{"Referer", other + "/probe.html"}}, 404},
      {"referrer that only starts alike", {{"Referer", self + "0/x"}}, 404},
      {"foreign origin", {{"Origin", other}}, 404},
  };
  for (const auto& c : cases) {
    auto res = host().client().Get("/_img?src=a.png", c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->body, c.status == 200 ? PNG_BYTES : "") << c.name;
  }

  // A sparse file past the cap is refused with a clear error, without reading it.
  fs::path big = doc_dir_ / "big.png";
  write_file(big, PNG_BYTES);
  fs::resize_file(big, 64ull * 1024 * 1024 + 1);
  for (const std::string path : {"/_img?src=big.png", "/big.png"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 413) << path;
    EXPECT_EQ(res->body, "file larger than 64 MiB") << path;
  }
  fs::resize_file(big, 64ull * 1024 * 1024);
  EXPECT_EQ(get("/_img?src=big.png")->status, 200);
}

TEST_F(PageTest, UploadsLandInTheAssetFolder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string prefix, ext, display, alt;
    bool image;
  };
  const Case cases[] = {
      {{{"x-filename", "My%20Shot.PNG"}, {"x-filetype", "image/png"}}, "img_", "png", "My Shot.PNG", "My Shot", true},
      {{}, "file_", "bin", "pasted.bin", "pasted", false},
      {{{"x-filetype", "application/pdf"}}, "file_", "pdf", "pasted.pdf", "pasted", false},
      {{{"x-filename", "a(1).jpg"}}, "img_", "jpg", "a1.jpg", "a1", true},
      {{{"x-filetype", " Image/WebP; q=1 "}}, "img_", "webp", "pasted.webp", "pasted", true},
      {{{"x-filename", "notes.Tar-GZ!long.extension1"}}, "file_", "extensio", "notes.Tar-GZ!long.extension1",
       "notes.Tar-GZ!long", false},
      {{{"x-filename", ".hidden"}, {"x-filetype", "text/plain"}}, "file_", "txt", ".hidden", ".hidden", false},
      {{{"x-filename", "bad%01name%7F.png"}}, "img_", "png", "badname.png", "badname", true},
      {{{"x-filename", "  tab\tname [x].gif  "}}, "img_", "gif", "tabname x.gif", "tabname x", true},
  };
  std::regex stamp(R"(\.__assets/(img|file)_\d{8}_\d{6}_\d{3}(_\d+)?\.[a-z0-9]+)");
  for (const Case& c : cases) {
    httplib::Headers headers{{"x-quorel-token", host().token()}};
    for (const auto& h : c.headers) headers.emplace(h);
    std::string body = "bytes of " + c.display;
    auto res = host().client().Post("/_edit/asset", headers, body, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto json = nlohmann::json::parse(res->body);
    std::string relative = json["relative"];
    EXPECT_TRUE(std::regex_match(relative, stamp)) << relative;
    EXPECT_EQ(relative.rfind(".__assets/" + c.prefix, 0), 0u) << relative;
    EXPECT_EQ(relative.substr(relative.rfind('.') + 1), c.ext);
    EXPECT_EQ(json["display"], c.display);
    EXPECT_EQ(json["alt"], c.alt);
    EXPECT_EQ(json["isImage"], c.image);
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(read_file(doc_dir_ / relative), body);
  }
}

TEST_F(PageTest, ConcurrentUploadsNeverOverwriteEachOther) {
  host();
  std::vector<std::future<std::string>> uploads;
  for (int i = 0; i < 24; ++i) {
    uploads.push_back(std::async(std::launch::async, [this, i] {
      auto res = host().client().Post("/_edit/asset", {{"x-quorel-token", host().token()}, {"x-filetype", "image/png"}},
                                      "upload " + std::to_string(i), "application/octet-stream");
      return res && res->status == 200 ? nlohmann::json::parse(res->body)["relative"].get<std::string>() : std::string();
    }));
  }
  std::set<std::string> names;
  for (int i = 0; i < 24; ++i) {
    std::string relative = uploads[i].get();
    ASSERT_FALSE(relative.empty());
    names.insert(relative);
    EXPECT_EQ(read_file(doc_dir_ / relative), "upload " + std::to_string(i));
  }
  EXPECT_EQ(names.size(), 24u);
}

TEST_F(PageTest, UploadFailures) {
  httplib::Headers headers{{"x-quorel-token", host().token()}};
  auto res = host().client().Post("/_edit/asset", "x", "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);  // no token

  std::string big(3 * 1024 * 1024, 'b');
  res = host().client().Post("/_edit/asset", headers, big, "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;

  write_file(doc_dir_ / "sub" / "d.md", "");
  write_file(doc_dir_ / "sub" / ".__assets", "a file in the way");
  host().command("doc " + (doc_dir_ / "sub" / "d.md").string());
  res = host().client().Post("/_edit/asset", headers, "x", "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(nlohmann::json::parse(res->body)["error"].get<std::string>().rfind("创建目录失败: ", 0), 0u) << res->body;

  for (const char* doc : {"relative/d.md", "/a/../b/d.md"}) {
    host().command(std::string("doc ") + doc);
    res = host().client().Post("/_edit/asset", headers, "x", "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << doc;
    EXPECT_EQ(res->body, "{\"error\":\"非法文件路径\",\"ok\":false}") << doc;
  }
}

TEST_F(PageTest, AssetRoutes) {
  struct Case {
    const char* path;
    const char* type;
    const char* cache;
  };
  for (const Case& c : {Case{"/_static/logo.png", "image/png", ""}, Case{"/_app_icon", "image/x-icon", "no-store"},
                        Case{"/_i18n.js", "application/javascript; charset=utf-8", ""},
                        Case{"/_editorjs/editor.js", "application/javascript; charset=utf-8", "public, max-age=0"}}) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), c.cache) << c.path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_FALSE(res->body.empty()) << c.path;
  }
  EXPECT_EQ(get("/_static/logo.png")->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(get("/_app_icon")->body.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_EQ(get("/_i18n.js")->body.find("<script"), std::string::npos);

  write_file(config_dir_ / "app_icon.png", "");
  EXPECT_EQ(get("/_app_icon")->get_header_value("Content-Type"), "image/x-icon");
  write_file(config_dir_ / "app_icon.png", "CUSTOM");
  auto res = get("/_app_icon");
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->body, "CUSTOM");
}

TEST_F(PageTest, EveryReplyIsNotSniffed) {
  auto c = host().client();
  std::vector<std::pair<std::string, httplib::Result>> replies;
  replies.emplace_back("403 guard", c.Post("/_edit/asset", "x", "application/octet-stream"));
  replies.emplace_back("405 fallback", c.Post("/missing.png", {{"x-quorel-token", host().token()}}, "", "text/plain"));
  replies.emplace_back("405 method", c.Post("/_title", {{"x-quorel-token", host().token()}}, "", "text/plain"));
  replies.emplace_back("404", c.Get("/missing.png"));
  replies.emplace_back("200", c.Get("/_title"));
  for (auto& [name, res] : replies) {
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->get_header_value_count("X-Content-Type-Options"), 1u) << name;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << name;
  }
}

TEST(WelcomeAssets, ServedWithTheirTypes) {
  TempDir tmp;
  PageHost host(tmp.path(), {"--welcome"});
  auto c = host.client();
  for (auto [path, type] : {std::pair{"/app.css", "text/css; charset=utf-8"},
                            std::pair{"/_static/style.css", "text/css; charset=utf-8"},
                            std::pair{"/welcome.js", "application/javascript; charset=utf-8"},
                            std::pair{"/_i18n.js", "application/javascript; charset=utf-8"},
                            std::pair{"/_static/logo.png", "image/png"}, std::pair{"/_app_icon", "image/x-icon"}}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), type) << path;
  }
  EXPECT_EQ(c.Get("/_editorjs/editor.js")->status, 404);
}

}  // namespace
