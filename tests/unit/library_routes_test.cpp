// History, favourites, reading positions, folder listings and document links
// over real HTTP, against the real binary in an isolated per-user root.
#include <signal.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_viewer.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

// As the page's encodeURIComponent.
std::string uri_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// What a start-up hook sees: the isolated root, before the viewer runs.
struct Seed {
  fs::path root_;
  const fs::path& root() const { return root_; }
  fs::path doc() const { return root_ / "docs" / "doc.md"; }
  void seed_library(const json& data) const { write_file(root_ / "roaming" / "quorel" / "library.json", data.dump(2)); }
};

// One headless viewer on docs/doc.md; `setup` runs before the start.
class Viewer : public HeadlessViewer {
 public:
  explicit Viewer(const std::function<void(const Seed&)>& setup = {}) : HeadlessViewer(options(setup)) {}
  std::string doc_text() const { return fs::canonical(doc()).string(); }
  json library() const { return json::parse(read_file(library_file())); }
  void seed_library(const json& data) const { Seed{root()}.seed_library(data); }

 private:
  static HeadlessViewerOptions options(const std::function<void(const Seed&)>& setup) {
    HeadlessViewerOptions o;
    o.env["TZ"] = "UTC";
    if (setup) o.before_start = [setup](const fs::path& root) { setup(Seed{root}); };
    return o;
  }
};

#define ASSERT_VIEWER(v) ASSERT_NE((v).port(), 0) << (v).err()

json ok_body(const httplib::Result& r) {
  EXPECT_TRUE(r);
  if (!r) return nullptr;
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  return json::parse(r->body);
}

std::vector<std::string> paths_of(const json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.at("path").get<std::string>());
  return out;
}

// ---- /_library, /_favorite, /_history -----------------------------------------

TEST(LibraryRoute, SessionHidesHistoryEntriesOfTheSameDocumentInAnyCase) {
  std::string upper;
  Viewer v([&](const Seed& v) {
    upper = fs::canonical(v.doc()).string();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    v.seed_library({{"version", 1},
                    {"history",
                     {{{"path", upper}, {"last_open", 300}},
                      {{"path", "/notes/Ä.md"}, {"last_open", 200}},
                      {{"path", "/NOTES/ä.md"}, {"last_open", 150}},
                      {{"path", "/notes/b.md"}, {"last_open", 100}}}},
                    {"favorites", {{{"path", "/notes/b.md"}, {"added_at", 7}}}},
                    {"positions", json::object()}});
  });
  ASSERT_VIEWER(v);
  json b = ok_body(v.get("/_library"));
  EXPECT_EQ(b.at("current_path"), v.doc_text());
  ASSERT_EQ(b.at("session").size(), 1u);
  EXPECT_EQ(b.at("session")[0].at("path"), v.doc_text());
  EXPECT_GT(b.at("session")[0].at("last_open").get<int64_t>(), 1600000000);
  // The upper-case spelling of the open document and the second spelling of Ä.md are gone.
  EXPECT_EQ(paths_of(b.at("history")), (std::vector<std::string>{"/notes/Ä.md", "/notes/b.md"}));
  EXPECT_EQ(b.at("history")[0].at("last_open"), 200);
  EXPECT_EQ(b.at("favorites"), json::parse(R"([{"added_at":7,"path":"/notes/b.md"}])"));
  EXPECT_EQ(b.at("is_favorite"), false);

  // Changes by another instance are picked up at the next look.
  json lib = v.library();
  lib["favorites"].push_back({{"path", upper}, {"added_at", 9}});
  v.seed_library(lib);
  EXPECT_EQ(ok_body(v.get("/_library")).at("is_favorite"), true);

  // At exit the opening enters the history once, in this run's spelling.
  ASSERT_EQ(v.stop(), std::optional<int>(0));
  auto history = paths_of(v.library().at("history"));
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0], v.doc_text());
  EXPECT_EQ(std::count(history.begin(), history.end(), upper), 0);
}

