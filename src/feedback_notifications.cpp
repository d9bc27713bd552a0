#include "feedback_notifications.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_set>

#include "config.h"
#include "feedback_client.h"
#include "update_check.h"

namespace quorel {

namespace {

using json = nlohmann::json;

std::atomic<std::uint64_t> g_last_poll_start{0};

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

std::string thread_key(const json& thread) {
  auto it = thread.find("id");
  return it != thread.end() && it->is_string() ? it->get<std::string>() : "";
}

std::uint32_t show_limit(const json& reply) {
  auto it = reply.find("show_count");
  if (it == reply.end() || !it->is_number()) return 1;
  double v = it->get<double>();
  if (!(v >= 1) || std::floor(v) != v) return 1;
  return v >= 10 ? 10 : static_cast<std::uint32_t>(v);
}

}  // namespace

bool reply_is_visible(const json& reply, const std::vector<std::string>& seen, const ShowCounts& counts) {
  if (!reply.is_object()) return false;
  auto it = reply.find("id");
  if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
  const std::string& id = it->get_ref<const std::string&>();
  if (std::find(seen.begin(), seen.end(), id) != seen.end()) return false;
  auto c = counts.find(id);
  std::uint32_t shown = c == counts.end() ? 0 : c->second;
  return shown < show_limit(reply);
}

bool thread_has_visible_reply(const json& thread, const std::vector<std::string>& seen, const ShowCounts& counts) {
  if (!thread.is_object()) return false;
  auto it = thread.find("replies");
  if (it == thread.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const json& r) { return reply_is_visible(r, seen, counts); });
}

std::vector<json> threads_with_replies(const json& answer) {
  std::vector<json> out;
  if (!answer.is_object()) return out;
  auto it = answer.find("feedback_threads");
  if (it == answer.end() || !it->is_array()) return out;
  for (const json& t : *it) {
    if (!t.is_object()) continue;
    auto r = t.find("replies");
    if (r != t.end() && r->is_array() && !r->empty()) out.push_back(t);
  }
  return out;
}

void feedback_poll_task() {
  auto answer = fetch_feedback_messages(config_load());
  if (!answer) return;
  std::vector<json> fresh = threads_with_replies(*answer);
  if (fresh.empty()) return;
  auto lock = lock_config_change();
  AppConfig cfg = config_load();
  for (json& t : fresh) {
    std::string key = thread_key(t);
    auto same = std::find_if(cfg.feedback_pending_threads.begin(), cfg.feedback_pending_threads.end(),
                             [&](const json& p) { return thread_key(p) == key; });
    if (same != cfg.feedback_pending_threads.end()) *same = std::move(t);
    else cfg.feedback_pending_threads.push_back(std::move(t));
  }
  (void)config_save(cfg);
}

std::vector<json> feedback_notifications() {
  std::uint64_t now = system_time_secs();
  std::uint64_t last = g_last_poll_start.load();
  std::uint64_t elapsed = now > last ? now - last : 0;
  // Only the request that moves the time stamp starts a poll.
  if (elapsed >= FEEDBACK_POLL_MIN_SECS && g_last_poll_start.compare_exchange_strong(last, now))
    std::thread(feedback_poll_task).detach();
  AppConfig cfg = config_load();
  std::vector<json> out;
  for (const json& t : cfg.feedback_pending_threads) {
    if (!thread_has_visible_reply(t, cfg.feedback_seen_reply_ids, cfg.feedback_reply_show_counts)) continue;
    json copy = t;
    json visible = json::array();
    for (const json& r : t.at("replies"))
      if (reply_is_visible(r, cfg.feedback_seen_reply_ids, cfg.feedback_reply_show_counts)) visible.push_back(r);
    copy["replies"] = std::move(visible);
    out.push_back(std::move(copy));
  }
  return out;
}

void feedback_ack(const std::vector<std::string>& reply_ids, const std::vector<std::string>& shown_ids) {
  auto lock = lock_config_change();
  AppConfig cfg = config_load();
  auto& seen = cfg.feedback_seen_reply_ids;
  for (const auto& raw : reply_ids) {
    std::string id = trim(raw);
    if (!id.empty() && std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
  }
  if (seen.size() > FEEDBACK_SEEN_MAX) seen.erase(seen.begin(), seen.end() - FEEDBACK_SEEN_MAX);
  for (const auto& raw : shown_ids) {
    std::string id = trim(raw);
    if (!id.empty()) ++cfg.feedback_reply_show_counts[id];
  }
  std::vector<json> kept;
  std::unordered_set<std::string> reply_ids_kept;
  for (json& t : cfg.feedback_pending_threads) {
    if (!thread_has_visible_reply(t, seen, cfg.feedback_reply_show_counts)) continue;
    for (const json& r : t.at("replies")) {
      auto id = r.is_object() ? r.find("id") : r.end();
      if (r.is_object() && id != r.end() && id->is_string()) reply_ids_kept.insert(id->get<std::string>());
    }
    kept.push_back(std::move(t));
  }
  cfg.feedback_pending_threads = std::move(kept);
  for (auto it = cfg.feedback_reply_show_counts.begin(); it != cfg.feedback_reply_show_counts.end();) {
    if (reply_ids_kept.count(it->first)) ++it;
    else it = cfg.feedback_reply_show_counts.erase(it);
  }
  (void)config_save(cfg);
}

}  // namespace quorel
