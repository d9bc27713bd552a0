// The watcher's parts: classification of notifications, shared folder
// watches across a document switch, and the merging watcher task.
#include "watcher.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/server_state.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quorel {
namespace {

using test::TempDir;
using test::write_file;

WatchNotification event(WatchEvent::Kind kind, std::vector<fs::path> paths) {
  return WatchNotification{WatchEvent{kind, std::move(paths)}, {}};
}

TEST(WatcherClassify, Table) {
  const fs::path doc = "/home/u/notes/doc.md";
  const fs::path cfg = "/home/u/.config/quorel";
  using K = WatchEvent::Kind;
  struct Case {
    std::string name;
    WatchNotification note;
    std::optional<FileChangeKind> expected;
  };
  const std::vector<Case> cases = {
      {"document modified", event(K::Modify, {"/home/u/notes/doc.md"}), FileChangeKind::Markdown},
      {"document created by rename", event(K::Create, {"/home/u/notes/doc.md"}), FileChangeKind::Markdown},
      {"document removed", event(K::Remove, {"/home/u/notes/doc.md"}), FileChangeKind::Markdown},
      {"name differs in case", event(K::Modify, {"/home/u/notes/Doc.md"}), std::nullopt},
      {"same name in a sub-folder", event(K::Modify, {"/home/u/notes/sub/doc.md"}), std::nullopt},
      {"access only", event(K::Access, {"/home/u/notes/doc.md"}), std::nullopt},
      {"other kind", event(K::Other, {"/home/u/notes/doc.md"}), std::nullopt},
      {"error", WatchNotification{std::nullopt, "event queue overflow"}, std::nullopt},
      {"png in capitals", event(K::Create, {"/home/u/notes/a.PNG"}), FileChangeKind::Image},
      {"webp", event(K::Modify, {"/home/u/notes/a.webp"}), FileChangeKind::Image},
      {"bmp", event(K::Modify, {"/home/u/notes/a.bmp"}), std::nullopt},
      {"avif", event(K::Modify, {"/home/u/notes/a.avif"}), std::nullopt},
      {"picture in a sub-folder", event(K::Modify, {"/home/u/notes/img/a.png"}), std::nullopt},
      {"custom.css in the configuration folder", event(K::Modify, {"/home/u/.config/quorel/custom.css"}),
       FileChangeKind::CustomCss},
      {"custom.css beside the document", event(K::Modify, {"/home/u/notes/custom.css"}), std::nullopt},
      {"CSS wins over the document", event(K::Modify, {"/home/u/notes/doc.md", "/home/u/.config/quorel/custom.css"}),
       FileChangeKind::CustomCss},
      {"document wins over a picture", event(K::Modify, {"/home/u/notes/a.png", "/home/u/notes/doc.md"}),
       FileChangeKind::Markdown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_watch_event(c.note, doc, cfg), c.expected) << c.name;
  }
  EXPECT_EQ(classify_watch_event(event(K::Modify, {"/home/u/.config/quorel/custom.css"}), doc, std::nullopt),
            std::nullopt);
}

// Collects the notifications of a watcher.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<fs::path> paths;

  FileWatcher::Callback callback() {
    return [this](const WatchNotification& n) {
      if (!n.event) return;
      std::lock_guard lock(mutex);
      for (auto& p : n.event->paths) paths.push_back(p);
      cv.notify_all();
    };
  }
  // The notifications for `name`: the first waited for up to `first`, then
  // those that follow within `quiet`.
  int count_for(const std::string& name, std::chrono::milliseconds first = 10s,
                std::chrono::milliseconds quiet = 300ms) {
    auto count = [&] {
      int n = 0;
      for (auto& p : paths) n += p.filename() == name;
      return n;
    };
    std::unique_lock lock(mutex);
    if (cv.wait_for(lock, test::scaled(first), [&] { return count() > 0; })) {
      lock.unlock();
      std::this_thread::sleep_for(quiet);
      lock.lock();
    }
    int n = count();
    paths.clear();
    return n;
  }
};

TEST(WatcherFolders, SharedWatchSurvivesADocumentSwitch) {
  TempDir root;
  fs::path config = root / "config";
  fs::path other = root / "other";
  fs::create_directories(config);
  fs::create_directories(other);
  fs::create_symlink(config, root / "config-link");
  Recorder rec;
  auto made = FileWatcher::create(rec.callback());
  ASSERT_TRUE(made) << made.error();
  WatcherHandle handle;
  handle.watcher = std::move(*made);
  FileWatcher& w = *handle.watcher;
  // Moves a file into the folder: exactly one notification per watch.
  auto drop = [&](const fs::path& target, const std::string& text) {
    write_file(root / "staging", text);
    fs::rename(root / "staging", target);
  };

  // The document lies in the configuration folder: one watch, two uses, under any spelling.
  ASSERT_TRUE(w.watch(root / "config-link"));
  ASSERT_TRUE(w.watch(config / "."));
  EXPECT_EQ(w.use_count(config), 2);
  drop(config / "custom.css", "a{}");
  EXPECT_EQ(rec.count_for("custom.css"), 1) << "one notification, not one per use";

  rewatch_for_switch(handle, config / "doc.md", other / "next.md");
  EXPECT_EQ(w.use_count(config), 1);
  EXPECT_EQ(w.use_count(other), 1);
  drop(config / "custom.css", "b{}");
  EXPECT_EQ(rec.count_for("custom.css"), 1) << "custom.css is still watched";
  write_file(other / "next.md", "# Next\n");
  EXPECT_GE(rec.count_for("next.md"), 1);

  // Same folder: nothing changes.
  rewatch_for_switch(handle, other / "next.md", other / "third.md");
  EXPECT_EQ(w.use_count(other), 1);

  ASSERT_TRUE(w.unwatch(config));
  EXPECT_EQ(w.use_count(config), 0);
  drop(config / "custom.css", "c{}");
  EXPECT_EQ(rec.count_for("custom.css", 300ms), 0);
  EXPECT_FALSE(w.unwatch(config));
}

