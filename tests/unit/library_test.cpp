#include "library.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

#include "config.h"
#include "support/test_support.h"

using namespace quorel;
using quorel::test::read_file;
using quorel::test::ScopedEnv;
using quorel::test::TempDir;
using quorel::test::write_file;

namespace {

const char* kFixture = R"({
  "version": 1,
  "history": [
    {
      "path": "/home/u/Notes.md",
      "last_open": 1700000000
    },
    {
      "path": "/home/u/old.md",
      "last_open": -5
    }
  ],
  "favorites": [
    {
      "path": "/home/u/读书.md",
      "added_at": 1690000000
    }
  ],
  "positions": {
    "/home/u/Notes.md": {
      "y": 120.5,
      "ratio": 0.25,
      "updated_at": 1700000100
    },
    "/home/u/读书.md": {
      "y": 300.0,
      "ratio": 0.0,
      "updated_at": 7
    }
  }
})";

const char* kEmpty = R"({
  "version": 1,
  "history": [],
  "favorites": [],
  "positions": {}
})";

LibraryData fixture_data() {
  LibraryData d;
  d.history = {{"/home/u/Notes.md", 1700000000}, {"/home/u/old.md", -5}};
  d.favorites = {{"/home/u/读书.md", 1690000000}};
  d.positions["/home/u/Notes.md"] = {120.5, 0.25, 1700000100};
  d.positions["/home/u/读书.md"] = {300, 0, 7};
  return d;
}

// Every per-user folder in a fresh temporary folder, and an empty global store.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store();
  }
  void TearDown() override { reset_store(); }

  static void reset_store() {
    auto s = LIBRARY_STORE.lock();
    s->data = LibraryData{};
    s->pending.clear();
    s->positions_dirty = false;
  }

  void set_history_enabled(std::optional<bool> on) {
    AppConfig cfg = config_load();
    cfg.ui.history_enabled = on;
    ASSERT_TRUE(config_save(cfg).ok());
  }

  void write_library(const LibraryData& d) { write_file(library_path(), library_to_text(d)); }
  LibraryData file_data() {
    auto parsed = library_from_text(read_file(library_path()));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(LibraryData{});
  }

  TempDir tmp;
  ScopedEnv appdata{"APPDATA", (tmp / "roaming").string()};
  ScopedEnv local{"LOCALAPPDATA", (tmp / "local").string()};
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv registry{"QUOREL_REGISTRY_FILE", (tmp / "registry.json").string()};
};

std::vector<std::string> paths_of(const std::vector<HistoryEntry>& h) {
  std::vector<std::string> out;
  for (const auto& e : h) out.push_back(e.path);
  return out;
}

// ---- file format ---------------------------------------------------------------

TEST_F(LibraryTest, FileIsBesideConfigAndByteExact) {
  EXPECT_EQ(library_path(), tmp / "roaming" / "quorel" / "library.json");
  EXPECT_EQ(library_to_text(LibraryData{}), kEmpty);
  EXPECT_EQ(library_to_text(fixture_data()), kFixture);

  LibraryStore store = library_store_init();
  store.data = fixture_data();
  library_save(store);  // creates the missing folder
  EXPECT_EQ(read_file(library_path()), kFixture);
  EXPECT_FALSE(std::filesystem::exists(tmp / "roaming" / "quorel" / "library.json.tmp"));
  EXPECT_EQ(library_load(), fixture_data());
}

TEST_F(LibraryTest, LoadAcceptsOnlyTheRightShape) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"fixture", kFixture, true},
      {"empty object", "{}", true},
      {"unknown keys", R"({"x": [1], "history": [{"path": "a", "last_open": 1, "extra": true}]})", true},
      {"integer y", R"({"positions": {"a": {"y": 5, "ratio": 1, "updated_at": 2}}})", true},
      {"history entry without last_open", R"({"history": [{"path": "a"}]})", false},
      {"favorite without added_at", R"({"favorites": [{"path": "a"}]})", false},
      {"position without ratio", R"({"positions": {"a": {"y": 1, "updated_at": 2}}})", false},
      {"text where number belongs", R"({"history": [{"path": "a", "last_open": "1"}]})", false},
      {"fractional time", R"({"history": [{"path": "a", "last_open": 1.5}]})", false},
      {"negative version", R"({"version": -1})", false},
      {"null history", R"({"history": null})", false},
      {"array root", "[]", false},
      {"trailing garbage", "{} x", false},
      {"not json", "hello", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_from_text(c.text).has_value(), c.valid) << c.name;
    write_file(library_path(), c.text);
    LibraryData loaded = library_load();
    if (!c.valid) {
      EXPECT_EQ(loaded, LibraryData{}) << c.name;
    }
  }

  auto kept = library_from_text(R"({"version": 7})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, 7u);
  EXPECT_NE(library_to_text(*kept).find("\"version\": 7"), std::string::npos);
  auto defaulted = library_from_text("{}");
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->version, 1u);

  std::filesystem::remove(library_path());
  EXPECT_EQ(library_load(), LibraryData{});
}

