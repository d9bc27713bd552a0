// The viewer: one document in its window, served on 127.0.0.1.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "result.h"

namespace quorel {

struct ServerState;
struct WatcherHandle;

// Documents behind the current one, for "nav-back".
struct BackStack {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

// What the start-up hands to the window side.
struct ViewerContext {
  std::shared_ptr<ServerState> state;
  std::shared_ptr<WatcherHandle> watcher;
  std::shared_ptr<BackStack> back_stack;
  std::optional<std::filesystem::path> config_dir;  // watched for custom.css
  std::string server_url;                           // "http://127.0.0.1:PORT"
  AppConfig config;                                 // as loaded at start-up
};

// Runs the viewer for a document: gives 0 when another viewer already shows
// it, a start-up error, or never returns (the process ends with the viewer).
Result<int> run_viewer(const std::filesystem::path& md_file);

// The path made absolute with links resolved; the path as given when that fails.
std::filesystem::path canonical_document_path(const std::filesystem::path& path);

// Called when a second launch on the same document asks this viewer to come
// forward (on the control socket's thread). Without it the request is only acknowledged.
void set_viewer_raise_handler(std::function<void()> handler);

// SIGINT, SIGTERM and SIGHUP are caught; each one makes stop_signal_fd()
// readable and ends wait_for_stop_signal().
void install_stop_signals();
void wait_for_stop_signal();
// The read end of the stop pipe; -1 before install_stop_signals().
int stop_signal_fd();
// From now on a stop signal only makes the pipe readable; until then (the
// start) it ends the process at once. wait_for_stop_signal() calls it.
void stop_signals_taken();

// The end of every viewer: library flushed, this process's live-session
// files and control socket removed. The caller then ends the process.
void viewer_exit_cleanup();

}  // namespace quorel