TEST(FavoriteRoute, TogglesCaseInsensitivelyAndDefaultsToTheOpenDocument) {
  Viewer v([](const Seed& v) {
    v.seed_library({{"favorites", {{{"path", "C:\\A.md"}, {"added_at", 1}}, {{"path", "/keep.md"}, {"added_at", 2}}}}});
  });
  ASSERT_VIEWER(v);
  json r = ok_body(v.post("/_favorite", json{{"path", "c:\\a.md"}}));
  EXPECT_EQ(r, json::parse(R"({"is_favorite":false,"ok":true})"));
  EXPECT_EQ(paths_of(v.library().at("favorites")), std::vector<std::string>{"/keep.md"});

  // No body, a body of another type, a body that does not decode, a null path:
  // each toggles the open document.
  struct Case {
    std::string name, body, type;
    bool now_favorite;
  };
  const std::vector<Case> cases = {
      {"no body", "", "", true},
      {"text/plain", R"({"path":"/keep.md"})", "text/plain", false},
      {"not JSON", "{", "application/json", true},
      {"wrong type", R"({"path":5})", "application/json", false},
      {"null path", R"({"path":null})", "application/json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json b = ok_body(v.post("/_favorite", c.body, c.type));
    EXPECT_EQ(b.at("is_favorite"), c.now_favorite);
    auto favs = paths_of(v.library().at("favorites"));
    EXPECT_EQ(std::count(favs.begin(), favs.end(), v.doc_text()), c.now_favorite ? 1 : 0);
    EXPECT_EQ(std::count(favs.begin(), favs.end(), "/keep.md"), 1);
    EXPECT_EQ(ok_body(v.get("/_library")).at("is_favorite"), c.now_favorite);
  }
  // Twice back and forth restores the list as it was, order included.
  ok_body(v.post("/_favorite", "", ""));
  ASSERT_EQ(paths_of(v.library().at("favorites")), std::vector<std::string>{"/keep.md"});
  ok_body(v.post("/_favorite", json{{"path", "C:\\A.md"}}));
  json favs = v.library().at("favorites");
  EXPECT_EQ(paths_of(favs), (std::vector<std::string>{"/keep.md", "C:\\A.md"}));
  EXPECT_GT(favs[1].at("added_at").get<int64_t>(), 1600000000);
}

TEST(HistoryRoutes, RemoveAndClearADay) {
  // 2024-03-10 00:00:00 UTC (the viewer runs with TZ=UTC).
  constexpr int64_t day = 1710028800;
  Viewer v;
  ASSERT_VIEWER(v);
  v.seed_library({{"history",
                   {{{"path", "/n/late.md"}, {"last_open", day + 86400}},
                    {{"path", "/n/last.md"}, {"last_open", day + 86399}},
                    {{"path", "/n/first.md"}, {"last_open", day}},
                    {{"path", "/n/before.md"}, {"last_open", day - 1}},
                    {{"path", "/N/Gone.md"}, {"last_open", 5}}}}});

  struct Clear {
    std::string day;
    int removed;
  };
  const std::vector<Clear> clears = {
      {"2024-02-30", 0}, {"2023-02-29", 0}, {"2024-13-01", 0}, {"10.03.2024", 0},
      {"2024-03-10x", 0}, {"", 0},          {"2024-03-10", 2},  {"2024-03-10", 0},
  };
  for (const auto& c : clears) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(ok_body(v.post("/_history/clear", json{{"day", c.day}})),
              json({{"ok", true}, {"removed", c.removed}}));
  }
  EXPECT_EQ(paths_of(v.library().at("history")),
            (std::vector<std::string>{"/n/late.md", "/n/before.md", "/N/Gone.md"}));

  EXPECT_EQ(ok_body(v.post("/_history/remove", json{{"path", "/n/gone.MD"}})), json({{"ok", true}, {"removed", true}}));
  EXPECT_EQ(ok_body(v.post("/_history/remove", json{{"path", "/n/gone.md"}})), json({{"ok", true}, {"removed", false}}));
  // This run's opening goes too: it is no longer shown, nor written at exit.
  EXPECT_EQ(ok_body(v.post("/_history/remove", json{{"path", v.doc_text()}})), json({{"ok", true}, {"removed", true}}));
  EXPECT_TRUE(ok_body(v.get("/_library")).at("session").empty());
  EXPECT_EQ(paths_of(v.library().at("history")), (std::vector<std::string>{"/n/late.md", "/n/before.md"}));

  struct Refusal {
    std::string name, body, type;
    int status;
  };
  const std::vector<Refusal> refusals = {
      {"text/plain", R"({"path":"x"})", "text/plain", 415},
      {"not JSON", "{", "application/json", 400},
      {"number", R"({"path":5})", "application/json", 422},
      {"missing", R"({})", "application/json", 422},
  };
  for (const auto& route : {"/_history/remove", "/_history/clear"}) {
    for (const auto& c : refusals) {
      SCOPED_TRACE(std::string(route) + " " + c.name);
      auto r = v.post(route, c.body, c.type);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
    }
  }
  ASSERT_EQ(v.stop(), std::optional<int>(0));
  EXPECT_EQ(paths_of(v.library().at("history")), (std::vector<std::string>{"/n/late.md", "/n/before.md"}));
}