TEST_F(LibraryTest, NonFiniteNumbersDoNotBreakTheFile) {
  LibraryStore store = library_store_init();
  store.data.positions["/a.md"] = {INFINITY, NAN, 3};
  library_save(store);
  auto back = library_from_text(read_file(library_path()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->positions.at("/a.md"), (Position{0, 0, 3}));
}

TEST_F(LibraryTest, SaveFailureIsSilentAndKeepsDirty) {
  write_file(tmp / "roaming" / "quorel", "a file where the folder belongs");
  LibraryStore store = library_store_init();
  store.positions_dirty = true;
  auto before = store.last_save;
  library_save(store);
  EXPECT_TRUE(store.positions_dirty);
  EXPECT_EQ(store.last_save, before);

  std::filesystem::remove(tmp / "roaming" / "quorel");
  library_save(store);
  EXPECT_FALSE(store.positions_dirty);
  EXPECT_GT(store.last_save, before);
}

// ---- openings and flush -----------------------------------------------------------

TEST_F(LibraryTest, RecordOpenQueuesOneEntryPerDocumentInAnyCase) {
  int64_t before = unix_now_secs();
  library_record_open("/Docs/Readme.md");
  library_record_open("/docs/other.md");
  library_record_open("/DOCS/README.MD");
  library_record_open(std::filesystem::path("/docs/\xff.md"));
  {
    auto s = LIBRARY_STORE.lock();
    ASSERT_EQ(s->pending.size(), 3u);
    EXPECT_EQ(s->pending[0].path, "/docs/other.md");
    EXPECT_EQ(s->pending[1].path, "/DOCS/README.MD");
    EXPECT_EQ(s->pending[2].path, "/docs/\xEF\xBF\xBD.md");
    EXPECT_GE(s->pending[1].opened_at, before);
    EXPECT_LE(s->pending[1].opened_at, unix_now_secs());
  }
  EXPECT_FALSE(std::filesystem::exists(library_path()));  // nothing written until the flush

  library_flush();
  EXPECT_EQ(LIBRARY_STORE.lock()->pending.size(), 0u);
  EXPECT_EQ(file_data().history.size(), 3u);
}

TEST_F(LibraryTest, FlushOrdersDeduplicatesAndCaps) {
  struct Case {
    const char* name;
    std::vector<HistoryEntry> stored;
    std::vector<PendingOpen> pending;
    std::vector<HistoryEntry> expected;
  };
  std::vector<HistoryEntry> full, full_after;
  for (int i = 0; i < 200; ++i) full.push_back({"/d/" + std::to_string(i) + ".md", 1000 + i});
  std::sort(full.begin(), full.end(), [](auto& a, auto& b) { return a.last_open > b.last_open; });
  full_after = full;
  full_after.pop_back();
  full_after.insert(full_after.begin(), HistoryEntry{"/new.md", 5000});

  const std::vector<Case> cases = {
      {"into empty", {}, {{"/a.md", 10}}, {{"/a.md", 10}}},
      {"newest first", {{"/old.md", 5}}, {{"/a.md", 10}, {"/b.md", 20}}, {{"/b.md", 20}, {"/a.md", 10}, {"/old.md", 5}}},
      {"equal times keep queue order",
       {{"/old.md", 5}},
       {{"/first.md", 30}, {"/second.md", 30}},
       {{"/first.md", 30}, {"/second.md", 30}, {"/old.md", 5}}},
      {"replaces stored entry in other case", {{"/x.md", 50}, {"/Docs/A.md", 40}}, {{"/docs/a.md", 60}},
       {{"/docs/a.md", 60}, {"/x.md", 50}}},
      {"queue applied oldest first", {}, {{"/A.md", 300}, {"/a.md", 100}}, {{"/A.md", 300}}},
      {"an older opening sinks below newer stored ones", {{"/x.md", 50}}, {{"/y.md", 20}},
       {{"/x.md", 50}, {"/y.md", 20}}},
      {"cap of 200 drops the oldest", full, {{"/new.md", 5000}}, full_after},
  };
  for (const auto& c : cases) {
    LibraryData d;
    d.history = c.stored;
    write_library(d);
    LIBRARY_STORE.lock()->pending = c.pending;
    library_flush();
    EXPECT_EQ(file_data().history, c.expected) << c.name;
    EXPECT_EQ(LIBRARY_STORE.lock()->data.history, c.expected) << c.name;
    EXPECT_TRUE(LIBRARY_STORE.lock()->pending.empty()) << c.name;
  }
}

TEST_F(LibraryTest, FlushKeepsWhatAnotherInstanceWrote) {
  LIBRARY_STORE.lock()->data.history = {{"/stale.md", 1}};
  LibraryData other;
  other.history = {{"/theirs.md", 100}};
  other.favorites = {{"/fav.md", 90}};
  write_library(other);
  LIBRARY_STORE.lock()->pending = {{"/mine.md", 200}};
  library_flush();
  LibraryData d = file_data();
  EXPECT_EQ(paths_of(d.history), (std::vector<std::string>{"/mine.md", "/theirs.md"}));
  EXPECT_EQ(d.favorites, other.favorites);
}

TEST_F(LibraryTest, DisabledHistoryNeitherQueuesNorFlushesButPositionsAreSaved) {
  set_history_enabled(false);
  EXPECT_FALSE(history_enabled());
  library_record_open("/a.md");
  EXPECT_TRUE(LIBRARY_STORE.lock()->pending.empty());

  LIBRARY_STORE.lock()->pending = {{"/queued.md", 10}};
  library_flush();
  EXPECT_FALSE(std::filesystem::exists(library_path()));
  EXPECT_EQ(LIBRARY_STORE.lock()->pending.size(), 1u);

  {
    auto s = LIBRARY_STORE.lock();
    s->data.positions["/a.md"] = {10, 0.5, 20};
    s->positions_dirty = true;
  }
  library_flush_positions();
  EXPECT_EQ(file_data().positions.at("/a.md"), (Position{10, 0.5, 20}));
  EXPECT_TRUE(file_data().history.empty());
  EXPECT_FALSE(LIBRARY_STORE.lock()->positions_dirty);

  set_history_enabled(std::nullopt);  // none counts as on
  EXPECT_TRUE(history_enabled());
  set_history_enabled(true);
  EXPECT_TRUE(history_enabled());
}

TEST_F(LibraryTest, FlushPositionsWritesOnlyWhenDirty) {
  LIBRARY_STORE.lock()->data.positions["/a.md"] = {1, 0.1, 5};
  library_flush_positions();
  EXPECT_FALSE(std::filesystem::exists(library_path()));

  LibraryData other;
  other.history = {{"/theirs.md", 100}};
  write_library(other);
  LIBRARY_STORE.lock()->positions_dirty = true;
  library_flush_positions();
  LibraryData d = file_data();
  EXPECT_EQ(d.history, other.history);  // history taken from the file
  EXPECT_EQ(d.positions.at("/a.md"), (Position{1, 0.1, 5}));
}

// ---- merges ------------------------------------------------------------------

TEST_F(LibraryTest, MergesPickTheNewerPositionAndSplitTies) {
  struct Case {
    const char* name;
    std::optional<Position> memory, file;
    std::optional<Position> after_reload, after_save;
  };
  const Position old_pos{1, 0.1, 100}, new_pos{2, 0.2, 200}, tie_mem{3, 0.3, 150}, tie_file{4, 0.4, 150};
  const Case cases[] = {
      {"memory newer", new_pos, old_pos, new_pos, new_pos},
      {"file newer", old_pos, new_pos, new_pos, new_pos},
      {"equal time: reload keeps file, save keeps memory", tie_mem, tie_file, tie_file, tie_mem},
      {"only in memory", old_pos, std::nullopt, old_pos, old_pos},
      {"only in file", std::nullopt, old_pos, old_pos, old_pos},
  };
  const std::string key = "/Doc.md";
  for (const auto& c : cases) {
    for (bool save_merged : {false, true}) {
      LibraryData f;
      f.history = {{"/file-history.md", 9}};
      f.favorites = {{"/file-fav.md", 8}};
      if (c.file) f.positions[key] = *c.file;
      write_library(f);

      LibraryStore store = library_store_init();
      store.data = LibraryData{};
      store.data.history = {{"/memory-history.md", 7}};
      store.data.favorites = {{"/memory-fav.md", 6}};
      if (c.memory) store.data.positions[key] = *c.memory;
      store.positions_dirty = true;

      const auto& expected = save_merged ? c.after_save : c.after_reload;
      if (save_merged) {
        library_save_merged(store);
        EXPECT_FALSE(store.positions_dirty) << c.name;
        EXPECT_EQ(file_data(), store.data) << c.name;
      } else {
        library_reload_merge(store);
        EXPECT_TRUE(store.positions_dirty) << c.name;
        EXPECT_EQ(file_data().positions.count(key), c.file ? 1u : 0u) << c.name;  // not written
      }
      EXPECT_EQ(store.data.history, f.history) << c.name;
      EXPECT_EQ(store.data.favorites, f.favorites) << c.name;
      ASSERT_EQ(store.data.positions.count(key), 1u) << c.name;
      EXPECT_EQ(store.data.positions.at(key), *expected) << c.name << (save_merged ? " (save)" : " (reload)");
    }
  }
}

TEST_F(LibraryTest, PositionKeysAreExactTexts) {
  LibraryData f;
  f.positions["/a.md"] = {1, 0.1, 10};
  write_library(f);
  LibraryStore store = library_store_init();
  store.data.positions.clear();
  store.data.positions["/A.md"] = {2, 0.2, 5};
  library_reload_merge(store);
  EXPECT_EQ(store.data.positions.size(), 2u);
  library_save_merged(store);
  EXPECT_EQ(file_data().positions.size(), 2u);
}

// ---- helpers -----------------------------------------------------------------

TEST(LibraryHelpers, CaseInsensitivePaths) {
  struct Case {
    std::string a, b;
    bool differ;
  };
  const Case cases[] = {
      {"C:\\A.md", "c:\\a.md", false},
      {"/Ärger/ÜBER.md", "/ärger/über.md", false},
      {"/ΣΟΦΊΑ.md", "/σοφία.md", false},
      {"/a.md", "/b.md", true},
      {"/a.md", "/a.md ", true},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_differs_ci(c.a, c.b), c.differ) << c.a << " / " << c.b;
  EXPECT_EQ(path_lower("C:\\Users\\ÄBC.MD"), "c:\\users\\äbc.md");
}

TEST(LibraryHelpers, FirstUnseenEntrySkipsSeenPaths) {
  const std::vector<HistoryEntry> entries = {
      {"/A.md", 5}, {"/b.md", 4}, {"/a.md", 3}, {"/C.md", 2}, {"/B.MD", 1}};
  std::unordered_set<std::string> seen = {"/c.md"};
  std::vector<HistoryEntry> kept;
  size_t cursor = 0;
  while (auto e = first_unseen_entry(entries, &cursor, seen)) {
    seen.insert(path_lower(e->path));
    kept.push_back(*e);
  }
  EXPECT_EQ(kept, (std::vector<HistoryEntry>{{"/A.md", 5}, {"/b.md", 4}}));
  EXPECT_EQ(cursor, entries.size());
}

TEST(LibraryHelpers, HistoryEntriesToJson) {
  auto j = history_entries_to_json({{"/b.md", 2}, {"/a.md", 1}});
  EXPECT_EQ(j.dump(), R"([{"last_open":2,"path":"/b.md"},{"last_open":1,"path":"/a.md"}])");
  EXPECT_EQ(history_entries_to_json({}).dump(), "[]");
}

// ---- local day starts --------------------------------------------------------

// TZ for one scope, applied with tzset.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& zone) {
    env_.emplace("TZ", zone);
    tzset();
  }
  ~ScopedTz() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

