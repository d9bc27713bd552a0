// Following the open document on disk: the change notifier (inotify on
// folders, never on the file, since editors save by rename), the
// classification of its notifications, the merging watcher task and the
// refresh that re-renders the document into the server state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "result.h"

namespace quorel {

struct ServerState;

enum class FileChangeKind : std::uint8_t { Markdown = 0, Image = 1, CustomCss = 2 };

// "Markdown", "Image" or "CustomCss".
const char* file_change_kind_name(FileChangeKind kind);

// Picture extensions whose change beside the document reloads the page.
bool is_watched_image_extension(const std::filesystem::path& path);

// An unbounded channel of change kinds between threads.
class ChangeChannel {
 public:
  // False once the channel is closed.
  bool send(FileChangeKind kind);
  // Waits for the next kind; none once closed and drained.
  std::optional<FileChangeKind> receive();
  // The next kind when one is already waiting.
  std::optional<FileChangeKind> try_receive();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FileChangeKind> queue_;
  bool closed_ = false;
};

// One notification of the change notifier.
struct WatchEvent {
  enum class Kind { Create, Modify, Remove, Access, Other };
  Kind kind = Kind::Other;
  std::vector<std::filesystem::path> paths;
};

// A notification: an event, or an error text (queue overflow, read failure).
struct WatchNotification {
  std::optional<WatchEvent> event;
  std::string error;
};

// Non-recursive folder watches with inotify; the callback runs on the
// notifier's own thread. Watching a folder twice (under any spelling) shares
// one watch with a use count, so unwatching one use keeps the others.
class FileWatcher {
 public:
  using Callback = std::function<void(const WatchNotification&)>;

  static Result<std::unique_ptr<FileWatcher>> create(Callback callback);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  Status watch(const std::filesystem::path& folder);
  Status unwatch(const std::filesystem::path& folder);
  // Number of uses of the folder's watch (0 when not watched).
  int use_count(const std::filesystem::path& folder) const;

 private:
  class Impl;
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The notifier behind the mutex that the document switch takes.
struct WatcherHandle {
  std::mutex mutex;
  std::unique_ptr<FileWatcher> watcher;
};

// The folder of custom.css made canonical (absolute when it does not exist yet).
std::optional<std::filesystem::path> watched_config_dir();

// A folder in the canonical form the watches and the classification use.
std::filesystem::path canonical_folder(const std::filesystem::path& folder);

// What a notification means for the open document; none when it is ignored.
// The document's folder and name come from `md_file`, the configuration
// folder is custom.css's folder.
std::optional<FileChangeKind> classify_watch_event(const WatchNotification& note,
                                                   const std::filesystem::path& md_file,
                                                   const std::optional<std::filesystem::path>& config_dir);

// The notifier callback: classify, print the watcher line, send the kind.
void on_watch_event(const WatchNotification& note, ChangeChannel& channel,
                    const std::optional<std::filesystem::path>& config_dir, const ServerState& state);

// Merges changes for 100 ms and re-renders or notifies the page; runs until
// the channel is closed. A document that settled early in the pause is
// rendered during it (`after_early_render` runs then, for tests).
void watcher_task(ChangeChannel& channel, const std::shared_ptr<ServerState>& state,
                  const std::function<void()>& after_early_render = {});

// Re-reads and re-renders the current document into the state and sends
// "reload" (or "preview-update" after an in-page save). Never fails.
void refresh_preview(ServerState& state);
// The start-up render, awaited before the server starts.
void initial_render(ServerState& state);
// The re-render after a document switch, on a thread of its own.
void rerender_task(const std::shared_ptr<ServerState>& state);

// The page shown when the document cannot be read or rendered (both texts are escaped).
std::string render_error_page(std::string_view title, std::string_view error);

// The HTML output of a document: MD_HTML_OUTPUT when set and not empty,
// else the document with the extension "html" when MD_HTML is exactly "1".
std::optional<std::filesystem::path> html_output_path(const std::filesystem::path& md_file);

// After a document switch: when the folder changed, unwatch the old one and
// watch the new one (failures are ignored); other watches stay.
void rewatch_for_switch(WatcherHandle& handle, const std::filesystem::path& old_md_file,
                        const std::filesystem::path& new_md_file);

}  // namespace quorel