// ---- /_position -----------------------------------------------------------------

TEST(PositionRoute, StoresPerDocumentAndKeepsAStoredKeySpelling) {
  Viewer v([](const Seed& v) {
    v.seed_library({{"positions", {{"/n/Mixed.md", {{"y", 1}, {"ratio", 0.1}, {"updated_at", 1}}}}}});
  });
  ASSERT_VIEWER(v);
  auto r = v.get("/_position");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "null");

  EXPECT_EQ(ok_body(v.post("/_position", json{{"y", 120.5}, {"ratio", 0.25}, {"flush", true}})), json({{"ok", true}}));
  EXPECT_EQ(ok_body(v.get("/_position")), json({{"ratio", 0.25}, {"y", 120.5}}));
  // An empty path means the open document too.
  ok_body(v.post("/_position", json{{"path", ""}, {"y", 7}, {"ratio", 0.5}, {"flush", true}}));
  EXPECT_EQ(ok_body(v.get("/_position")), json({{"ratio", 0.5}, {"y", 7}}));

  ok_body(v.post("/_position", json{{"path", "/N/MIXED.md"}, {"y", 3}, {"ratio", 0.3}, {"flush", true}}));
  json positions = v.library().at("positions");
  EXPECT_EQ(positions.size(), 2u);
  EXPECT_FALSE(positions.contains("/N/MIXED.md"));
  EXPECT_EQ(positions.at("/n/Mixed.md").at("y"), 3);
  EXPECT_EQ(positions.at(v.doc_text()).at("y"), 7);

  struct Refusal {
    std::string name, body;
    int status;
  };
  const std::vector<Refusal> refusals = {
      {"no ratio", R"({"y":1})", 422},
      {"text y", R"({"y":"1","ratio":0})", 422},
      {"number overflow", R"({"y":1e999,"ratio":0})", 422},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto rr = v.post("/_position", c.body);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, c.status) << rr->body;
  }
}

TEST(PositionRoute, KeepsAtMost500PositionsDroppingTheOldest) {
  Viewer v([](const Seed& v) {
    json positions = json::object();
    for (int i = 0; i < 500; ++i)
      positions["/n/" + std::to_string(i) + ".md"] = {{"y", i}, {"ratio", 0}, {"updated_at", 1000 + (i + 7) % 500}};
    v.seed_library({{"positions", positions}});
  });
  ASSERT_VIEWER(v);
  ok_body(v.post("/_position", json{{"path", "/n/new.md"}, {"y", 1}, {"ratio", 0.1}, {"flush", true}}));
  json positions = v.library().at("positions");
  EXPECT_EQ(positions.size(), 500u);
  EXPECT_TRUE(positions.contains("/n/new.md"));
  EXPECT_FALSE(positions.contains("/n/493.md"));  // updated_at 1000, the oldest
  EXPECT_TRUE(positions.contains("/n/494.md"));
  ASSERT_EQ(v.stop(), std::optional<int>(0));
  EXPECT_EQ(v.library().at("positions").size(), 500u) << "the exit's merge keeps the cap";
}

