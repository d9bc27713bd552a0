// The page-library cache and its HTTPS client, against a local HTTPS server
// with a throw-away certificate.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "library_digests.h"
#include "page_embed.h"
#include "page_libraries.h"
#include "support/https_test_server.h"
#include "support/test_support.h"
#include "text_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorel::test {
namespace {

// An isolated per-user root, with the client trusting the test server.
class PageLibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    for (auto& [k, val] : isolated_env(root_.path())) env_.push_back(std::make_unique<ScopedEnv>(k, val));
    env_.push_back(std::make_unique<ScopedEnv>("QUOREL_CA_FILE", server_.ca_file().string()));
    for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<ScopedEnv>(proxy, std::nullopt));
  }

  std::shared_ptr<DownloadClient> client() {
    auto c = DownloadClient::create(LIBRARY_TIMEOUTS);
    EXPECT_TRUE(c.ok());
    return *c;
  }

  TempDir root_;
  HttpsTestServer server_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(PageLibrariesTest, FetchBytesRepliesAndErrors) {
  server_.serve("/ok.js", "console.log(1);");
  server_.serve("/empty.js", "");
  server_.serve("/gone.js", "nope", 410);
  server_.serve("/broken.js", "oops", 500);
  server_.truncate("/cut.js", "0123456789", 1000);
  server_.redirect("/moved.js", server_.base("/ok.js"));
  server_.redirect("/to-plain.js", "http://127.0.0.1:" + std::to_string(server_.port()) + "/ok.js");
  auto c = client();

  auto ok = fetch_bytes(*c, server_.base("/ok.js"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "console.log(1);");
  auto empty = fetch_bytes(*c, server_.base("/empty.js"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");
  auto moved = fetch_bytes(*c, server_.base("/moved.js"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, "console.log(1);");

  struct Case {
    std::string what, path, error_prefix;
  };
  const std::vector<Case> failures = {
      {"no such file", "/missing.js", "HTTP 404 Not Found"},
      {"gone", "/gone.js", "HTTP 410 Gone"},
      {"server error", "/broken.js", "HTTP 500 Internal Server Error"},
      {"body cut short", "/cut.js", "读取响应失败: "},
  };
  for (const auto& f : failures) {
    auto r = fetch_bytes(*c, server_.base(f.path));
    ASSERT_FALSE(r.ok()) << f.what;
    EXPECT_EQ(r.error().rfind(f.error_prefix, 0), 0u) << f.what << ": " << r.error();
  }
  EXPECT_EQ(fetch_bytes(*c, server_.base("/gone.js")).error(), "HTTP 410 Gone");

  // A redirect to plain HTTP is not followed: the plain address is never asked.
  const std::size_t before = server_.requests().size();
  auto plain = fetch_bytes(*c, server_.base("/to-plain.js"));
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().find("HTTP "), std::string::npos) << plain.error();
  EXPECT_EQ(server_.requests().size(), before + 1);
}

TEST_F(PageLibrariesTest, OnlyVerifiedHttpsIsFetched) {
  server_.serve("/ok.js", "x");
  // A plain-HTTP address is refused before any connection.
  auto c = client();
  auto plain = fetch_bytes(*c, "http://127.0.0.1:" + std::to_string(server_.port()) + "/ok.js");
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.error().find("http"), std::string::npos) << plain.error();

  // Without the test CA the certificate is not trusted.
  {
    ScopedEnv no_ca("QUOREL_CA_FILE", std::nullopt);
    auto untrusted = fetch_bytes(*client(), server_.base("/ok.js"));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().find("HTTP "), std::string::npos) << untrusted.error();
  }
  // A name the certificate does not carry fails the host check.
  auto wrong_host = fetch_bytes(*c, "https://localhost:" + std::to_string(server_.port()) + "/ok.js");
  ASSERT_FALSE(wrong_host.ok());
  EXPECT_EQ(server_.hits("/ok.js"), 0);

  // Nothing listening: the client's own text, no HTTP status.
  int closed = pick_free_port();
  auto refused = fetch_bytes(*c, "https://127.0.0.1:" + std::to_string(closed) + "/ok.js");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().find("HTTP "), std::string::npos);
  EXPECT_EQ(refused.error().find("读取响应失败"), std::string::npos) << refused.error();
}

