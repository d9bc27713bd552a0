// The record shared by the viewer server's handlers, the watcher and the window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "server/events.h"

namespace quorel {

// A value behind a reader-writer lock; every access is a short copy or replace.
template <class T>
class RwLocked {
 public:
  RwLocked() = default;
  explicit RwLocked(T value) : value_(std::move(value)) {}
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `fn` on the value under the read lock.
  template <class F>
  auto read(F&& fn) const {
    std::shared_lock lock(mutex_);
    return fn(static_cast<const T&>(value_));
  }
  // Runs `fn` on the value under the write lock.
  template <class F>
  auto write(F&& fn) {
    std::unique_lock lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

// Unsaved text that an external editor pushed for a document.
struct LiveEdit {
  std::filesystem::path path;  // canonical document path
  std::string content;         // last pushed Markdown text
};

using SharedPath = std::shared_ptr<RwLocked<std::filesystem::path>>;

struct ServerState {
  ServerState(std::string token, SharedPath md_file, std::string html,
              std::optional<std::filesystem::path> html_output, bool window_maximized,
              EventChannel events = EventChannel(EVENT_CHANNEL_CAPACITY))
      : token(std::move(token)),
        md_file(std::move(md_file)),
        events(std::move(events)),
        html(std::move(html)),
        html_output(std::move(html_output)),
        window_maximized(window_maximized) {}
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  const std::string token;
  SharedPath md_file;  // the same lock object is held by the window side
  EventChannel events;
  RwLocked<std::string> html;
  RwLocked<std::optional<std::filesystem::path>> html_output;
  RwLocked<std::optional<LiveEdit>> live_edit;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> editor_saved{false};
  std::atomic<bool> window_maximized{false};
  // Idle time after which /_events writes a keep-alive comment.
  std::chrono::milliseconds sse_keep_alive{std::chrono::seconds(SSE_KEEP_ALIVE_SECS)};

  void send_event(std::string text) const { events.send(std::move(text)); }
  std::filesystem::path current_md_file() const { return md_file->get(); }
};

inline SharedPath make_shared_path(std::filesystem::path path) {
  return std::make_shared<RwLocked<std::filesystem::path>>(std::move(path));
}

}  // namespace quorel