TEST(PositionRoute, WritesAtMostEveryTwoSecondsUnlessFlushed) {
  Viewer v;
  ASSERT_VIEWER(v);
  auto stored = [&]() -> json {
    if (!fs::exists(v.library_file())) return json::object();
    return v.library().at("positions");
  };
  // A report that must not be written yet is only judged when this side saw less
  // than 2 s pass since before the last write, which a busy machine may not manage.
  using Clock = std::chrono::steady_clock;
  auto within_interval = [](Clock::time_point since) { return Clock::now() - since < 1900ms; };
  auto before_write = Clock::now();
  ok_body(v.post("/_position", json{{"path", "/n/a.md"}, {"y", 1}, {"ratio", 0}, {"flush", true}}));
  ASSERT_TRUE(stored().contains("/n/a.md"));
  ok_body(v.post("/_position", json{{"path", "/n/b.md"}, {"y", 2}, {"ratio", 0}}));
  if (within_interval(before_write)) {
    EXPECT_FALSE(stored().contains("/n/b.md")) << "written less than 2 s after the last write";
  }
  // Held in memory all the same.
  ok_body(v.post("/_position", json{{"path", "/n/c.md"}, {"y", 3}, {"ratio", 0}, {"flush", true}}));
  EXPECT_TRUE(stored().contains("/n/b.md"));
  EXPECT_TRUE(stored().contains("/n/c.md"));

  std::this_thread::sleep_for(2100ms);
  before_write = Clock::now();
  ok_body(v.post("/_position", json{{"path", "/n/d.md"}, {"y", 4}, {"ratio", 0}}));
  EXPECT_TRUE(stored().contains("/n/d.md"));
  ok_body(v.post("/_position", json{{"path", "/n/e.md"}, {"y", 5}, {"ratio", 0}}));
  if (within_interval(before_write)) {
    EXPECT_FALSE(stored().contains("/n/e.md"));
  }
  ASSERT_EQ(v.stop(), std::optional<int>(0));
  EXPECT_EQ(stored().at("/n/e.md").at("y"), 5) << "dirty positions are written at exit";
}

// ---- /_mdlink, /_filelink, /_mdlink/current ------------------------------------

TEST(LinkRoutes, ResolveRelativeLinksFromTheDocumentFolder) {
  Viewer v([](const Seed& v) {
    write_file(v.root() / "other.md", "# Other\n");
    write_file(v.root() / "docs" / "my file.md", "x");
    write_file(v.root() / "docs" / "C++ notes.md", "x");
    write_file(v.root() / "docs" / "notes.txt", "x");
    write_file(v.root() / "docs" / "Upper.MARKDOWN", "x");
    fs::create_directories(v.root() / "docs" / "folder.md");
    write_file(v.root() / "outside" / "data.bin", "x");
  });
  ASSERT_VIEWER(v);
  const std::string root = fs::canonical(v.root()).string();
  const std::string docs = root + "/docs/";

  struct Case {
    std::string name, href;
    int status;
    json body;
  };
  const json not_found = {{"error", "not found"}};
  const json missing = {{"error", "missing href"}};
  const std::vector<Case> md = {
      {"parent folder with anchor", "../other.md#part", 200, {{"is_current", false}, {"path", root + "/other.md"}}},
      {"white space around", "  ../other.md  ", 200, {{"is_current", false}, {"path", root + "/other.md"}}},
      {"the open document", "../docs/doc.md#top", 200, {{"is_current", true}, {"path", v.doc_text()}}},
      {"blank in the name", "my file.md", 200, {{"is_current", false}, {"path", docs + "my file.md"}}},
      {"plus stays a plus", "C++ notes.md", 200, {{"is_current", false}, {"path", docs + "C++ notes.md"}}},
      {"extension in capitals", "Upper.MARKDOWN", 200, {{"is_current", false}, {"path", docs + "Upper.MARKDOWN"}}},
      {"drive letter", "C:/x/doc.md", 404, not_found},
      {"drive letter backslash", "c:\\doc.md", 404, not_found},
      {"leading slash", docs + "doc.md", 404, not_found},
      {"two backslashes", "\\\\server\\share\\doc.md", 404, not_found},
      {"scheme", "file://" + docs + "doc.md", 404, not_found},
      {"not Markdown", "notes.txt", 404, not_found},
      {"no such file", "nothing.md", 404, not_found},
      {"a folder", "folder.md", 404, not_found},
      {"anchor only", "#part", 404, not_found},
      {"control byte", "doc.md\x01", 404, not_found},
      {"NUL byte", std::string("doc.md\0x.md", 11), 404, not_found},
      {"empty", "", 404, missing},
  };
  for (const auto& c : md) {
    SCOPED_TRACE(c.name);
    auto r = v.get("/_mdlink?href=" + uri_encode(c.href));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(json::parse(r->body), c.body);
  }
  auto r = v.get("/_mdlink");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body), missing);

  const std::vector<Case> file = {
      {"query and anchor cut", "notes.txt?x=1#y", 200, {{"path", docs + "notes.txt"}}},
      {"outside the document folder", "../outside/data.bin", 200, {{"path", root + "/outside/data.bin"}}},
      {"Markdown too", "../other.md", 200, {{"path", root + "/other.md"}}},
      {"leading slash", "/etc/hostname", 404, not_found},
      {"a folder", "../outside", 404, not_found},
      {"query only", "?x", 404, not_found},
      {"empty", "", 404, missing},
  };
  for (const auto& c : file) {
    SCOPED_TRACE(c.name);
    auto rr = v.get("/_filelink?href=" + uri_encode(c.href));
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, c.status);
    EXPECT_EQ(json::parse(rr->body), c.body);
  }
  EXPECT_EQ(ok_body(v.get("/_mdlink/current")), json({{"current_path", v.doc_text()}}));
}

