// HTML export: image inlining, the page it builds, and POST /_export_html
// through the real binary with the scripted Save As dialog.
#include "export_html.h"

#include <sys/stat.h>

#include <openssl/evp.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "page_assembly.h"
#include "page_embed.h"
#include "support/headless_viewer.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string img(const std::string& src) { return "<img src=\"" + src + "\" alt=\"x\">"; }
std::string data_img(const std::string& mime, const std::string& bytes) {
  return img("data:" + mime + ";base64," + b64(bytes));
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class InlineImages : public ::testing::Test {
 protected:
  TempDir root;
  fs::path docs = root / "docs";
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::string spaced = std::string("\x89PNG\r\n\x1a\nspaced");
  const std::string jpeg = "\xFF\xD8\xFFjpeg bytes";
  const std::string gif = "GIF89a outside";

  void SetUp() override {
    write_file(docs / "pic.png", png);
    write_file(docs / "img a.PNG", spaced);
    write_file(docs / "sub" / "p.jpeg", jpeg);
    write_file(docs / "scan.tiff", "tiff");
    write_file(docs / "icon.svg", "<svg/>");
    write_file(root / "outside" / "o.gif", gif);
    // What a link in the folder leads to decides, not the name the document uses.
    fs::create_symlink("pic.png", docs / "linked.png");
    fs::create_symlink(root / "outside" / "o.gif", docs / "to-outside.gif");
    write_file(root / "secret.txt", "secret");
    fs::create_symlink(root / "secret.txt", docs / "secret.png");
    fs::create_symlink("/proc/self/environ", docs / "env.png");
    fs::create_symlink("/etc/passwd", docs / "passwd.svg");
    write_file(docs / "text.png", "not a picture");
    fs::create_directories(docs / "folder.png");
    ASSERT_EQ(::mkfifo((docs / "pipe.png").c_str(), 0600), 0);
  }
};

TEST_F(InlineImages, LocalFilesOfKnownTypesBecomeDataUrls) {
  struct Case {
    const char* name;
    std::string src;
    std::string want;  // the whole element after inlining
  } cases[] = {
      {"local image", "pic.png", data_img("image/png", png)},
      {"fragment dropped", "pic.png#frag", data_img("image/png", png)},
      {"query stays part of the name", "pic.png?v=2", img("pic.png?v=2")},
      {"percent-decoded, extension in any case", "img%20a.PNG", data_img("image/png", spaced)},
      {"sub folder", "sub/p.jpeg", data_img("image/jpeg", jpeg)},
      {"svg", "icon.svg", data_img("image/svg+xml", "<svg/>")},
      {"missing image", "missing.png", img("missing.png")},
      {"type outside the table", "scan.tiff", img("scan.tiff")},
      {"no extension", "pic", img("pic")},
      {"https", "https://example.com/pic.png", img("https://example.com/pic.png")},
      {"http", "http://example.com/pic.png", img("http://example.com/pic.png")},
      {"protocol-relative", "//cdn.example.com/pic.png", img("//cdn.example.com/pic.png")},
      {"data url", "data:image/png;base64,AAAA", img("data:image/png;base64,AAAA")},
      {"a folder with an image name", "folder.png", img("folder.png")},
      {"a pipe with an image name is never read", "pipe.png", img("pipe.png")},
      {"a control byte never reaches a path", "pic.png%00.png", img("pic.png%00.png")},
      {"empty source", "", img("")},
      // The document may reference pictures beside its folder, as the image route serves them.
      {"outside the document folder", "../outside/o.gif", data_img("image/gif", gif)},
      {"absolute path", (root / "outside" / "o.gif").string(), data_img("image/gif", gif)},
      {"a link to an image", "linked.png", data_img("image/png", png)},
      {"a link to an image outside", "to-outside.gif", data_img("image/gif", gif)},
      {"a link to a text file", "secret.png", img("secret.png")},
      {"a link into /proc", "env.png", img("env.png")},
      {"a link to a system file", "passwd.svg", img("passwd.svg")},
      {"a text file with an image name", "text.png", img("text.png")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inline_local_images(img(c.src), docs), c.want) << c.name;
  }
}

TEST_F(InlineImages, TextAroundAndBetweenImagesStays) {
  std::string html = "<p>a <img class=\"w\" src=\"pic.png\"> b</p><IMG src=\"pic.png\"><img data-src=\"x\" src=\"missing.png\">"
                     "<img\nsrc=\"pic.png\"/>";
  std::string url = "data:image/png;base64," + b64(png);
  std::string want = "<p>a <img class=\"w\" src=\"" + url + "\"> b</p><IMG src=\"pic.png\">"
                     "<img data-src=\"x\" src=\"missing.png\"><img\nsrc=\"" + url + "\"/>";
  EXPECT_EQ(inline_local_images(html, docs), want);
}

TEST_F(InlineImages, LargeImagesAreEmbeddedWhole) {
  std::string big("RIFF\0\0\0\0WEBP", 12);
  for (int i = 0; i < 300001; ++i) big.push_back(static_cast<char>(i * 7));
  write_file(docs / "big.webp", big);
  EXPECT_EQ(inline_local_images(img("big.webp"), docs), data_img("image/webp", big));
}

// ---- the page ------------------------------------------------------------

const std::string DOC_HEAD = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>t</title>\n</head>\n<body>\n";
const std::string DOC_END = "</body>\n</html>\n";
std::string doc(const std::string& body) { return DOC_HEAD + body + DOC_END; }

// The text of the window.__mdUiSettings object in the page.
json ui_of(const std::string& page) {
  const std::string key = "window.__mdUiSettings=";
  auto at = page.find(key);
  if (at == std::string::npos) return nullptr;
  at += key.size();
  return json::parse(page.substr(at, page.find(";\r\n", at) - at));
}

// The export globals script's assignments.
std::string globals_of(const std::string& page) {
  auto at = page.find("</script>\r\n\r\n<script>\r\n", page.find("window.__mdUiSettings="));
  if (at == std::string::npos) return "?";
  at += std::string("</script>\r\n\r\n<script>\r\n").size();
  return page.substr(at, page.find("\r\n</script>", at) - at);
}

TEST(ExportPage, PiecesStandWhereThePageNeedsThem) {
  AppConfig cfg;
  std::string page = build_export_html(doc("<p data-md-line=\"1\">Hi</p>\n"), "/docs/a.md", std::nullopt, cfg);
  auto head_end = page.find("</head>");
  ASSERT_NE(head_end, std::string::npos);
  std::string head = page.substr(0, head_end);
  // Head: policy, static flag, settings, globals, translations, looks, then the stylesheet.
  std::vector<std::string> in_order = {
      "<meta http-equiv=\"Content-Security-Policy\"",
      "<script>window.__mdExportStatic=true;</script>",
      "window.__mdUiSettings=",
      std::string(embedded::page_export_ui_settings_force_js()),
      "window.__i18n=",
      std::string(embedded::page_i18n_runtime_js()),
      std::string(embedded::page_theme_js()) + std::string(embedded::page_color_scheme_js()) +
          std::string(embedded::page_corner_style_js()) + std::string(embedded::page_toc_room_js()) +
          std::string(embedded::page_global_css()) + "</head>",
  };
  std::size_t pos = 0;
  for (const auto& piece : in_order) {
    auto at = page.find(piece, pos);
    ASSERT_NE(at, std::string::npos) << piece.substr(0, 60);
    EXPECT_LT(at, head_end + 7) << piece.substr(0, 60);
    pos = at + 1;
  }
  // Tail and footer before the body end.
  std::string tail = std::string(embedded::page_findbar_js()) + std::string(embedded::page_anchor_js()) +
                     std::string(embedded::page_toc_js()) + std::string(embedded::page_heading_fold_js()) +
                     std::string(embedded::page_position_js()) + std::string(embedded::page_scrollbar_js()) +
                     std::string(embedded::page_zoom_js()) + std::string(embedded::page_table_view_js()) +
                     std::string(embedded::page_media_view_js()) + "</body>";
  EXPECT_NE(page.find(tail), std::string::npos);
  EXPECT_NE(page.find("</p>\n\r\n<footer style=\"margin-top:56px;"), std::string::npos);
  EXPECT_EQ(page.find("{{VERSION}}"), std::string::npos);
  EXPECT_EQ(page.find("{{EDITION}}"), std::string::npos);
  // No library links and none of the modules that need them, nor any editing or server furniture.
  for (std::string_view absent :
       {embedded::page_mermaid_js(), embedded::page_katex_loader_js(), embedded::page_highlight_js(),
        embedded::page_titlebar_js(), embedded::page_settings_panel_js(), embedded::page_css_studio_js(),
        embedded::page_wordcount_js(), embedded::page_snippet_plugins_js(), embedded::page_edit_mode_js(),
        embedded::page_live_edit_script(), embedded::page_mindmap_js(), embedded::page_live_reload_js(),
        embedded::page_live_reload_head_js(), embedded::page_ui_settings_seed_js(), embedded::page_shortcut_seed_js()}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent.substr(0, 60);
  }
  EXPECT_EQ(page.find("<script src="), std::string::npos);
  EXPECT_EQ(page.find("<link rel=\"stylesheet\""), std::string::npos);
  EXPECT_EQ(page.find("__mdEditorJsUrl"), std::string::npos);
}

TEST(ExportPage, LibrariesFollowWhatTheDocumentUses) {
  AppConfig cfg;
  const std::string base(EXPORT_STATIC_BASE);
  std::string mermaid = build_export_html(
      doc("<pre><code class=\"language-mermaid\">graph TD</code></pre>\n"), "/d/a.md", std::nullopt, cfg);
  // Without a cached copy: the mirror's address, then the notice that tells when it does not arrive.
  auto in_order = [](const std::string& page, std::initializer_list<std::string> parts) {
    std::size_t at = 0;
    for (const auto& p : parts) {
      at = page.find(p, at);
      if (at == std::string::npos) return false;
      at += p.size();
    }
    return true;
  };
  EXPECT_TRUE(in_order(mermaid, {"\r\n<script src=\"" + base + "/static/mermaid.min.js\"></script>",
                                 "__md_missing_", "page.libraryMissing", std::string(embedded::page_mermaid_js())}));
  // A language class also brings the highlight sheets, their theme sync and the library; code brings highlight.js.
  EXPECT_NE(mermaid.find("<link rel=\"stylesheet\" href=\"" + base + "/static/github.min.css\" id=\"__md_hl_light\">"),
            std::string::npos);
  EXPECT_NE(mermaid.find("<link rel=\"stylesheet\" href=\"" + base + "/static/github-dark.min.css\" id=\"__md_hl_dark\">"),
            std::string::npos);
  EXPECT_TRUE(in_order(mermaid, {"</script>\r\n<script src=\"" + base + "/static/highlight.min.js\"></script>",
                                 "page.libraryMissing", std::string(embedded::page_highlight_js())}));
  EXPECT_EQ(mermaid.find("katex.min"), std::string::npos);

  std::string math = build_export_html(doc("<p><x-equation>x^2</x-equation></p>\n"), "/d/a.md", std::nullopt, cfg);
  EXPECT_TRUE(in_order(math, {"\r\n<link rel=\"stylesheet\" href=\"" + base + "/static/katex/katex.min.css\">\r\n<script src=\"" +
                                  base + "/static/katex/katex.min.js\"></script>",
                              "page.libraryMissing", std::string(embedded::page_katex_loader_js())}));
  EXPECT_EQ(math.find("mermaid.min.js"), std::string::npos);
  EXPECT_EQ(math.find(std::string(embedded::page_highlight_js())), std::string::npos);

  std::string plain_code = build_export_html(doc("<pre><code>x</code></pre>\n"), "/d/a.md", std::nullopt, cfg);
  EXPECT_NE(plain_code.find(std::string(embedded::page_highlight_js())), std::string::npos);
  // (the module itself names the library file: only the script element counts)
  EXPECT_EQ(plain_code.find("<script src=\"" + base + "/static/highlight.min.js\">"), std::string::npos);
  EXPECT_EQ(plain_code.find("github.min.css"), std::string::npos);
}

TEST(ExportPage, BakedSettingsAndGlobals) {
  AppConfig cfg;
  cfg.theme = "light";
  cfg.ui.color_scheme = "mint";
  cfg.ui.toc_width = 280;
  const std::string html = doc("<p>x</p>\n");

  ExportPrefs sent{"dark", "", "sharp"};
  std::string page = build_export_html(html, "/d/a.md", sent, cfg);
  json ui = ui_of(page);
  EXPECT_EQ(ui["theme"], "dark");
  EXPECT_EQ(ui["color_scheme"], "");
  EXPECT_EQ(ui["corner_style"], "sharp");
  EXPECT_EQ(ui["toc_width"], 280);
  EXPECT_EQ(globals_of(page), "window.__mdExportTheme='dark';window.__mdExportCornerStyle='sharp';");

  // No preferences: the theme setting, and the scheme and corners as stored.
  page = build_export_html(html, "/d/a.md", std::nullopt, cfg);
  ui = ui_of(page);
  EXPECT_EQ(ui["theme"], "light");
  EXPECT_EQ(ui["color_scheme"], "mint");
  EXPECT_TRUE(ui["corner_style"].is_null());
  EXPECT_EQ(globals_of(page), "window.__mdExportTheme='light';window.__mdExportColorScheme='mint';");

  // Preferences without a theme fall back to the setting; an empty setting gives none.
  cfg.theme = "";
  page = build_export_html(html, "/d/a.md", ExportPrefs{std::nullopt, std::nullopt, "rounded"}, cfg);
  ui = ui_of(page);
  EXPECT_FALSE(ui.contains("theme"));
  EXPECT_EQ(ui["color_scheme"], "mint");
  EXPECT_EQ(globals_of(page), "window.__mdExportColorScheme='mint';window.__mdExportCornerStyle='rounded';");

  cfg.ui.color_scheme.reset();
  page = build_export_html(html, "/d/a.md", std::nullopt, cfg);
  EXPECT_EQ(globals_of(page), "");
}

TEST(ExportPage, SentValuesCannotLeaveTheirScriptString) {
  AppConfig cfg;
  ExportPrefs sent{"it's\\dark", "</script><script>alert(1)//", "a\nb"};
  std::string page = build_export_html(doc("<p>x</p>\n"), "/d/a.md", sent, cfg);
  EXPECT_EQ(globals_of(page),
            "window.__mdExportTheme='it\\'s\\\\dark';window.__mdExportColorScheme='\\u003c/script>\\u003cscript>alert(1)//';"
            "window.__mdExportCornerStyle='a\\nb';");
  EXPECT_EQ(ui_of(page)["color_scheme"], "</script><script>alert(1)//");
  EXPECT_EQ(count(page, "<script>alert(1)"), 0u);
}

TEST(ExportPage, SpliceCases) {
  AppConfig cfg;
  // Two body ends: footer and tail before the last only; head pieces once.
  std::string twice = build_export_html(DOC_HEAD + "<p>a</body>b</p>\n" + DOC_END, "/d/a.md", std::nullopt, cfg);
  EXPECT_EQ(count(twice, "<footer "), 1u);
  EXPECT_NE(twice.find("<p>a</body>b</p>\n\r\n<footer "), std::string::npos);
  EXPECT_EQ(count(twice, "<script>window.__mdExportStatic=true;</script>"), 1u);

  // Head end only: head pieces before it, footer and tail at the very end.
  std::string head_only = build_export_html("<html><head><title>t</title></head><p>x</p>", "/d/a.md", std::nullopt, cfg);
  EXPECT_EQ(head_only.find("<html><head><title>t</title><meta http-equiv"), 0u);
  EXPECT_NE(head_only.find("</head><p>x</p>\r\n<footer "), std::string::npos);
  std::string media(embedded::page_media_view_js());
  EXPECT_EQ(head_only.rfind(media), head_only.size() - media.size());

  // Neither: a minimal document around the text.
  std::string bare = build_export_html("<p>x</p>", "/d/a.md", std::nullopt, cfg);
  EXPECT_EQ(bare.find("<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><meta http-equiv"), 0u);
  EXPECT_NE(bare.find(std::string(embedded::page_global_css()) + "</head><body><p>x</p>\r\n<footer "), std::string::npos);
  EXPECT_EQ(bare.rfind(media + "</body></html>"), bare.size() - media.size() - 14);

  // A body end without a head end: no head pieces.
  std::string no_head = build_export_html("<body><p>x</p></body>", "/d/a.md", std::nullopt, cfg);
  EXPECT_EQ(no_head.find("<script>window.__mdExportStatic=true;</script>"), std::string::npos);
  EXPECT_NE(no_head.find("<footer "), std::string::npos);
}

TEST(ExportPage, PolicyAdmitsThePagesOwnScriptsOnly) {
  AppConfig cfg;
  std::string page = build_export_html(
      doc("<pre><code class=\"language-js\">x</code></pre>\n<script>alert('doc')</script>\n"), "/d/a.md", std::nullopt, cfg);
  auto at = page.find("content=\"script-src ");
  ASSERT_NE(at, std::string::npos);
  std::string policy = page.substr(at + 9, page.find('"', at + 9) - at - 9);
  EXPECT_EQ(policy.find("'unsafe-inline'"), std::string::npos);
  EXPECT_NE(policy.find(" " + std::string(EXPORT_STATIC_BASE) + "/static/; object-src 'none'; base-uri 'none'"),
            std::string::npos);
  EXPECT_EQ(policy.find(script_hash_source("alert('doc')")), std::string::npos);
  // Every inline script the export placed is admitted.
  std::size_t placed = 0;
  for (std::size_t s = page.find("<script>"); s != std::string::npos; s = page.find("<script>", s + 1)) {
    std::size_t e = page.find("</script>", s);
    std::string text = page.substr(s + 8, e - s - 8);
    if (text == "alert('doc')") continue;
    EXPECT_NE(policy.find(script_hash_source(text)), std::string::npos) << text.substr(0, 60);
    ++placed;
  }
  EXPECT_GT(placed, 10u);
}

TEST(ExportPage, ImagesAreInlinedFromTheDocumentsFolder) {
  TempDir dir;
  const std::string png = "\x89PNG\r\n\x1a\npng!";
  write_file(dir / "pic.png", png);
  AppConfig cfg;
  std::string page = build_export_html(doc("<p><img src=\"pic.png\" alt=\"\"></p>\n"), dir / "a.md", std::nullopt, cfg);
  EXPECT_NE(page.find("<img src=\"data:image/png;base64," + b64(png) + "\""), std::string::npos);
}

// ---- the route, through the real binary ----------------------------------

// The viewer on docs/notes.md with a picture, a diagram and a scripted Save As dialog.
class ExportViewer : public HeadlessViewer {
 public:
  explicit ExportViewer(const std::string& config_json) : HeadlessViewer(options(config_json)) {}

  fs::path docs() const { return root() / "docs"; }
  fs::path script() const { return root() / "answers.txt"; }
  fs::path dialog_log() const { return root() / "dialogs.jsonl"; }
  void answer(const std::string& lines) const { write_file(script(), lines); }
  httplib::Result post(const std::string& body, const std::string& type = "application/json",
                       bool with_token = true) const {
    return HeadlessViewer::post("/_export_html", body, type, with_token);
  }

 private:
  static HeadlessViewerOptions options(const std::string& config_json) {
    HeadlessViewerOptions o;
    o.doc_name = "notes.md";
    o.doc_text = "# Notes\n\n![p](pic.png)\n\n```mermaid\ngraph TD\n```\n";
    o.before_start = [config_json](const fs::path& root) {
      write_file(root / "docs" / "pic.png", "\x89PNG\r\n\x1a\nPNG!");
      write_file(root / "roaming" / "quorel" / "config.json", config_json);
      write_file(root / "answers.txt", "");
    };
    o.env["QUOREL_TEST_DIALOG_SCRIPT"] = "{root}/answers.txt";
    o.env["QUOREL_TEST_DIALOG_LOG"] = "{root}/dialogs.jsonl";
    return o;
  }
};

TEST(ExportHtmlRoute, RepliesForEachOutcome) {
  ExportViewer v(R"({"theme":"dark","ui":{"color_scheme":"mint","toc_width":260}})");
  ASSERT_NE(v.port(), 0) << v.err();
  fs::path out = v.docs() / "out.html";
  v.answer("out.html\ncancel\n" + (v.docs() / "no" / "x.html").string() + "\n" + (v.docs() / "typed").string() +
           "\nbare.html\nwrong.html\n");

  auto saved = v.post(R"({"theme":"light","color_scheme":"","corner_style":"sharp","other":1})");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  json reply = json::parse(saved->body);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["path"], out.string());
  EXPECT_EQ(reply["size_bytes"], fs::file_size(out));
  std::string page = read_file(out);
  EXPECT_NE(page.find("<img src=\"data:image/png;base64," + b64("\x89PNG\r\n\x1a\nPNG!") + "\""), std::string::npos);
  EXPECT_NE(page.find("/static/mermaid.min.js\"></script>"), std::string::npos);
  json ui = ui_of(page);
  EXPECT_EQ(ui["theme"], "light");
  EXPECT_EQ(ui["color_scheme"], "");
  EXPECT_EQ(ui["corner_style"], "sharp");
  EXPECT_EQ(ui["toc_width"], 260);

  auto cancelled = v.post("{}");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 200);
  EXPECT_EQ(cancelled->body, R"({"cancelled":true,"ok":true})");

  auto failed = v.post("{}");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, R"({"error":"写入文件失败: No such file or directory","ok":false})");

  // A name typed without an extension gets ".html"; no body exports with the settings.
  auto typed = v.post("", "text/plain");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->status, 200);
  EXPECT_EQ(json::parse(typed->body)["path"], (v.docs() / "typed.html").string());
  ui = ui_of(read_file(v.docs() / "typed.html"));
  EXPECT_EQ(ui["theme"], "dark");
  EXPECT_EQ(ui["color_scheme"], "mint");

  // Malformed JSON and a field of the wrong type are not errors: no preferences.
  for (const auto& [body, file] : {std::pair{std::string("{nope"), "bare.html"},
                                   std::pair{std::string(R"({"theme":5,"corner_style":"sharp"})"), "wrong.html"}}) {
    auto r = v.post(body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << body;
    json u = ui_of(read_file(v.docs() / file));
    EXPECT_EQ(u["theme"], "dark") << body;
    EXPECT_TRUE(u["corner_style"].is_null()) << body;
  }

  // The dialog proposed the document's name in its folder with the HTML filter.
  std::string first = read_file(v.dialog_log());
  json entry = json::parse(first.substr(0, first.find('\n')));
  EXPECT_EQ(entry["kind"], "save");
  EXPECT_EQ(entry["name"], "notes.html");
  EXPECT_EQ(fs::canonical(entry["folder"].get<std::string>()), fs::canonical(v.docs()));
  EXPECT_EQ(entry["filters"], json::parse(R"j([["HTML Files (*.html)", "*.html"]])j"));
  EXPECT_EQ(entry["default_extension"], "html");

  // The token is required.
  auto refused = v.post("{}", "application/json", false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

}  // namespace
}  // namespace quorel::test
