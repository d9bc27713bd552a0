// Nothing the user owns is lost, against the real viewer: saves on a full
// small file system and to hard-linked documents fail whole and tell the
// page, kill -9 never leaves a cut file and its temporary files go at the next
// start, several viewers keep every acknowledged settings and library change
// when they change and stop together, and the start refuses what is not a
// document and stops on a signal at any moment.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/event_stream.h"
#include "support/headless_viewer.h"
#include "support/small_fs.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

// A viewer of one document among several sharing one per-user root.
struct Viewer {
  std::unique_ptr<BackgroundProcess> proc;
  int port = 0;
  std::string token;

  httplib::Result post(const std::string& path, const json& body) const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c.Post(path, {{"x-quorel-token", token}}, body.dump(), "application/json");
  }
  httplib::Result get(const std::string& path) const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c.Get(path);
  }
  bool acknowledged(const std::string& path, const json& body) const {
    auto r = post(path, body);
    return r && r->status == 200 && json::parse(r->body).value("ok", false);
  }
};

Viewer start_viewer_in(const fs::path& root, const fs::path& doc,
                       const std::map<std::string, std::optional<std::string>>& extra = {}) {
  RunOptions opts;
  opts.env = headless_env(root);
  for (const auto& [k, v] : extra) opts.env[k] = v;
  opts.cwd = doc.parent_path();
  Viewer v;
  v.proc = start_quorel({doc.string()}, opts);
  if (!v.proc->wait_for_output("exit\n\n", 30s)) return v;
  v.port = banner_port(v.proc->out());
  if (!v.port) return v;
  const std::string name = std::to_string(v.port) + ".json";
  for (const fs::path& live : {root / "local" / "quorel" / "live", root / "home" / ".local" / "share" / "quorel" / "live"}) {
    if (fs::exists(live / name)) v.token = json::parse(read_file(live / name)).at("token").get<std::string>();
  }
  return v;
}

std::vector<std::string> temp_names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// ---- full disk, hard links --------------------------------------------------------

