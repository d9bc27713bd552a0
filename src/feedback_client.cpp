#include "feedback_client.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "https_client.h"
#include "platform/env.h"
#include "text_util.h"
#include "update_check.h"

namespace quorel {

namespace {

using json = nlohmann::json;

constexpr const char* EDITION = "pro";

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

// Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool is_base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard alphabet with "=" padding where due; none for anything else.
std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i + pad < text.size(); ++i)
    if (!is_base64_char(static_cast<unsigned char>(text[i]))) return std::nullopt;
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string base64_part(const std::string& data) {
  std::size_t comma = data.find(',');
  if (comma != std::string::npos && comma >= 5 && ascii_starts_with_nocase(data, "data:")) return data.substr(comma + 1);
  return data;
}

bool in_list(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

std::string join(std::initializer_list<std::string> pieces) {
  std::string out;
  bool first = true;
  for (const auto& p : pieces) {
    if (!first) out += '|';
    out += p;
    first = false;
  }
  return out;
}

json attachments_json(const std::vector<DecodedAttachment>& list) {
  json out = json::array();
  for (const auto& a : list) out.push_back({{"name", a.name}, {"mime", a.mime}, {"data", a.sent}});
  return out;
}

std::optional<std::string> signed_with_key(const std::string& text) {
  auto key = service_signing_key();
  if (!key) return std::nullopt;
  return hmac_sha256_hex(*key, text);
}

}  // namespace

std::string feedback_service_base() {
  std::string base = platform::env_nonempty("QUOREL_FEEDBACK_BASE").value_or("https://quorel.app/feedback/device");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> service_signing_key() { return platform::env_nonempty("QUOREL_FEEDBACK_SIGNING_KEY"); }

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &size);
  std::span<const unsigned char, 32> digest(out, 32);
  return sha256_hex(digest);
}

std::string make_request_nonce() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t n = counter.fetch_add(1);
  return std::to_string(system_time_secs()) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

Result<std::vector<DecodedAttachment>> validate_feedback_attachments(const std::vector<FeedbackAttachment>& list) {
  if (list.size() > FB_MAX_ATTS) return make_error("附件最多 3 个");
  std::vector<DecodedAttachment> out;
  std::size_t total = 0;
  for (const auto& a : list) {
    DecodedAttachment d;
    d.name = trim(a.name);
    d.mime = to_lower_ascii(trim(a.mime));
    if (d.name.empty() || d.mime.empty()) return make_error("附件信息不完整");
    std::size_t dot = d.name.rfind('.');
    std::string ext = to_lower_ascii(dot == std::string::npos ? d.name : d.name.substr(dot + 1));
    bool image = in_list(ext, {"jpg", "jpeg", "png", "gif", "webp"});
    if (!image && !in_list(ext, {"txt", "log", "md", "pdf", "zip"})) return make_error("附件类型不支持");
    auto bytes = base64_decode_strict(base64_part(a.data));
    if (!bytes) return make_error("附件数据无效");
    if (image && (bytes->empty() || bytes->size() > FB_IMG_MAX)) return make_error("图片附件不能超过 5MB");
    if (!image && (bytes->empty() || bytes->size() > FB_FILE_MAX)) return make_error("附件不能超过 10MB");
    total += bytes->size();
    if (total > FB_TOTAL_MAX) return make_error("附件总大小不能超过 20MB");
    d.data = std::move(*bytes);
    d.sent = a.data;
    out.push_back(std::move(d));
  }
  return out;
}

std::string attachments_digest(const std::vector<DecodedAttachment>& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += '\n';
    const auto& a = list[i];
    text += a.name + "|" + a.mime + "|" + std::to_string(a.data.size()) + "|" + sha256_hex_of(a.data);
  }
  return sha256_hex_of(text);
}

std::string submit_signing_text(const SubmitSigning& s) {
  std::string text = join({s.legacy_id, s.hw_id, EDITION, APP_VERSION, s.kind, sha256_hex_of(s.content),
                           sha256_hex_of(s.contact), std::to_string(s.client_open_count), s.nonce, std::to_string(s.ts)});
  if (!s.digest.empty()) text += "|" + s.digest;
  return text;
}

std::string reply_signing_text(const ReplySigning& s) {
  std::string text =
      join({s.legacy_id, s.hw_id, s.thread_id, sha256_hex_of(s.content), s.nonce, std::to_string(s.ts)});
  if (!s.digest.empty()) text += "|" + s.digest;
  return text;
}

