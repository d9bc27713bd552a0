#include "update_check.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "config.h"
#include "https_client.h"
#include "json_strict.h"
#include "platform/env.h"
#include "text_util.h"

namespace quorel {

namespace {

using json = nlohmann::json;

std::uint64_t version_part(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

struct LatestRelease {
  std::string version, pro_version, url, changelog, sha256, sha256_pro;
};

LatestRelease parse_latest_release(const std::string& body) {
  json doc = parse_json_strict(body);
  if (!doc.is_object()) throw std::runtime_error("expected a JSON object");
  LatestRelease r;
  auto take = [&](const char* key, std::string& out, bool required) {
    auto it = doc.find(key);
    if (it == doc.end()) {
      if (required) throw std::runtime_error(std::string("missing field `") + key + "`");
      return;
    }
    if (!it->is_string()) throw std::runtime_error(std::string("field `") + key + "` is not a string");
    out = it->get<std::string>();
  };
  take("version", r.version, true);
  take("pro_version", r.pro_version, false);
  take("url", r.url, false);
  take("changelog", r.changelog, false);
  take("sha256", r.sha256, false);
  take("sha256_pro", r.sha256_pro, false);
  return r;
}

UpdateCheckResult packaged_result() {
  UpdateCheckResult r;
  r.current_version = r.latest_version = APP_VERSION;
  return r;
}

}  // namespace

std::string latest_release_feed() {
  return platform::env_nonempty("QUOREL_UPDATE_FEED").value_or("https://quorel.app/api/latest.json");
}
std::string maker_download_base() {
  std::string base = platform::env_nonempty("QUOREL_DOWNLOAD_BASE").value_or("https://quorel.app/download");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}
std::string release_page_fallback() {
  return platform::env_nonempty("QUOREL_HOME_PAGE").value_or("https://quorel.app");
}

bool installer_runs_here(std::string_view setup_url) {
  std::string path = to_lower_ascii(setup_url.substr(0, setup_url.find_first_of("?#")));
  return !path.ends_with(".exe") && !path.ends_with(".msi");
}

std::string update_download_page(std::string_view release_url) {
  std::string url(trim_blanks(release_url));
  if (url.starts_with("https://") || url.starts_with("http://")) return url;
  return release_page_fallback();
}

bool is_packaged_app() { return false; }

std::uint64_t system_time_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::array<std::uint64_t, 3> parse_version_triplet(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = text.find_first_not_of(ws);
  text = a == std::string_view::npos ? std::string_view() : text.substr(a, text.find_last_not_of(ws) - a + 1);
  std::array<std::uint64_t, 3> out{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    out[i] = version_part(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

bool is_newer_version(std::string_view current, std::string_view latest) {
  return parse_version_triplet(latest) > parse_version_triplet(current);
}

std::string installer_file_name(std::string_view version) {
  return "quorel-setup-pro-" + std::string(version) + ".exe";
}

std::string installer_download_url(std::string_view version) {
  return maker_download_base() + "/" + installer_file_name(version);
}

Result<UpdateCheckResult> update_result_from_feed(const std::string& body) {
  LatestRelease feed;
  try {
    feed = parse_latest_release(body);
  } catch (const std::exception& e) {
    return make_error(std::string("响应解析失败: ") + e.what());
  }
  UpdateCheckResult r;
  r.current_version = APP_VERSION;
  r.latest_version = feed.pro_version.empty() ? feed.version : feed.pro_version;
  r.has_update = is_newer_version(r.current_version, r.latest_version);
  r.url = feed.url.empty() ? release_page_fallback() : feed.url;
  r.setup_url = installer_download_url(r.latest_version);
  r.setup_sha256 = feed.sha256_pro;
  r.changelog = feed.changelog;
  return r;
}

Result<UpdateCheckResult> check_latest_release() {
  if (is_packaged_app()) return packaged_result();
  HttpsOptions options;
  options.total_timeout_ms = 10'000;
  options.max_bytes = 1 << 20;  // the feed is a small document
  auto response = https_get(latest_release_feed(), options);
  if (!response) return make_error("请求失败: " + response.error());
  // The status is not examined: only the document counts.
  return update_result_from_feed(response->body);
}

void store_update_result(const UpdateCheckResult& result) {
  auto lock = lock_config_change();
  AppConfig cfg = config_load();
  cfg.last_update_check_ts = system_time_secs();
  bool keep = result.has_update;
  cfg.update_available_version = keep ? result.latest_version : "";
  cfg.update_url = keep ? result.url : "";
  cfg.update_changelog = keep ? result.changelog : "";
  cfg.update_setup_url = keep ? result.setup_url : "";
  cfg.update_setup_sha256 = keep ? result.setup_sha256 : "";
  (void)config_save(cfg);
}

void update_check_task() {
  AppConfig cfg = config_load();
  std::uint64_t now = system_time_secs();
  std::uint64_t elapsed = now > cfg.last_update_check_ts ? now - cfg.last_update_check_ts : 0;
  if (elapsed < UPDATE_CHECK_INTERVAL_SECS) {
    write_stderr_line("[update] 距上次检查不足 24h，跳过");
    return;
  }
  auto result = check_latest_release();
  if (!result) {
    write_stderr_line("[update] 检查失败: " + result.error());
    return;
  }
  store_update_result(*result);
  if (result->has_update)
    write_stderr_line("[update] 发现新版本: " + result->current_version + " → " + result->latest_version);
  else
    write_stderr_line("[update] 已是最新版本 " + result->current_version);
}

}  // namespace quorel
