// Fetching the installer of a newer release into the per-user update folder,
// with its SHA-256 check and a progress record for the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorel {

enum class UpdatePhase : std::uint8_t { Idle = 0, Downloading = 1, Downloaded = 2, Failed = 3 };
const char* update_phase_text(UpdatePhase phase);

struct UpdateStatus {
  std::string url;
  std::string version;
  std::filesystem::path path;
  std::string error;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  UpdatePhase phase = UpdatePhase::Idle;
};

// A copy of the process-wide record.
UpdateStatus update_status_snapshot();

// "update" in the per-user local data folder; empty when that folder is not
// absolute (no per-user folder can be found).
std::filesystem::path update_dir();
// The address with its path's dot segments resolved ("%2e" counting as ".").
std::string normalize_download_url(const std::string& url);
std::filesystem::path installer_path(const std::string& version);
// Address prefixes an installer may come from: the maker's download folder
// and its repository's release folder (QUOREL_RELEASE_DOWNLOAD_PREFIX).
// The address is normalised first, so "/download/../x" is not in the folder.
bool installer_url_allowed(const std::string& url);

struct InstallerRequest {
  std::string url;
  std::string version;
  std::string sha256;
};
// Starts (or reuses) a download; "" when accepted, else the message for the page.
std::string request_installer_download(InstallerRequest request);

}  // namespace quorel