TEST(LibraryDays, LocalDayStartAcrossDaylightSaving) {
  struct Case {
    const char* zone;
    int y;
    unsigned m, d;
    std::optional<int64_t> start;
    std::optional<int64_t> day_length;  // to the next day's start
  };
  const Case cases[] = {
      {"UTC", 2024, 1, 1, 1704067200, 86400},
      {"America/New_York", 2024, 1, 15, 1705294800, 86400},
      // Spring forward at 02:00: a 23-hour day; fall back: a 25-hour day.
      {"America/New_York", 2024, 3, 10, 1710046800, 23 * 3600},
      {"America/New_York", 2024, 11, 3, 1730606400, 25 * 3600},
      {"Europe/Berlin", 2024, 3, 31, 1711839600, 23 * 3600},
      {"Europe/Berlin", 2024, 10, 27, 1729980000, 25 * 3600},
      // Havana moves its clocks at midnight: 2023-03-12 00:00 never happens,
      // 2023-11-05 00:00 happens twice (the earlier one counts).
      {"America/Havana", 2023, 3, 12, std::nullopt, std::nullopt},
      {"America/Havana", 2023, 11, 5, 1699156800, 25 * 3600},
      {"America/Havana", 2023, 3, 11, 1678510800, std::nullopt},
      {"Pacific/Apia", 2011, 12, 30, std::nullopt, std::nullopt},  // a skipped day
      {"UTC", 2023, 2, 29, std::nullopt, std::nullopt},
      {"UTC", 2024, 2, 29, 1709164800, 86400},
      {"UTC", 2024, 13, 1, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.zone);
    auto start = local_day_start_ts(c.y, c.m, c.d);
    std::string label = std::string(c.zone) + " " + std::to_string(c.y) + "-" + std::to_string(c.m) + "-" +
                        std::to_string(c.d);
    EXPECT_EQ(start, c.start) << label;
    if (c.start && c.day_length) {
      auto ymd = std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year_month_day{
                     std::chrono::year{c.y}, std::chrono::month{c.m}, std::chrono::day{c.d}}} +
                 std::chrono::days{1}};
      auto next = local_day_start_ts(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
      ASSERT_TRUE(next) << label;
      EXPECT_EQ(*next - *start, *c.day_length) << label;
    }
  }
}