// ---- /_files ----------------------------------------------------------------------

TEST(FilesRoute, ListsFoldersThenMarkdownFilesLeavingOutHiddenAndBuildFolders) {
  Viewer v([](const Seed& v) {
    const fs::path d = v.root() / "docs";
    for (const char* sub : {"beta", "Alpha", ".git", "node_modules", "Target", "__PyCache__", "gamma/inner"})
      fs::create_directories(d / sub);
    for (const char* f : {"b.md", "A.MD", "c.Markdown", "d.mdwn", "e.mdown", "notes.txt", ".hidden.md", "README"})
      write_file(d / f, "x");
    fs::create_directory_symlink("..", d / "gamma" / "up");            // a link back up
    fs::create_directory_symlink(d / "beta", d / "linked");            // a link to a folder
    fs::create_symlink(d / "b.md", d / "z-link.md");                   // a link to a document
    fs::create_symlink(d / "missing.md", d / "dangling.md");           // a link to nothing
  });
  ASSERT_VIEWER(v);
  const std::string root = fs::canonical(v.root()).string();
  const std::string docs = root + "/docs";

  json b = ok_body(v.get("/_files"));
  EXPECT_EQ(b.at("dir"), docs);
  EXPECT_EQ(b.at("parent"), root);
  EXPECT_EQ(b.at("current_path"), v.doc_text());
  std::vector<std::string> names;
  for (const auto& e : b.at("entries")) {
    names.push_back(e.at("name").get<std::string>() + (e.at("is_dir").get<bool>() ? "/" : ""));
    EXPECT_EQ(e.at("path"), docs + "/" + e.at("name").get<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha/", "beta/", "gamma/", "linked/", "A.MD", "b.md", "c.Markdown",
                                             "d.mdwn", "doc.md", "e.mdown", "z-link.md"}));

  // A link back up is listed under its own path; listing it gives the
  // canonical folder, so following it never grows the path.
  json gamma = ok_body(v.get("/_files?dir=" + uri_encode(docs + "/gamma")));
  ASSERT_EQ(gamma.at("entries").size(), 2u);
  EXPECT_EQ(gamma.at("entries")[1], json({{"is_dir", true}, {"name", "up"}, {"path", docs + "/gamma/up"}}));
  json up = ok_body(v.get("/_files?dir=" + uri_encode(docs + "/gamma/up")));
  EXPECT_EQ(up.at("dir"), docs);
  EXPECT_EQ(up.at("entries"), b.at("entries"));

  json top = ok_body(v.get("/_files?dir=%2F"));
  EXPECT_EQ(top.at("dir"), "/");
  EXPECT_TRUE(top.at("parent").is_null());
  // An empty dir means the document's folder.
  EXPECT_EQ(ok_body(v.get("/_files?dir=")).at("dir"), docs);

  struct Case {
    std::string name, query;
  };
  const std::vector<Case> refused = {
      {"a file", "dir=" + uri_encode(docs + "/b.md")},
      {"no such folder", "dir=" + uri_encode(docs + "/nothing")},
      {"relative", "dir=docs"},
      {"control byte", "dir=" + uri_encode(docs + "\n")},
      {"NUL byte", "dir=" + uri_encode(docs) + "%00"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = v.get("/_files?" + c.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(json::parse(r->body), json({{"error", "not a directory"}}));
  }
}

}  // namespace
}  // namespace quorel::test
