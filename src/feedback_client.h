// The feedback client: the page's feedback and replies, checked and signed
// here, sent to the maker's feedback device service; its answers go back to
// the page unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "result.h"

namespace quorel {

inline constexpr std::size_t FB_MAX_ATTS = 3;
inline constexpr std::size_t FB_IMG_MAX = 5242880;
inline constexpr std::size_t FB_FILE_MAX = 10485760;
inline constexpr std::size_t FB_TOTAL_MAX = 20971520;

// QUOREL_FEEDBACK_BASE, default the maker's service (no trailing slash).
std::string feedback_service_base();
// QUOREL_FEEDBACK_SIGNING_KEY: the 64-character key text the service checks;
// none when it is not set.
std::optional<std::string> service_signing_key();

struct FeedbackAttachment {
  std::string name;
  std::string mime;
  std::string data;  // base64, optionally a data URL
};

struct DecodedAttachment {
  std::string name;
  std::string mime;
  std::string data;  // decoded bytes
  std::string sent;  // the data text exactly as received
};

std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string make_request_nonce();

Result<std::vector<DecodedAttachment>> validate_feedback_attachments(const std::vector<FeedbackAttachment>& list);
std::string attachments_digest(const std::vector<DecodedAttachment>& list);

struct SubmitSigning {
  std::string legacy_id, hw_id, kind, content, contact;
  std::uint32_t client_open_count = 0;
  std::string nonce;
  std::uint64_t ts = 0;
  std::string digest;  // "" without attachments
};
std::string submit_signing_text(const SubmitSigning& s);

struct ReplySigning {
  std::string legacy_id, hw_id, thread_id, content, nonce;
  std::uint64_t ts = 0;
  std::string digest;
};
std::string reply_signing_text(const ReplySigning& s);

std::string list_signing_text(const std::string& legacy_id, const std::string& hw_id, const std::string& nonce,
                              std::uint64_t ts);

// The service's JSON answer, or none (unreachable, time-out, not JSON, no key).
std::optional<nlohmann::json> feedback_post(const std::string& path, const nlohmann::json& body);
// The "/messages" answer for this device; none without identifiers.
std::optional<nlohmann::json> fetch_feedback_messages(const AppConfig& cfg);

// The checked page requests, as the service bodies; an error text for the page.
struct FeedbackSubmit {
  std::string kind, content, contact;
  std::vector<FeedbackAttachment> attachments;
};
Result<nlohmann::json> feedback_submit_body(const FeedbackSubmit& request, const AppConfig& cfg);
struct FeedbackReply {
  std::string thread_id, content;
  std::vector<FeedbackAttachment> attachments;
};
Result<nlohmann::json> feedback_reply_body(const FeedbackReply& request, const AppConfig& cfg);

}  // namespace quorel