TEST_F(LibraryTest, YesterdayOnADaylightSavingDayBelongsToItsOwnDay) {
  ScopedTz tz("America/New_York");
  // 2024-03-10 is 23 hours long; 23:30 that evening is 2024-03-11 03:30 UTC.
  const int64_t late_evening = 1710127800;
  const int64_t next_midnight = 1710129600;  // 2024-03-11 00:00 EDT
  auto start = local_day_start_ts(2024, 3, 10);
  auto end = local_day_start_ts(2024, 3, 11);
  ASSERT_TRUE(start && end);
  EXPECT_EQ(*end, next_midnight);
  EXPECT_TRUE(*start <= late_evening && late_evening < *end);
  EXPECT_FALSE(*start <= next_midnight && next_midnight < *end);
  // A fixed 24 hours from the day's start would reach into the next day.
  EXPECT_GT(*start + 24 * 3600, next_midnight);
}

// ---- concurrency --------------------------------------------------------------

LibraryData bulky(const std::string& tag, int n) {
  LibraryData d;
  for (int i = 0; i < n; ++i) {
    d.history.push_back({"/" + tag + "/" + std::to_string(i) + ".md", i});
    d.positions["/" + tag + "/" + std::to_string(i) + ".md"] = {double(i), 0.5, i};
  }
  return d;
}

