// Whether a newer release exists: the maker's latest-release feed, checked at
// most once a day at start-up and at once when the page asks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace quorel {

inline constexpr const char* APP_VERSION = QUOREL_VERSION;
inline constexpr std::uint64_t UPDATE_CHECK_INTERVAL_SECS = 86400;

// The maker's addresses; each is a setting (environment) with these defaults.
std::string latest_release_feed();     // QUOREL_UPDATE_FEED
std::string maker_download_base();     // QUOREL_DOWNLOAD_BASE, no trailing slash
std::string release_page_fallback();   // QUOREL_HOME_PAGE

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  std::string url;
  std::string changelog;
  std::string setup_url;
  std::string setup_sha256;
  bool has_update = false;
};

// Whether the installer at this address can run on this platform: a Windows
// installer (".exe", ".msi") cannot, and the page then offers the download page.
bool installer_runs_here(std::string_view setup_url);
// The page to fetch an update from by hand: the release page, else the home page.
std::string update_download_page(std::string_view release_url);

// Store and MSIX installs only; never true on this platform.
bool is_packaged_app();
// Unix seconds; 0 before 1970.
std::uint64_t system_time_secs();

std::array<std::uint64_t, 3> parse_version_triplet(std::string_view text);
bool is_newer_version(std::string_view current, std::string_view latest);
// "quorel-setup-pro-<version>.exe"
std::string installer_file_name(std::string_view version);
std::string installer_download_url(std::string_view version);

// The result for a feed document (the response body); errors carry the fixed prefix.
Result<UpdateCheckResult> update_result_from_feed(const std::string& body);
Result<UpdateCheckResult> check_latest_release();
void store_update_result(const UpdateCheckResult& result);
// The start-up check: skipped when the last one is less than a day old.
void update_check_task();

}  // namespace quorel