TEST(WatcherTask, MergesABurstInOrderOfFirstArrival) {
  TempDir root;
  test::ScopedEnv appdata("APPDATA", (root / "roaming").string());
  test::ScopedEnv local("LOCALAPPDATA", (root / "local").string());
  fs::path doc = root / "doc.md";
  write_file(doc, "# Burst\n");
  auto state = std::make_shared<ServerState>("t", make_shared_path(doc), "<p></p>", std::nullopt, false);
  auto sub = state->events.subscribe();
  ChangeChannel channel;
  for (auto k : {FileChangeKind::Markdown, FileChangeKind::CustomCss, FileChangeKind::Markdown, FileChangeKind::Image,
                 FileChangeKind::CustomCss})
    channel.send(k);
  std::thread task([&] { watcher_task(channel, state); });

  std::vector<std::string> got;
  std::string text;
  while (sub->receive(text, std::chrono::steady_clock::now() + 2s) == EventSubscription::Status::Event)
    got.push_back(text);
  channel.close();
  task.join();
  EXPECT_EQ(got, (std::vector<std::string>{"reload", "custom-css", "reload"}));
  EXPECT_NE(state->html.get().find("Burst"), std::string::npos);
}

// The document is rendered during the merge pause; a change after that read
// is what ends up stored, in the one refresh of the batch.
TEST(WatcherTask, AChangeAfterTheEarlyRenderIsTheOneStored) {
  TempDir root;
  test::ScopedEnv appdata("APPDATA", (root / "roaming").string());
  test::ScopedEnv local("LOCALAPPDATA", (root / "local").string());
  fs::path doc = root / "doc.md";
  write_file(doc, "# First\n");
  auto state = std::make_shared<ServerState>("t", make_shared_path(doc), "<p></p>", std::nullopt, false);
  auto sub = state->events.subscribe();
  ChangeChannel channel;
  channel.send(FileChangeKind::Markdown);
  bool hooked = false;
  std::thread task([&] {
    watcher_task(channel, state, [&] {
      if (hooked) return;
      hooked = true;
      write_file(doc, "# Second\n");
      channel.send(FileChangeKind::Markdown);
    });
  });
  std::vector<std::string> got;
  std::string text;
  while (sub->receive(text, std::chrono::steady_clock::now() + 1s) == EventSubscription::Status::Event)
    got.push_back(text);
  channel.close();
  task.join();
  EXPECT_TRUE(hooked);
  EXPECT_EQ(got, (std::vector<std::string>{"reload"}));
  EXPECT_NE(state->html.get().find("Second"), std::string::npos);
}

TEST(WatcherRefresh, SavedFlagAndLiveSession) {
  TempDir root;
  test::ScopedEnv appdata("APPDATA", (root / "roaming").string());
  test::ScopedEnv local("LOCALAPPDATA", (root / "local").string());
  fs::path doc = root / "doc.md";
  write_file(doc, "line one\r\nline two\n");
  auto state = std::make_shared<ServerState>("t", make_shared_path(doc), "<p></p>", std::nullopt, false);
  auto sub = state->events.subscribe();
  auto next_event = [&]() -> std::string {
    std::string text;
    return sub->receive(text, std::chrono::steady_clock::now() + 200ms) == EventSubscription::Status::Event ? text
                                                                                                           : "";
  };

  state->editor_saved = true;
  refresh_preview(*state);
  EXPECT_EQ(next_event(), "preview-update");
  refresh_preview(*state);
  EXPECT_EQ(next_event(), "reload") << "one save is consumed by one refresh";

  // The file holds what the editor pushed: the session ends without an event.
  state->live_edit.set(LiveEdit{doc, "line one\nline two\r\n"});
  refresh_preview(*state);
  EXPECT_EQ(next_event(), "");
  EXPECT_FALSE(state->live_edit.get().has_value());

  state->live_edit.set(LiveEdit{doc, "other text"});
  refresh_preview(*state);
  EXPECT_EQ(next_event(), "reload");
  EXPECT_FALSE(state->live_edit.get().has_value());
}

}  // namespace
}  // namespace quorel