TEST_F(PageLibrariesTest, BodiesOverTheLimitAreRefused) {
  server_.serve("/big.js", std::string(5000, 'a'));
  server_.truncate("/big-unannounced.js", std::string(5000, 'b'), 5000);
  auto c = client();
  for (const char* path : {"/big.js", "/big-unannounced.js"}) {
    auto r = fetch_bytes(*c, server_.base(path), 4096);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "读取响应失败: 响应超过 4096 字节上限") << path;
  }
  auto exact = fetch_bytes(*c, server_.base("/big.js"), 5000);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), 5000u);
}

TEST_F(PageLibrariesTest, FetchStagesTellWhereItFailed) {
  server_.truncate("/cut.woff2", "abc", 100);
  auto c = client();
  struct Case {
    std::string url;
    FetchStage stage;
    std::string message;  // empty: any
  };
  const std::vector<Case> cases = {
      {server_.base("/nothing.woff2"), FetchStage::Status, "404 Not Found"},
      {server_.base("/cut.woff2"), FetchStage::Body, ""},
      {"https://127.0.0.1:" + std::to_string(pick_free_port()) + "/x", FetchStage::Connect, ""},
  };
  for (const auto& k : cases) {
    FetchReply r = c->get(k.url, MAX_FONT_FILE_BYTES);
    ASSERT_FALSE(r.ok()) << k.url;
    EXPECT_EQ(static_cast<int>(r.error->stage), static_cast<int>(k.stage)) << k.url << ": " << r.error->message;
    if (!k.message.empty()) {
      EXPECT_EQ(r.error->message, k.message);
    }
    EXPECT_FALSE(r.error->message.empty());
  }
}

TEST_F(PageLibrariesTest, CachePlacesFollowTheLocalDataFolder) {
  const fs::path local = root_ / "local" / "quorel";
  EXPECT_EQ(mermaid_cache_file(), local / "mermaid.min.js");
  EXPECT_EQ(highlight_cache_dir(), local / "highlight");
  EXPECT_EQ(markmap_cache_dir(), local / "markmap");
  EXPECT_EQ(visimer_cache_dir(), local / "visimer");
  EXPECT_EQ(katex_cache_dir(), local / "katex");
  EXPECT_EQ(editorjs_cache_file(), local / "editor" / "quorel-editor.js");
  {
    ScopedEnv empty("LOCALAPPDATA", "");
    EXPECT_EQ(mermaid_cache_file(), root_ / "roaming" / "quorel" / "mermaid.min.js");
  }
  // Paths only: nothing is created.
  EXPECT_FALSE(fs::exists(local));
}

TEST_F(PageLibrariesTest, SourcesUseTheConfiguredHosts) {
  {
    ScopedEnv c1("QUOREL_CDN1_BASE", std::nullopt);
    ScopedEnv c2("QUOREL_CDN2_BASE", std::nullopt);
    ScopedEnv c3("QUOREL_CDN3_BASE", std::nullopt);
    ScopedEnv m("QUOREL_PAGE_LIBRARY_BASE", std::nullopt);
    auto visimer = library_files(PageLibrary::Visimer);
    ASSERT_EQ(visimer.size(), 2u);
    for (const auto& file : visimer)
      for (const auto& u : file.urls) EXPECT_EQ(u.rfind("https://", 0), 0u) << u;
    EXPECT_EQ(library_files(PageLibrary::Mermaid).at(0).urls.at(0),
              "https://cdn.jsdelivr.net/npm/mermaid@11.12.0/dist/mermaid.min.js");
  }
  ScopedEnv c1("QUOREL_CDN1_BASE", "https://one.test/");
  ScopedEnv c2("QUOREL_CDN2_BASE", "https://two.test/libs");
  ScopedEnv c3("QUOREL_CDN3_BASE", "https://three.test");
  ScopedEnv m("QUOREL_PAGE_LIBRARY_BASE", "https://mirror.test");
  EXPECT_EQ(library_files(PageLibrary::Mermaid).at(0).urls,
            (std::vector<std::string>{"https://one.test/npm/mermaid@11.12.0/dist/mermaid.min.js",
                                      "https://two.test/libs/ajax/libs/mermaid/11.12.0/mermaid.min.js",
                                      "https://mirror.test/static/mermaid.min.js"}));
  auto highlight = library_files(PageLibrary::Highlight);
  ASSERT_EQ(highlight.size(), 3u);
  EXPECT_EQ(highlight[2].name, "github-dark.min.css");
  EXPECT_EQ(highlight[2].urls.at(1), "https://two.test/libs/ajax/libs/highlight.js/11.9.0/styles/github-dark.min.css");
  auto markmap = library_files(PageLibrary::Markmap);
  ASSERT_EQ(markmap.size(), 3u);
  EXPECT_EQ(markmap[1].name, "markmap-view.min.js");
  EXPECT_EQ(markmap[1].urls,
            (std::vector<std::string>{"https://one.test/npm/markmap-view@0.18.12/dist/browser/index.js",
                                      "https://two.test/libs/npm/markmap-view@0.18.12/dist/browser/index.js",
                                      "https://mirror.test/static/markmap/markmap-view.min.js"}));
  auto visimer = library_files(PageLibrary::Visimer);
  EXPECT_EQ(visimer[1].urls,
            (std::vector<std::string>{"https://one.test/npm/@visimer/dom@1.1.2/dist/index.js",
                                      "https://three.test/@visimer/dom@1.1.2/dist/index.js",
                                      "https://mirror.test/static/visimer/dom.js"}));
  EXPECT_EQ(katex_base_url(), "https://two.test/libs/ajax/libs/KaTeX/0.16.9");
  EXPECT_EQ(editorjs_source_url(), "https://mirror.test/static/quorel-editor.js");
}