TEST(DataSafety, SavesOnAFullFileSystemFailWholeAndTellThePage) {
  TempDir root;
  SmallFileSystem small(root / "mnt", "2m");
  if (!small.mounted()) GTEST_SKIP() << "skipped: " << small.why();
  const fs::path docs = root / "mnt" / "docs";
  const std::string old_doc(300 * 1024, 'd');
  const std::string old_css = "/* mine */\n" + std::string(80 * 1024, 'c');
  write_file(docs / "doc.md", old_doc);
  write_file(docs / "linked.md", old_doc);
  fs::create_hard_link(docs / "linked.md", docs / "other-name.md");
  // The settings folder on the small file system too.
  write_file(root / "mnt" / "roaming" / "quorel" / "custom.css", old_css);

  for (const char* name : {"doc.md", "linked.md"}) {
    SCOPED_TRACE(name);
    Viewer v = start_viewer_in(root.path(), docs / name, {{"APPDATA", (root / "mnt" / "roaming").string()}});
    ASSERT_NE(v.port, 0) << v.proc->err();
    if (std::string(name) == "doc.md") small.fill();
    auto r = v.post("/_edit/save", json{{"content", std::string(600 * 1024, 'n')}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(json::parse(r->body).value("error", ""), "保存失败: No space left on device");
    EXPECT_EQ(read_file(docs / name), old_doc) << "the document is whole";
    if (std::string(name) == "linked.md") {
      EXPECT_EQ(read_file(docs / "other-name.md"), old_doc);
      r = v.post("/_custom_css/save", json{{"css", std::string(200 * 1024, 'x')}});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 500);
      EXPECT_EQ(json::parse(r->body).value("error", ""), "No space left on device");
      EXPECT_EQ(read_file(root / "mnt" / "roaming" / "quorel" / "custom.css"), old_css) << "the stylesheet is whole";
    }
    v.proc->send_signal(SIGTERM);
    EXPECT_EQ(v.proc->wait_exit(10s), std::optional<int>(0));
  }
  EXPECT_TRUE(temp_names_in(docs).empty());
  EXPECT_TRUE(temp_names_in(root / "mnt" / "roaming" / "quorel").empty());
}

TEST(DataSafety, SaveToAHardLinkedDocumentReachesEveryNameAndReadersNeverSeeItEmpty) {
  TempDir root;
  const fs::path docs = root / "docs";
  write_file(docs / "doc.md", "# old\n");
  fs::create_hard_link(docs / "doc.md", docs / "alias.md");
  Viewer v = start_viewer_in(root.path(), docs / "doc.md");
  ASSERT_NE(v.port, 0) << v.proc->err();
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> empty_reads{0};
  std::thread reader([&] {
    while (!done) {
      if (read_file(docs / "alias.md").empty()) ++empty_reads;
    }
  });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(v.acknowledged("/_edit/save", json{{"content", i % 2 ? b : a}}));
  done = true;
  reader.join();
  EXPECT_EQ(empty_reads.load(), 0);
  EXPECT_EQ(read_file(docs / "alias.md"), b);
  EXPECT_EQ(fs::hard_link_count(docs / "doc.md"), 2u);
}

// ---- kill -9 -------------------------------------------------------------------------

TEST(DataSafety, KillDuringSavesNeverLeavesACutFileAndTheNextStartClearsTheTemporaryFiles) {
  const std::string a = "# A\n" + std::string(1024 * 1024, 'a');
  const std::string b = "# B\n" + std::string(1024 * 1024, 'b');
  // A hard-linked document is rewritten in place: one cut short is completed at the next start.
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "hard-linked" : "plain");
    TempDir root;
    const fs::path docs = root / "docs";
    const fs::path config = root / "roaming" / "quorel";
    write_file(docs / "doc.md", a);
    if (linked) fs::create_hard_link(docs / "doc.md", docs / "alias.md");
    auto whole = [&] {
      const std::string now = read_file(docs / "doc.md");
      EXPECT_TRUE(now == a || now == b) << "document of " << now.size() << " bytes";
    };
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      Viewer v = start_viewer_in(root.path(), docs / "doc.md");
      ASSERT_NE(v.port, 0) << v.proc->err();
      whole();
      std::atomic<int> acked{0};
      std::vector<std::thread> writers;
      writers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          if (!v.acknowledged("/_edit/save", json{{"content", i % 2 ? b : a}})) return;
          ++acked;
        }
      });
      writers.emplace_back([&] {
        for (int i = 0; i < 400; ++i) {
          if (!v.acknowledged("/_ui/settings", json{{"toc_width", 100 + i}})) return;
          if (!v.acknowledged("/_favorite", json{{"path", "/fav/" + std::to_string(i) + ".md"}})) return;
        }
      });
      for (int spin = 0; acked < 2 + round && spin < 6000; ++spin) std::this_thread::sleep_for(5ms);
      EXPECT_GE(acked.load(), 2 + round);
      v.proc->send_signal(SIGKILL);
      v.proc->wait_exit(10s);
      for (auto& t : writers) t.join();
      if (!linked) whole();
      EXPECT_TRUE(json::accept(read_file(config / "config.json")));
      EXPECT_TRUE(json::accept(read_file(config / "library.json")));
    }
    // What kill -9 may leave, and what it certainly leaves when it strikes mid-write.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    write_file(config / "config.json.tmp", "{\"cut");
    write_file(config / "library.json.tmp", "{\"cut");
    write_file(docs / (".doc.md.quorel-" + std::to_string(gone) + "-Ab12Cd.tmp"), "# A\ncut");
    Viewer v = start_viewer_in(root.path(), docs / "doc.md");
    ASSERT_NE(v.port, 0) << v.proc->err();
    whole();
    if (linked) {
      EXPECT_EQ(read_file(docs / "alias.md"), read_file(docs / "doc.md"));
    }
    EXPECT_TRUE(temp_names_in(config).empty());
    EXPECT_TRUE(temp_names_in(docs).empty());
    const fs::path rewrites = root / "local" / "quorel" / "rewrites";
    EXPECT_TRUE(!fs::exists(rewrites) || fs::is_empty(rewrites)) << "copies of rewrites in place are gone";
  }
}

// ---- several viewers -------------------------------------------------------------------

struct SettingField {
  const char* route;
  const char* key;
  bool text;
};

const SettingField kFields[] = {
    {"/_ui/settings", "toc_tab", true},         {"/_ui/settings", "color_scheme", true},
    {"/_ui/settings", "shortcut_live_edit", true}, {"/_ui/settings", "shortcut_dual_edit", true},
    {"/_ui/settings", "shortcut_external_edit", true}, {"/_ui/settings", "corner_style", true},
    {"/_ui/settings", "zoom_fs", false},        {"/_ui/settings", "zoom_mw", false},
    {"/_ui/settings", "toc_width", false},      {"/_ui/settings", "toc_gap", false},
    {"/_ui/settings", "toc_fs", false},         {"/_font_config", "md_font", true},
    {"/_font_config", "md_code_font", true},
};

json field_value(const SettingField& f, int viewer, int round) {
  if (f.text) return "v" + std::to_string(viewer) + "-" + std::to_string(round);
  return 10 + round;
}

class SeveralViewers : public ::testing::TestWithParam<int> {};

