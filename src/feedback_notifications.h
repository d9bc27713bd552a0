// Replies to the user's feedback, kept as pending threads in the settings,
// refreshed from the feedback service in the background and shown by the
// page a limited number of times.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorel {

inline constexpr std::uint64_t FEEDBACK_POLL_MIN_SECS = 180;
inline constexpr std::size_t FEEDBACK_SEEN_MAX = 200;

using ShowCounts = std::unordered_map<std::string, std::uint32_t>;

bool reply_is_visible(const nlohmann::json& reply, const std::vector<std::string>& seen, const ShowCounts& counts);
bool thread_has_visible_reply(const nlohmann::json& thread, const std::vector<std::string>& seen,
                              const ShowCounts& counts);
std::vector<nlohmann::json> threads_with_replies(const nlohmann::json& answer);

// Fetches the threads and merges those with replies into the pending ones.
void feedback_poll_task();
// The pending threads with only their visible replies; starts a poll in the
// background when the last one began FEEDBACK_POLL_MIN_SECS or more ago.
std::vector<nlohmann::json> feedback_notifications();
// Records dismissed (reply_ids) and shown (shown_ids) replies.
void feedback_ack(const std::vector<std::string>& reply_ids, const std::vector<std::string>& shown_ids);

}  // namespace quorel