// Reads the file until `done`; counts reads that did not parse.
int watch_file(const std::filesystem::path& p, const std::atomic<bool>& done) {
  int broken = 0;
  while (!done) {
    if (!std::filesystem::exists(p)) continue;
    std::string text;
    try {
      text = read_file(p);
    } catch (...) {
      continue;
    }
    if (!library_from_text(text)) ++broken;
  }
  return broken;
}

TEST_F(LibraryTest, ConcurrentSavesFromThreadsNeverLeaveABrokenFile) {
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::thread reader([&] { broken = watch_file(library_path(), done); });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([t] {
      LibraryStore store = library_store_init();
      store.data = bulky("t" + std::to_string(t), 150 + 50 * t);
      for (int i = 0; i < 100; ++i) library_save(store);
    });
  }
  writers.emplace_back([] {
    for (int i = 0; i < 100; ++i) {
      auto s = LIBRARY_STORE.lock();
      s->data = bulky("store", 120);
      library_save(*s);
    }
  });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  EXPECT_TRUE(library_from_text(read_file(library_path())));
}

TEST_F(LibraryTest, ConcurrentSavesFromProcessesNeverLeaveABrokenFile) {
  LibraryStore first = library_store_init();
  library_save(first);
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      LibraryStore store = library_store_init();
      store.data = bulky("p" + std::to_string(c), 200 + 100 * c);
      for (int i = 0; i < 150; ++i) library_save(store);
      _exit(store.positions_dirty ? 1 : 0);
    }
    children.push_back(pid);
  }
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::thread reader([&] { broken = watch_file(library_path(), done); });
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  auto last = library_from_text(read_file(library_path()));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->history.size() == 200 || last->history.size() == 300);
}

}  // namespace