TEST_P(SeveralViewers, KeepEveryAcknowledgedChangeWhenTheyChangeAndStopTogether) {
  const int n = GetParam();
  constexpr int ROUNDS = 6;
  TempDir root;
  std::vector<fs::path> docs;
  for (int i = 0; i < n; ++i) {
    docs.push_back(root / "docs" / ("doc" + std::to_string(i) + ".md"));
    write_file(docs.back(), "# " + std::to_string(i) + "\n");
  }
  std::vector<Viewer> viewers(n);
  {
    std::vector<std::thread> starts;
    for (int i = 0; i < n; ++i) starts.emplace_back([&, i] { viewers[i] = start_viewer_in(root.path(), docs[i]); });
    for (auto& t : starts) t.join();
  }
  for (int i = 0; i < n; ++i) ASSERT_NE(viewers[i].port, 0) << viewers[i].proc->err();

  // Each viewer changes a setting of its own and adds favourites of its own, all at once.
  std::vector<std::optional<json>> last(n);
  std::vector<std::vector<std::string>> favourites(n);
  {
    std::vector<std::thread> changers;
    for (int i = 0; i < n; ++i) {
      changers.emplace_back([&, i] {
        const SettingField& f = kFields[i];
        for (int r = 0; r < ROUNDS; ++r) {
          json value = field_value(f, i, r);
          if (viewers[i].acknowledged(f.route, json{{f.key, value}})) last[i] = value;
          std::string fav = "/fav/" + std::to_string(i) + "-" + std::to_string(r) + ".md";
          if (viewers[i].acknowledged("/_favorite", json{{"path", fav}})) favourites[i].push_back(fav);
        }
      });
    }
    for (auto& t : changers) t.join();
  }
  // A logout stops them all together.
  for (auto& v : viewers) v.proc->send_signal(SIGTERM);
  for (int i = 0; i < n; ++i) EXPECT_EQ(viewers[i].proc->wait_exit(30s), std::optional<int>(0)) << i;

  const json config = json::parse(read_file(root / "roaming" / "quorel" / "config.json"));
  const json library = json::parse(read_file(root / "roaming" / "quorel" / "library.json"));
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const SettingField& f = kFields[i];
    ASSERT_TRUE(last[i].has_value()) << "no change acknowledged";
    const json& holder = std::string(f.route) == "/_ui/settings" ? config.at("ui") : config;
    EXPECT_EQ(holder.at(f.key), *last[i]) << f.key;
  }
  std::set<std::string> stored_favourites, history;
  for (const auto& e : library.at("favorites")) stored_favourites.insert(e.at("path").get<std::string>());
  for (const auto& e : library.at("history")) history.insert(e.at("path").get<std::string>());
  std::size_t expected = 0;
  for (const auto& list : favourites) {
    expected += list.size();
    for (const auto& fav : list) EXPECT_TRUE(stored_favourites.contains(fav)) << fav;
  }
  EXPECT_EQ(stored_favourites.size(), expected);
  EXPECT_EQ(expected, static_cast<std::size_t>(n * ROUNDS));
  for (const auto& doc : docs) EXPECT_TRUE(history.contains(fs::canonical(doc).string())) << doc;
}

INSTANTIATE_TEST_SUITE_P(TwoAndTwelve, SeveralViewers, ::testing::Values(2, 12));

// ---- the start ---------------------------------------------------------------------------

TEST(DataSafety, OnlyRegularFilesOpenAsDocuments) {
  TempDir root;
  const fs::path fifo = root / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunOptions opts;
  opts.env = headless_env(root.path());
  opts.timeout_ms = 20000;
  RunResult r = run_quorel({fifo.string()}, opts);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("not a document"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("http://127.0.0.1:"), std::string::npos) << "no banner";
  RunResult dir = run_quorel({root.path().string()}, opts);
  EXPECT_EQ(dir.exit_code, 1) << dir.err;
  EXPECT_NE(dir.err.find("not a document"), std::string::npos) << dir.err;
}

TEST(DataSafety, StopSignalEndsTheStartAtAnyMoment) {
  TempDir root;
  write_file(root / "docs" / "doc.md", "# Doc\n");
  RunOptions opts;
  opts.env = headless_env(root.path());
  for (int delay_ms : {0, 2, 5, 10, 20, 40, 80, 160}) {
    SCOPED_TRACE(delay_ms);
    auto proc = start_quorel({(root / "docs" / "doc.md").string()}, opts);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    proc->send_signal(SIGTERM);
    auto code = proc->wait_exit(10s);
    ASSERT_TRUE(code.has_value()) << "still running after SIGTERM";
    // 0 once the program handles the signal, 128 + 15 before.
    EXPECT_TRUE(*code == 0 || *code == 128 + SIGTERM) << *code;
  }
}