TEST_F(PageLibrariesTest, CacheWritesAreWholeOrNothing) {
  const fs::path dir = root_ / "cache";
  fs::create_directories(dir);
  const fs::path file = dir / "lib.js";
  ASSERT_TRUE(write_cache_file(file, "first").ok());
  ASSERT_TRUE(write_cache_file(file, "second").ok());
  EXPECT_EQ(read_file(file), "second");
  // No temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"lib.js"});

  // A folder that does not exist: an error, nothing written.
  Status missing = write_cache_file(dir / "no" / "lib.js", "x");
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
  // A target that is a folder: the rename fails, the temporary file is removed.
  fs::create_directories(dir / "taken.js" / "inner");
  EXPECT_FALSE(write_cache_file(dir / "taken.js", "x").ok());
  names.clear();
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"lib.js", "taken.js"}));

  EXPECT_EQ(read_cache_file(file), std::optional<std::string>("second"));
  EXPECT_EQ(read_cache_file(dir / "taken.js"), std::nullopt);
  EXPECT_EQ(read_cache_file(dir / "none.js"), std::nullopt);
}

TEST_F(PageLibrariesTest, MissingFilesInListOrder) {
  const fs::path dir = root_ / "fonts";
  fs::create_directories(dir);
  write_file(dir / "b.woff2", "b");
  EXPECT_EQ(first_missing_file({"a.woff2", "b.woff2", "c.woff2"}, dir),
            (std::vector<std::string>{"a.woff2", "c.woff2"}));
  EXPECT_EQ(first_missing_file({"b.woff2"}, dir), std::vector<std::string>{});
  EXPECT_EQ(first_missing_file({"a", "b"}, root_ / "absent"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(KATEX_FONT_FILES.size(), 20u);
  EXPECT_EQ(KATEX_FONT_FILES.front(), "KaTeX_AMS-Regular.woff2");
  EXPECT_EQ(KATEX_FONT_FILES.back(), "KaTeX_Typewriter-Regular.woff2");
}

TEST_F(PageLibrariesTest, FontTaskSkipsFailuresAndKeepsTheRest) {
  auto font = [](const std::string& name) {
    return read_file(fs::path(QUOREL_SOURCE_DIR) / "node_modules" / "katex" / "dist" / "fonts" / name);
  };
  const std::string a = "KaTeX_AMS-Regular.woff2", b = "KaTeX_Main-Bold.woff2", c = "KaTeX_Main-Italic.woff2",
                    d = "KaTeX_Size1-Regular.woff2", e = "KaTeX_Size2-Regular.woff2";
  server_.serve("/k/fonts/" + a, font(a));
  server_.truncate("/k/fonts/" + b, "par", 50);
  server_.serve("/k/fonts/" + d, font(d));
  server_.serve("/k/fonts/" + e, "not the font");
  const fs::path fonts = root_ / "fonts";
  fs::create_directories(fonts);
  download_katex_fonts_task(server_.base("/k"), fonts, {a, b, c, d, e});
  EXPECT_EQ(read_file(fonts / a), font(a));
  EXPECT_EQ(read_file(fonts / d), font(d));
  EXPECT_FALSE(fs::exists(fonts / b));
  EXPECT_FALSE(fs::exists(fonts / c));
  EXPECT_FALSE(fs::exists(fonts / e)) << "a font that is not the pinned one is not kept";
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fonts)) ++entries;
  EXPECT_EQ(entries, 2u);
  // One request per font, in order.
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/k/fonts/" + a, "/k/fonts/" + b, "/k/fonts/" + c,
                                                          "/k/fonts/" + d, "/k/fonts/" + e}));
}

