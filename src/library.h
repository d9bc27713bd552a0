// library.json: history, favourites and reading positions, and the
// process-wide store that mirrors them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"

namespace quorel {

struct HistoryEntry {
  std::string path;
  int64_t last_open = 0;

  bool operator==(const HistoryEntry&) const = default;
};

struct FavoriteEntry {
  std::string path;
  int64_t added_at = 0;

  bool operator==(const FavoriteEntry&) const = default;
};

struct Position {
  double y = 0;
  double ratio = 0;
  int64_t updated_at = 0;

  bool operator==(const Position&) const = default;
};

inline constexpr size_t HISTORY_MAX = 200;

struct LibraryData {
  uint32_t version = 1;
  std::vector<HistoryEntry> history;  // newest first
  std::vector<FavoriteEntry> favorites;
  std::map<std::string, Position> positions;  // keyed by the exact path text

  bool operator==(const LibraryData&) const = default;
};

struct PendingOpen {
  std::string path;
  int64_t opened_at = 0;

  bool operator==(const PendingOpen&) const = default;
};

struct LibraryStore {
  LibraryData data;
  std::vector<PendingOpen> pending;  // openings not yet in the history, in queue order
  std::chrono::steady_clock::time_point last_save;
  bool positions_dirty = false;
};

// library.json beside config.json (computed on each call).
std::filesystem::path library_path();

// File text: pretty JSON, two-space indentation, fixed key order.
std::string library_to_text(const LibraryData& data);
// None when the text is not a library of the right shape.
std::optional<LibraryData> library_from_text(const std::string& text);

// The file's content; the empty default on any error.
LibraryData library_load();

// A store freshly loaded from the file.
LibraryStore library_store_init();

// On a store the caller holds locked. Failures are silent.
void library_save(LibraryStore& store);
// data = the file, keeping in-memory positions that are newer than the file's.
void library_reload_merge(LibraryStore& store);
// History and favourites from the file, positions merged (memory wins ties), then saved.
void library_save_merged(LibraryStore& store);

// The process-wide store, created at first use; lock() holds its one mutex
// and the lock of the per-user files.
class LibraryStoreCell {
 public:
  class Guard {
   public:
    LibraryStore& operator*() const { return *store_; }
    LibraryStore* operator->() const { return store_; }

   private:
    friend class LibraryStoreCell;
    Guard(std::mutex& mutex, LibraryStore*& store);
    // Taken first: the store changes only together with the file, one
    // instance at a time.
    UserDataLock user_lock_;
    std::unique_lock<std::mutex> lock_;
    LibraryStore* store_;
  };

  Guard lock();
};

extern LibraryStoreCell LIBRARY_STORE;

// These lock LIBRARY_STORE themselves.
// Queues an opening (when the history is enabled); nothing is written.
void library_record_open(const std::filesystem::path& path);
// Moves the queued openings into the history and saves (at exit).
void library_flush();
// Saves merged when positions are dirty (at exit, after library_flush).
void library_flush_positions();

// The settings' ui.history_enabled, none counting as true.
bool history_enabled();

int64_t unix_now_secs();
// Unix seconds of local 00:00:00 on the date; the earlier instant when it
// occurs twice, none when it does not exist (or the date is invalid).
std::optional<int64_t> local_day_start_ts(int year, unsigned month, unsigned day);

// Full Unicode lower case (invalid UTF-8 replaced).
std::string path_lower(std::string_view path);
// Whether two paths differ after lower-casing.
bool path_differs_ci(std::string_view a, std::string_view b);
// Path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// [{"last_open", "path"}, ...] in list order.
nlohmann::json history_entries_to_json(const std::vector<HistoryEntry>& entries);

// From entries[*cursor] on, the first entry whose lower-cased path is not in
// `seen`; *cursor moves past it (or to the end when there is none).
std::optional<HistoryEntry> first_unseen_entry(const std::vector<HistoryEntry>& entries,
                                               size_t* cursor,
                                               const std::unordered_set<std::string>& seen);

}  // namespace quorel
