// The live session: the announcement file through which an external editor
// finds a running viewer, and the attached editor's path test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace quorel {

struct ServerState;

inline constexpr const char* LIVE_SESSION_VERSION = "0.0.0";

struct LiveSessionFile {
  std::string md_file;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::string token;
  std::string version = LIVE_SESSION_VERSION;
};

// The folder "live" of the local data folder.
std::filesystem::path live_session_dir();
// live_session_dir() / "{port}.json".
std::filesystem::path live_session_file(std::uint16_t port);

// Compact JSON, keys in ascending order.
std::string live_session_json(const LiveSessionFile& file);

// Writes the announcement: the folder is created private (0700), the file
// (0600, it holds the token) through a temporary sibling and a rename. Refuses
// when the local data folder would be the working folder.
Status write_live_session(const LiveSessionFile& file);

// Sets md_file of this port's announcement when it exists and is a JSON object.
void rewrite_live_session_md_file(std::uint16_t port, const std::filesystem::path& md_file);

// Deletes every announcement whose pid is this process; everything else stays.
void remove_own_live_sessions();

// The canonical form of a path text, or the path unchanged when it cannot be made canonical.
std::filesystem::path live_canonical_path(std::string_view text);

// That canonical path when it equals the current document component by component.
std::optional<std::filesystem::path> live_request_path_matches(const ServerState& state, std::string_view text);

}  // namespace quorel
