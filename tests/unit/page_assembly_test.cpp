// compose_page's splice cases, the token script, script hashes and the
// escapes for page scripts.
#include "page_assembly.h"

#include <gtest/gtest.h>

#include <string>

#include "i18n.h"
#include "page_embed.h"

using namespace quorel;

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

const std::string HEAD_FIRST = "\r\n<script>\r\nwindow.__mdUiSettings={};";
const std::string STYLE = "\r\n<style>\r\n/* global.css";
const std::string TAIL_FIRST = "\r\n<script>\r\n/* edit.js";
const std::string TAIL_LAST = "\r\n<script>\r\n/* mindmap.js";
const std::string BODY_CLIENT = "/* live-reload.js";
const std::string HEAD_CLIENT = "/* live-reload-head";

TEST(ComposePage, SpliceCases) {
  struct Case {
    const char* name;
    std::string html;
    bool live_reload;
    std::size_t heads, tails, body_clients, head_clients;
    bool wrapped;
  };
  const Case cases[] = {
      {"rendered document", "<html><head></head><body><p>x</p></body></html>", true, 1, 1, 1, 0, false},
      {"rendered document, static", "<html><head></head><body><p>x</p></body></html>", false, 1, 1, 0, 0, false},
      // A document's own "</body>" (raw HTML) is no place for the page's scripts.
      {"two body ends", "<head></head><body>a</body><body>b</body>", true, 1, 1, 1, 0, false},
      {"body end without head end", "<body>a</body>", true, 0, 1, 1, 0, false},
      {"head end only", "<html><head><title>t</title></head><p>x</p>", true, 1, 1, 0, 1, false},
      {"head end only, static", "<html><head></head><p>x</p>", false, 1, 1, 0, 0, false},
      {"neither", "<p>fragment</p>", true, 1, 1, 0, 0, true},
      {"markers are case-sensitive", "<HEAD></HEAD><BODY>x</BODY>", true, 1, 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    std::string page = compose_page(c.html, c.live_reload, true, "{}");
    EXPECT_EQ(count_of(page, HEAD_FIRST), c.heads) << c.name;
    EXPECT_EQ(count_of(page, STYLE), c.heads) << c.name;
    EXPECT_EQ(count_of(page, TAIL_FIRST), c.tails) << c.name;
    EXPECT_EQ(count_of(page, TAIL_LAST), c.tails) << c.name;
    EXPECT_EQ(count_of(page, BODY_CLIENT), c.body_clients) << c.name;
    EXPECT_EQ(count_of(page, HEAD_CLIENT), c.head_clients) << c.name;
    EXPECT_EQ(page.rfind("<!DOCTYPE html><html><head><meta charset=\"UTF-8\">\r\n<script>", 0) == 0, c.wrapped)
        << c.name;
    EXPECT_EQ(page.find("{{VERSION}}"), std::string::npos) << c.name;
  }
}

TEST(ComposePage, ExtrasStandAtTheEndsAndCountOnlyWherePlaced) {
  PageExtras extras{"<i>head</i>", {"'sha256-h'"}, "<i>body</i>", {"'sha256-b'"}};
  struct Case {
    const char* name;
    std::string html;
    bool body_placed;
  };
  const Case cases[] = {
      {"rendered document", "<html><head></head><body><p>x</p></body></html>", true},
      {"head end only", "<html><head></head><p>x</p>", false},
      {"neither", "<p>x</p>", true},
  };
  for (const Case& c : cases) {
    ComposedPage composed = compose_page_with_hashes(c.html, true, true, "{}", extras);
    const std::string& page = composed.html;
    auto has = [&](const char* h) {
      return std::find(composed.script_hashes.begin(), composed.script_hashes.end(), h) != composed.script_hashes.end();
    };
    EXPECT_EQ(count_of(page, "<i>head</i></head>"), 1u) << c.name;
    EXPECT_LT(page.find(STYLE), page.find("<i>head</i>")) << c.name;
    EXPECT_TRUE(has("'sha256-h'")) << c.name;
    EXPECT_EQ(count_of(page, "<i>body</i></body>"), c.body_placed ? 1u : 0u) << c.name;
    EXPECT_EQ(has("'sha256-b'"), c.body_placed) << c.name;
    if (c.body_placed) {
      EXPECT_LT(page.find(TAIL_LAST), page.find("<i>body</i>")) << c.name;
    }
  }
}

TEST(ComposePage, PiecesStandWhereTheyBelong) {
  std::string page = compose_page("<html><head>H</head><body>B</body></html>", true, true, "{\"zoom_fs\":1.2}");
  // The tail follows the server-event client and ends directly before the body end.
  std::size_t client = page.find(BODY_CLIENT);
  std::size_t edit = page.find(TAIL_FIRST);
  ASSERT_NE(client, std::string::npos);
  EXPECT_LT(client, edit);
  EXPECT_EQ(page.substr(client, edit - client).find("\r\n<script>\r\n/*", 1), std::string::npos);
  EXPECT_NE(page.find("</script>\r\n</body></html>"), std::string::npos);
  // Head pieces, then the style, right before the head end.
  EXPECT_EQ(page.find("<html><head>H" + HEAD_FIRST.substr(0, 12)), 0u);
  EXPECT_NE(page.find("</style>\r\n</head><body>B"), std::string::npos);
  EXPECT_NE(page.find("window.__mdUiSettings={\"zoom_fs\":1.2};\r\n"), std::string::npos);

  std::string head_only = compose_page("<head></head>rest", true, true, "{}");
  EXPECT_NE(head_only.find("</style>\r\n\r\n<script>\r\n" + HEAD_CLIENT), std::string::npos);
  EXPECT_NE(head_only.find("</script>\r\n</head>rest\r\n<script>\r\n/* edit.js"), std::string::npos);
  EXPECT_EQ(head_only.substr(head_only.size() - 11), "</script>\r\n");
}

TEST(ComposePage, TranslationsFollowTheLanguage) {
  i18n_set_language(Language::En);
  std::string page = compose_page("<p>x</p>", false, false, "{}");
  EXPECT_NE(page.find(";window.__lang=\"en\";\r\n</script>\r\n"), std::string::npos);
  i18n_set_language(Language::ZhCN);
  page = compose_page("<p>x</p>", false, false, "{}");
  EXPECT_NE(page.find(";window.__lang=\"zh-CN\";\r\n</script>\r\n"), std::string::npos);
}

TEST(ComposePage, HashesCoverEveryScriptPlaced) {
  for (bool edit : {true, false}) {
    ComposedPage composed = compose_page_with_hashes("<head></head><body></body>", true, edit, "{\"a\":1}");
    const std::string& page = composed.html;
    std::size_t n = 0;
    for (std::size_t pos = page.find("<script>"); pos != std::string::npos; pos = page.find("<script>", pos + 1)) {
      std::size_t end = page.find("</script>", pos);
      std::string hash = script_hash_source(page.substr(pos + 8, end - pos - 8));
      EXPECT_NE(std::find(composed.script_hashes.begin(), composed.script_hashes.end(), hash),
                composed.script_hashes.end())
          << page.substr(pos, 60);
      ++n;
    }
    EXPECT_EQ(n, composed.script_hashes.size()) << "one hash per distinct element";
  }
}

TEST(ScriptHash, TheBuildsHashesAreTheBrowsers) {
  ASSERT_FALSE(embedded::embedded_scripts().empty());
  for (const auto& script : embedded::embedded_scripts()) {
    EXPECT_EQ(script.hash(), script_element_hash(script.text())) << script.name;
  }
}

TEST(ScriptHash, ReadsLineEndsAsTheBrowserDoes) {
  // sha256 of "a\nb\n" and of "" in base64.
  EXPECT_EQ(script_hash_source("a\r\nb\r"), script_hash_source("a\nb\n"));
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_element_hash("\r\n<script>\r\nx</script>\r\n"), script_hash_source("\nx"));
  EXPECT_EQ(page_content_security_policy({"'sha256-a'", "'sha256-b'"}),
            "script-src 'self' 'sha256-a' 'sha256-b'; object-src 'none'; base-uri 'none'");
}

TEST(TokenScript, Shape) {
  std::string token(64, 'a');
  std::string s = token_script(token);
  EXPECT_EQ(s.rfind("<script>window.__MD_TOKEN='" + token + "';", 0), 0u);
  EXPECT_EQ(s.substr(s.size() - 9), "</script>");
  EXPECT_EQ(count_of(s, "</script>"), 1u);
  EXPECT_NE(s.find("x-quorel-token"), std::string::npos);
}

TEST(PageEscapes, ScriptStrings) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\Users\\it's", "C:\\\\Users\\\\it\\'s"},
      {"</script><b>", "\\u003c/script>\\u003cb>"},
      {"a\r\nb", "a\\r\\nb"},
      {"x\u2028y\u2029z", "x\\u2028y\\u2029z"},
      {"中文 ok", "中文 ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_js_single_quoted(c.in), c.out) << c.in;
  EXPECT_EQ(escape_json_for_script("{\"a\":\"</script>\"}"), "{\"a\":\"\\u003c/script>\"}");
}

TEST(AppVersion, TrimmedStoredText) { EXPECT_EQ(app_version_text(), "1.0.153"); }

}  // namespace