TEST(DataSafety, EmptyAppDataCountsAsUnsetAndNothingLandsInTheWorkingFolder) {
  TempDir root;
  const fs::path work = root / "work";
  write_file(work / "doc.md", "# Doc\n");
  Viewer v = start_viewer_in(root.path(), work / "doc.md",
                             {{"APPDATA", ""}, {"LOCALAPPDATA", ""}, {"USERPROFILE", ""},
                              {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
  ASSERT_NE(v.port, 0) << v.proc->err();
  EXPECT_TRUE(v.acknowledged("/_ui/settings", json{{"toc_width", 321}}));
  EXPECT_TRUE(v.acknowledged("/_favorite", json::object()));
  v.proc->send_signal(SIGTERM);
  EXPECT_EQ(v.proc->wait_exit(10s), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(work / "quorel")) << "nothing in the working folder";
  const json config = json::parse(read_file(root / "home" / ".config" / "quorel" / "config.json"));
  EXPECT_EQ(config.at("ui").at("toc_width"), 321);
  EXPECT_TRUE(fs::exists(root / "home" / ".config" / "quorel" / "library.json"));
}

// ---- following the document ----------------------------------------------------------------

std::string preview_html(const Viewer& v) {
  auto r = v.get("/_preview/html");
  return r ? r->body : "";
}

TEST(DataSafety, DocumentFolderDeletedAndCreatedAgainIsFollowed) {
  TempDir root;
  const fs::path top = root / "notes";
  const fs::path doc = top / "deep" / "doc.md";
  write_file(doc, "# First\n");
  Viewer v = start_viewer_in(root.path(), doc);
  ASSERT_NE(v.port, 0) << v.proc->err();
  ASSERT_NE(preview_html(v).find("First"), std::string::npos);
  EventStream events(v.port);
  ASSERT_TRUE(events.connected());
  // The folder and the one above it go, then come back with the document.
  fs::remove_all(top);
  ASSERT_EQ(events.next(10s), std::optional<std::string>("reload"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fs::create_directories(doc.parent_path());
    const std::string title = "Back" + std::to_string(round);
    write_file(doc, "# " + title + "\n");
    bool shown = false;
    for (auto deadline = std::chrono::steady_clock::now() + 15s; !shown && std::chrono::steady_clock::now() < deadline;) {
      auto event = events.next(15s);
      ASSERT_TRUE(event.has_value()) << "no event after the folder came back\n" << v.proc->err();
      EXPECT_EQ(*event, "reload");
      shown = preview_html(v).find(title) != std::string::npos;
    }
    EXPECT_TRUE(shown) << preview_html(v);
    // Once more: the watch that came back follows the next deletion too.
    fs::remove_all(top);
    events.collect(10s, 600ms);
  }
}

TEST(DataSafety, SlowWriterIsShownWholeNotCutHalfWay) {
  TempDir root;
  const fs::path doc = root / "docs" / "doc.md";
  write_file(doc, "# Start\n");
  Viewer v = start_viewer_in(root.path(), doc);
  ASSERT_NE(v.port, 0) << v.proc->err();
  EventStream events(v.port);
  ASSERT_TRUE(events.connected());
  std::string text = "# Slow\n\n";
  while (text.size() < 1024 * 1024) text += "A line of the slowly written document.\n";
  text += "\nTHE-END-MARK\n";
  // A writer is taken as done once its file has been quiet for 50 ms. The pieces
  // follow each other after 15 ms; a busy machine may hold this writer back
  // longer, and then a page of the part written so far is right.
  using Clock = std::chrono::steady_clock;
  Clock::duration longest_pause{};
  {
    std::ofstream out(doc, std::ios::binary | std::ios::trunc);
    Clock::time_point last = Clock::now();  // the file was emptied
    for (std::size_t at = 0; at < text.size(); at += 64 * 1024) {
      out.write(text.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(64 * 1024, text.size() - at)));
      out.flush();
      longest_pause = std::max(longest_pause, Clock::now() - last);
      last = Clock::now();
      std::this_thread::sleep_for(15ms);
    }
  }
  ASSERT_EQ(events.next(15s), std::optional<std::string>("reload"));
  if (longest_pause < 40ms) {
    EXPECT_NE(preview_html(v).find("THE-END-MARK"), std::string::npos) << "the first page after the change is whole";
  }
  // Whatever the pauses, the whole text is shown in the end.
  bool whole = preview_html(v).find("THE-END-MARK") != std::string::npos;
  while (!whole) {
    auto event = events.next(30s);
    ASSERT_EQ(event, std::optional<std::string>("reload"));
    whole = preview_html(v).find("THE-END-MARK") != std::string::npos;
  }
}

}  // namespace
}  // namespace quorel::test
