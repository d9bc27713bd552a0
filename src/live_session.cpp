#include "live_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "config.h"
#include "file_replace.h"
#include "library.h"
#include "platform/user_dirs.h"
#include "server/server_state.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

std::string compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes through a private temporary sibling and renames it over the target.
Status write_private_file(const fs::path& target, const std::string& bytes) {
  ReplaceOptions options;
  options.new_mode = 0600;
  options.durable = false;
  Status st = replace_file(target, bytes, options);
  if (!st) return make_error(path_to_text(target) + ": " + st.error());
  return st;
}

std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

fs::path live_session_dir() { return local_data_dir() / "live"; }

fs::path live_session_file(std::uint16_t port) { return live_session_dir() / (std::to_string(port) + ".json"); }

std::string live_session_json(const LiveSessionFile& file) {
  nlohmann::json j = nlohmann::json::object();
  j["md_file"] = file.md_file;
  j["pid"] = file.pid;
  j["port"] = file.port;
  j["token"] = file.token;
  j["version"] = file.version;
  return compact(j);
}

Status write_live_session(const LiveSessionFile& file) {
  fs::path dir = live_session_dir();
  // The token must never land in the working folder.
  if (dir.is_relative()) return make_error("no per-user data folder for the live session");
  if (auto st = platform::ensure_private_dir(dir); !st) return st;
  return write_private_file(live_session_file(file.port), live_session_json(file));
}

void rewrite_live_session_md_file(std::uint16_t port, const fs::path& md_file) {
  fs::path target = live_session_file(port);
  auto text = read_all(target);
  if (!text) return;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  j["md_file"] = path_to_text(md_file);
  (void)write_private_file(target, compact(j));
}

void remove_own_live_sessions() {
  std::error_code ec;
  fs::directory_iterator it(live_session_dir(), ec);
  if (ec) return;
  const auto self = static_cast<std::uint64_t>(::getpid());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".json") continue;
    auto text = read_all(p);
    if (!text) continue;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    auto pid = j.find("pid");
    if (pid == j.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() != self) continue;
    std::error_code rec;
    fs::remove(p, rec);
  }
}

fs::path live_canonical_path(std::string_view text) {
  fs::path given{std::string(text)};
  std::error_code ec;
  fs::path canonical = fs::canonical(given, ec);
  return ec ? given : canonical;
}

std::optional<fs::path> live_request_path_matches(const ServerState& state, std::string_view text) {
  fs::path p = live_canonical_path(text);
  if (p == state.current_md_file()) return p;
  return std::nullopt;
}

}  // namespace quorel