// Every file the program downloads has its digest pinned, equal to the file of
// the same version's published package; a version bump without new digests fails here.
TEST(PinnedDigests, EqualThePublishedPackagesOfTheVersionsDownloaded) {
  const fs::path npm = fs::path(QUOREL_SOURCE_DIR) / "node_modules";
  auto version_of = [&](const std::string& package) {
    return nlohmann::json::parse(read_file(npm / package / "package.json")).at("version").get<std::string>();
  };
  EXPECT_EQ(version_of("mermaid"), MERMAID_VERSION);
  EXPECT_EQ(version_of("@highlightjs/cdn-assets"), HIGHLIGHT_VERSION);
  EXPECT_EQ(version_of("d3"), D3_VERSION);
  EXPECT_EQ(version_of("markmap-view"), MARKMAP_VERSION);
  EXPECT_EQ(version_of("markmap-lib"), MARKMAP_VERSION);
  EXPECT_EQ(version_of("katex"), KATEX_VERSION);

  // Cache key -> the package file it must equal.
  std::map<std::string, fs::path> published = {
      {"mermaid.min.js", npm / "mermaid/dist/mermaid.min.js"},
      {"highlight/highlight.min.js", npm / "@highlightjs/cdn-assets/highlight.min.js"},
      {"highlight/github.min.css", npm / "@highlightjs/cdn-assets/styles/github.min.css"},
      {"highlight/github-dark.min.css", npm / "@highlightjs/cdn-assets/styles/github-dark.min.css"},
      {"markmap/d3.min.js", npm / "d3/dist/d3.min.js"},
      {"markmap/markmap-view.min.js", npm / "markmap-view/dist/browser/index.js"},
      {"markmap/markmap-lib.min.js", npm / "markmap-lib/dist/browser/index.iife.js"},
      {"katex/katex.min.js", npm / "katex/dist/katex.min.js"},
      {"katex/katex.min.css", npm / "katex/dist/katex.min.css"},
  };
  for (const auto& name : KATEX_FONT_FILES) published["katex/fonts/" + name] = npm / "katex/dist/fonts" / name;
  for (PageLibrary library : {PageLibrary::Mermaid, PageLibrary::Highlight, PageLibrary::Markmap}) {
    for (const auto& file : library_files(library)) {
      const std::string key = library_cache_key(library, file.name);
      EXPECT_EQ(published.count(key), 1u) << key << " is downloaded but has no package file to check against";
    }
  }
  for (const auto& [key, file] : published) {
    auto pin = pinned_sha256(key);
    ASSERT_TRUE(pin) << key;
    EXPECT_EQ(*pin, sha256_hex_of(read_file(file))) << key;
  }
  // The test build pins the stand-in visimer modules; the editor script, the built-in copy.
  for (const std::string name : {"core.js", "dom.js"}) {
    auto pin = pinned_sha256("visimer/" + name);
    ASSERT_TRUE(pin) << name;
    EXPECT_EQ(*pin, sha256_hex_of(read_file(fs::path(QUOREL_SOURCE_DIR) / "tests/fixtures/visimer" / name)));
  }
  EXPECT_EQ(pinned_sha256("editor/quorel-editor.js"), sha256_hex_of(embedded::page_editor_js()));
  EXPECT_FALSE(pinned_sha256("katex/fonts/KaTeX_Other.woff2"));
}

TEST_F(PageLibrariesTest, EmbeddedEditorScriptIsWrittenToTheCache) {
  ASSERT_TRUE(write_embedded_editorjs().ok());
  EXPECT_EQ(read_file(editorjs_cache_file()), std::string(embedded::page_editor_js()));
  // A cache folder that cannot be made: the error comes back.
  fs::remove_all(editorjs_cache_file().parent_path());
  write_file(editorjs_cache_file().parent_path(), "a file in the way");
  EXPECT_FALSE(write_embedded_editorjs().ok());
}

}  // namespace
}  // namespace quorel::test