std::string list_signing_text(const std::string& legacy_id, const std::string& hw_id, const std::string& nonce,
                              std::uint64_t ts) {
  return join({legacy_id, hw_id, nonce, std::to_string(ts)});
}

std::optional<json> feedback_post(const std::string& path, const json& body) {
  if (!body.contains("sig")) return std::nullopt;  // no signing key: nothing the service would take
  HttpsOptions options;
  options.total_timeout_ms = 10'000;
  options.max_bytes = 8u << 20;
  auto response = https_post_json(feedback_service_base() + path, body.dump(), options);
  if (!response) return std::nullopt;
  try {
    return json::parse(response->body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<json> fetch_feedback_messages(const AppConfig& cfg) {
  if (cfg.device_id.empty() && cfg.hw_device_id.empty()) return std::nullopt;
  std::uint64_t ts = system_time_secs();
  std::string nonce = make_request_nonce();
  auto sig = signed_with_key(list_signing_text(cfg.device_id, cfg.hw_device_id, nonce, ts));
  if (!sig) return std::nullopt;
  return feedback_post("/messages", {{"legacy_id", cfg.device_id},
                                     {"hw_id", cfg.hw_device_id},
                                     {"nonce", nonce},
                                     {"ts", ts},
                                     {"sig", *sig},
                                     {"full", true}});
}

Result<json> feedback_submit_body(const FeedbackSubmit& request, const AppConfig& cfg) {
  std::string kind = to_lower_ascii(trim(request.kind));
  std::string content = trim(request.content);
  std::string contact = trim(request.contact);
  if (kind != "feature" && kind != "bug") return make_error("反馈类型不合法");
  std::size_t chars = char_count(content);
  if (chars < 5 || chars > 2000) return make_error("反馈内容长度需在 5~2000 字符");
  if (char_count(contact) > 200) return make_error("联系方式过长");
  auto atts = validate_feedback_attachments(request.attachments);
  if (!atts) return make_error(atts.error());
  if (cfg.device_id.empty() && cfg.hw_device_id.empty()) return make_error("设备标识缺失");
  SubmitSigning s;
  s.legacy_id = cfg.device_id;
  s.hw_id = cfg.hw_device_id;
  s.kind = kind;
  s.content = content;
  s.contact = contact;
  s.client_open_count = cfg.usage_count;
  s.ts = system_time_secs();
  s.nonce = make_request_nonce();
  if (!atts->empty()) s.digest = attachments_digest(*atts);
  json body = {{"legacy_id", s.legacy_id},
               {"hw_id", s.hw_id},
               {"edition", EDITION},
               {"app_version", APP_VERSION},
               {"kind", kind},
               {"content", content},
               {"contact", contact.empty() ? json(nullptr) : json(contact)},
               {"client_open_count", s.client_open_count},
               {"nonce", s.nonce},
               {"ts", s.ts}};
  if (auto sig = signed_with_key(submit_signing_text(s))) body["sig"] = *sig;
  if (!atts->empty()) body["attachments"] = attachments_json(*atts);
  return body;
}

Result<json> feedback_reply_body(const FeedbackReply& request, const AppConfig& cfg) {
  std::string thread_id = trim(request.thread_id);
  std::string content = trim(request.content);
  if (thread_id.empty()) return make_error("反馈不存在");
  if (content.empty()) return make_error("回复内容不能为空");
  if (char_count(content) > 2000) return make_error("回复内容长度需在 1~2000 字符");
  auto atts = validate_feedback_attachments(request.attachments);
  if (!atts) return make_error(atts.error());
  if (cfg.device_id.empty() && cfg.hw_device_id.empty()) return make_error("设备标识缺失");
  ReplySigning s;
  s.legacy_id = cfg.device_id;
  s.hw_id = cfg.hw_device_id;
  s.thread_id = thread_id;
  s.content = content;
  s.ts = system_time_secs();
  s.nonce = make_request_nonce();
  if (!atts->empty()) s.digest = attachments_digest(*atts);
  json body = {{"legacy_id", s.legacy_id}, {"hw_id", s.hw_id}, {"thread_id", thread_id},
               {"content", content},       {"nonce", s.nonce},   {"ts", s.ts}};
  if (auto sig = signed_with_key(reply_signing_text(s))) body["sig"] = *sig;
  if (!atts->empty()) body["attachments"] = attachments_json(*atts);
  return body;
}

}  // namespace quorel
