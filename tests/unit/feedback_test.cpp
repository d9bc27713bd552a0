// The feedback client and reply notifications: checks, signed texts and
// visibility rules in process; the routes through the real binary against a
// local HTTPS server standing in for the maker's feedback service.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feedback_client.h"
#include "feedback_notifications.h"
#include "support/headless_viewer.h"
#include "support/https_test_server.h"
#include "support/test_support.h"
#include "text_util.h"
#include "update_check.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}

TEST(FeedbackSigning, HmacAndSignedTexts) {
  // RFC 4231, test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  SubmitSigning s{"L", "H", "bug", "content", "", 7, "n", 42, ""};
  EXPECT_EQ(submit_signing_text(s), "L|H|pro|" + std::string(APP_VERSION) + "|bug|" + sha256_hex_of("content") + "|" +
                                        sha256_hex_of("") + "|7|n|42");
  s.digest = "D";
  EXPECT_EQ(submit_signing_text(s).substr(submit_signing_text(s).size() - 2), "|D");
  ReplySigning r{"", "H", "t1", "hi", "n", 5, ""};
  EXPECT_EQ(reply_signing_text(r), "|H|t1|" + sha256_hex_of("hi") + "|n|5");
  EXPECT_EQ(list_signing_text("L", "", "n", 9), "L||n|9");

  std::string n1 = make_request_nonce(), n2 = make_request_nonce();
  EXPECT_NE(n1, n2);
  EXPECT_EQ(n1.substr(0, n1.rfind('-')), n2.substr(0, n2.rfind('-')));
}

TEST(FeedbackAttachments, ChecksInOrder) {
  auto att = [](std::string name, std::string mime, std::string data) { return FeedbackAttachment{name, mime, data}; };
  std::string png = b64("png-bytes");
  struct Case {
    std::string name;
    std::vector<FeedbackAttachment> list;
    std::string error;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"upper-case name and data-URL prefix", {att(" shot.PNG ", " Image/PNG ", "DATA:image/png;base64," + png)}, ""},
      {"bare name that is an extension", {att("log", "text/plain", b64("x"))}, ""},
      {"four valid ones", std::vector<FeedbackAttachment>(4, att("a.txt", "text/plain", b64("x"))), "附件最多 3 个"},
      {"blank name", {att("  ", "text/plain", b64("x"))}, "附件信息不完整"},
      {"blank mime", {att("a.txt", " ", b64("x"))}, "附件信息不完整"},
      {"name without a dot", {att("notes", "text/plain", b64("x"))}, "附件类型不支持"},
      {"unsupported extension", {att("a.exe", "application/x", b64("x"))}, "附件类型不支持"},
      {"line break in base64", {att("a.txt", "text/plain", png.substr(0, 4) + "\n" + png.substr(4))}, "附件数据无效"},
      {"wrong padding", {att("a.txt", "text/plain", "eA=")}, "附件数据无效"},
      {"empty text file", {att("a.txt", "text/plain", "")}, "附件不能超过 10MB"},
      {"empty image", {att("a.gif", "image/gif", "")}, "图片附件不能超过 5MB"},
      {"image over 5 MiB", {att("a.webp", "image/webp", b64(std::string(FB_IMG_MAX + 1, 'i')))}, "图片附件不能超过 5MB"},
      {"total over 20 MiB",
       {att("a.zip", "application/zip", b64(std::string(FB_FILE_MAX, 'z'))),
        att("b.zip", "application/zip", b64(std::string(FB_FILE_MAX, 'z'))),
        att("c.txt", "text/plain", b64("x"))},
       "附件总大小不能超过 20MB"},
  };
  for (const auto& c : cases) {
    auto r = validate_feedback_attachments(c.list);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  auto ok = validate_feedback_attachments({att(" shot.PNG ", " Image/PNG ", "DATA:image/png;base64," + png),
                                           att("b.txt", "text/plain", b64("two"))});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0].name, "shot.PNG");
  EXPECT_EQ((*ok)[0].mime, "image/png");
  EXPECT_EQ((*ok)[0].data, "png-bytes");
  EXPECT_EQ(attachments_digest(*ok), sha256_hex_of("shot.PNG|image/png|9|" + sha256_hex_of("png-bytes") +
                                                   "\nb.txt|text/plain|3|" + sha256_hex_of("two")));
}

TEST(FeedbackRequests, PageInputChecks) {
  AppConfig cfg;
  cfg.device_id = "dev";
  struct Case {
    std::string name;
    FeedbackSubmit submit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"kind with blanks and capitals", {" Bug ", "works fine", "", {}}, ""},
      {"other kind", {"question", "works fine", "", {}}, "反馈类型不合法"},
      {"four characters", {"feature", "  abcd  ", "", {}}, "反馈内容长度需在 5~2000 字符"},
      {"2000 Chinese characters", {"feature", [] { std::string s; for (int i = 0; i < 2000; ++i) s += "字"; return s; }(), "", {}}, ""},
      {"2001 characters", {"feature", std::string(2001, 'a'), "", {}}, "反馈内容长度需在 5~2000 字符"},
      {"long contact", {"feature", "works fine", std::string(201, 'c'), {}}, "联系方式过长"},
  };
  for (const auto& c : cases) {
    auto r = feedback_submit_body(c.submit, cfg);
    if (c.error.empty()) EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  auto body = feedback_submit_body({" Bug ", "works fine", "", {}}, cfg);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["kind"], "bug");
  EXPECT_TRUE((*body)["contact"].is_null());
  EXPECT_FALSE(body->contains("attachments"));

  AppConfig anonymous;
  EXPECT_EQ(feedback_submit_body({"bug", "works fine", "", {}}, anonymous).error(), "设备标识缺失");
  EXPECT_EQ(feedback_reply_body({"t", "hi", {}}, anonymous).error(), "设备标识缺失");
  EXPECT_EQ(feedback_reply_body({"  ", "hi", {}}, cfg).error(), "反馈不存在");
  EXPECT_EQ(feedback_reply_body({"t", "  ", {}}, cfg).error(), "回复内容不能为空");
  EXPECT_EQ(feedback_reply_body({"t", std::string(2001, 'r'), {}}, cfg).error(), "回复内容长度需在 1~2000 字符");
}

TEST(FeedbackNotifications, VisibilityRules) {
  std::vector<std::string> seen = {"dismissed"};
  ShowCounts counts = {{"once", 1}, {"thrice", 3}, {"many", 10}, {"two", 2}};
  struct Case {
    json reply;
    bool visible;
  };
  const std::vector<Case> cases = {
      {{{"id", "new"}}, true},
      {{{"id", "once"}}, false},
      {{{"id", "thrice"}, {"show_count", 3}}, false},
      {{{"id", "two"}, {"show_count", 3}}, true},
      {{{"id", "many"}, {"show_count", 50}}, false},
      {{{"id", "two"}, {"show_count", 50}}, true},
      {{{"id", "once"}, {"show_count", 0}}, false},
      {{{"id", "once"}, {"show_count", 2.5}}, false},
      {{{"id", "new"}, {"show_count", 2.5}}, true},
      {{{"id", "dismissed"}, {"show_count", 9}}, false},
      {{{"id", ""}}, false},
      {{{"id", 5}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_is_visible(c.reply, seen, counts), c.visible) << c.reply.dump();
  json answer = {{"feedback_threads",
                  {{{"id", "a"}, {"replies", json::array()}}, {{"id", "b"}, {"replies", {{{"id", "r"}}}}}, {{"id", "c"}}}}};
  auto threads = threads_with_replies(answer);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["id"], "b");
  EXPECT_TRUE(threads_with_replies(json{{"other", 1}}).empty());
}

// The maker's feedback service: records the bodies it gets, answers what the test sets.
class FeedbackService {
 public:
  FeedbackService() {
    for (const char* path : {"/submit", "/reply", "/messages"}) {
      server_.on_post(std::string("/feedback/device") + path, [this, path](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        bodies_[path].push_back(json::parse(req.body));
        auto a = answers_.find(path);
        res.status = a == answers_.end() ? 200 : a->second.first;
        res.set_content(a == answers_.end() ? R"({"success":true})" : a->second.second, "application/json");
      });
    }
  }
  bool ready() const { return server_.ok(); }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"QUOREL_FEEDBACK_BASE", server_.base("/feedback/device")},
            {"QUOREL_FEEDBACK_SIGNING_KEY", KEY},
            {"QUOREL_CA_FILE", server_.ca_file().string()}};
  }
  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[path] = {status, std::move(body)};
  }
  std::vector<json> bodies(const std::string& path) {
    std::lock_guard lock(mutex_);
    return bodies_[path];
  }

 private:
  HttpsTestServer server_;
  std::mutex mutex_;
  std::map<std::string, std::vector<json>> bodies_;
  std::map<std::string, std::pair<int, std::string>> answers_;
};

json body_of(const httplib::Result& r) {
  EXPECT_TRUE(r);
  if (!r) return nullptr;
  EXPECT_EQ(r->status, 200) << r->body;
  return json::parse(r->body);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  auto end = std::chrono::steady_clock::now() + scaled(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

#define REQUIRE_SERVICE(s) \
  if (!(s).ready()) GTEST_SKIP() << "no local HTTPS server (openssl missing?)"

TEST(FeedbackRoutes, SubmitAndReplyAreSignedAndAnswersPassThrough) {
  FeedbackService service;
  REQUIRE_SERVICE(service);
  HeadlessViewerOptions o;
  o.env = service.env();
  o.config = json{{"device_id", "dev-1"}, {"hw_device_id", "hw-1"}, {"usage_count", 12}};
  HeadlessViewer viewer(o);
  ASSERT_NE(viewer.port(), 0) << viewer.err();

  std::string data = "data:text/plain;base64," + b64("log line");
  json reply = body_of(viewer.post("/_feedback/submit", json{{"kind", " Bug "},
                                                             {"content", "  it crashed  "},
                                                             {"attachments", {{{"name", "a.log"}, {"mime", "Text/Plain"}, {"data", data}}}}}));
  EXPECT_EQ(reply, json::parse(R"({"success":true})"));
  auto sent = service.bodies("/submit");
  ASSERT_EQ(sent.size(), 1u);
  const json& b = sent[0];
  EXPECT_EQ(b["kind"], "bug");
  EXPECT_EQ(b["content"], "it crashed");
  EXPECT_TRUE(b["contact"].is_null());
  EXPECT_EQ(b["edition"], "pro");
  EXPECT_EQ(b["app_version"], APP_VERSION);
  EXPECT_EQ(b["client_open_count"], 12);
  EXPECT_EQ(b["attachments"], json::parse(R"([{"name":"a.log","mime":"text/plain","data":")" + data + "\"}]"));
  std::string digest = sha256_hex_of("a.log|text/plain|8|" + sha256_hex_of("log line"));
  std::string text = "dev-1|hw-1|pro|" + std::string(APP_VERSION) + "|bug|" + sha256_hex_of("it crashed") + "|" +
                     sha256_hex_of("") + "|12|" + b["nonce"].get<std::string>() + "|" + std::to_string(b["ts"].get<std::uint64_t>()) +
                     "|" + digest;
  EXPECT_EQ(b["sig"], hmac_sha256_hex(KEY, text));

  // The service's own failure reaches the page as it is, with status 200.
  service.answer("/reply", 500, R"({"success":false,"error":"thread_closed"})");
  reply = body_of(viewer.post("/_feedback/reply", json{{"thread_id", " t9 "}, {"content", "more"}}));
  EXPECT_EQ(reply, json::parse(R"({"success":false,"error":"thread_closed"})"));
  auto replies = service.bodies("/reply");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["thread_id"], "t9");
  EXPECT_FALSE(replies[0].contains("attachments"));
  EXPECT_EQ(replies[0]["sig"], hmac_sha256_hex(KEY, "dev-1|hw-1|t9|" + sha256_hex_of("more") + "|" +
                                                        replies[0]["nonce"].get<std::string>() + "|" +
                                                        std::to_string(replies[0]["ts"].get<std::uint64_t>())));

  // Input errors are answered without a request.
  reply = body_of(viewer.post("/_feedback/submit", json{{"kind", "praise"}, {"content", "lovely tool"}}));
  EXPECT_EQ(reply, json::parse(R"({"success":false,"error":"反馈类型不合法"})"));
  EXPECT_EQ(service.bodies("/submit").size(), 1u);

  reply = body_of(viewer.post("/_feedback/list", "{}"));
  auto lists = service.bodies("/messages");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["full"], true);
  EXPECT_EQ(lists[0]["sig"], hmac_sha256_hex(KEY, "dev-1|hw-1|" + lists[0]["nonce"].get<std::string>() + "|" +
                                                      std::to_string(lists[0]["ts"].get<std::uint64_t>())));
}

TEST(FeedbackRoutes, UnreachableOrUnconfiguredIsOffline) {
  for (bool with_key : {true, false}) {
    HeadlessViewerOptions o;
    o.env["QUOREL_FEEDBACK_BASE"] = "https://127.0.0.1:9/feedback/device";
    if (with_key) o.env["QUOREL_FEEDBACK_SIGNING_KEY"] = KEY;
    HeadlessViewer viewer(o);
    ASSERT_NE(viewer.port(), 0) << viewer.err();
    json reply = body_of(viewer.post("/_feedback/submit", json{{"kind", "feature"}, {"content", "dark mode please"}}));
    EXPECT_EQ(reply, json::parse(R"({"success":false,"error":"offline"})")) << with_key;
    EXPECT_EQ(body_of(viewer.post("/_feedback/list", "{}")), json::parse(R"({"success":false,"error":"offline"})"));
  }
}

TEST(FeedbackRoutes, NotificationsPollStoreAndAcknowledge) {
  FeedbackService service;
  REQUIRE_SERVICE(service);
  service.answer("/messages", 200, R"({"success":true,"feedback_threads":[
      {"id":"t1","content":"old","replies":[{"id":"r1","content":"thanks"},{"id":"r2","show_count":3}]},
      {"id":"t2","replies":[]}]})");
  HeadlessViewerOptions o;
  o.env = service.env();
  o.config = json{{"device_id", "dev-1"}, {"hw_device_id", "hw-1"},
                  {"feedback_pending_threads", {{{"id", "t0"}, {"replies", {{{"id", "r0"}}}}}}}};
  HeadlessViewer viewer(o);
  ASSERT_NE(viewer.port(), 0) << viewer.err();

  // The first request answers the stored threads and starts a poll.
  json first = body_of(viewer.post("/_feedback/notifications", "", ""));
  EXPECT_EQ(first, json::parse(R"({"success":true,"threads":[{"id":"t0","replies":[{"id":"r0"}]}]})"));
  ASSERT_TRUE(wait_until([&] { return viewer.config()["feedback_pending_threads"].size() == 2; }));
  EXPECT_EQ(service.bodies("/messages").size(), 1u);

  json second = body_of(viewer.post("/_feedback/notifications", "", ""));
  ASSERT_EQ(second["threads"].size(), 2u);
  EXPECT_EQ(second["threads"][1]["id"], "t1");
  EXPECT_EQ(second["threads"][1]["content"], "old");
  EXPECT_EQ(second["threads"][1]["replies"].size(), 2u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service.bodies("/messages").size(), 1u) << "a second request within 180 s polls again";

  // r0 dismissed, r1 shown once (its limit), r2 shown once of three.
  EXPECT_EQ(body_of(viewer.post("/_feedback/ack", json{{"reply_ids", {" r0 "}}, {"shown_ids", {"r1", "r2", ""}}})),
            json::parse(R"({"success":true})"));
  json cfg = viewer.config();
  EXPECT_EQ(cfg["feedback_seen_reply_ids"], json::parse(R"(["r0"])"));
  EXPECT_EQ(cfg["feedback_reply_show_counts"], json::parse(R"({"r1":1,"r2":1})"));
  ASSERT_EQ(cfg["feedback_pending_threads"].size(), 1u);
  json third = body_of(viewer.post("/_feedback/notifications", "", ""));
  ASSERT_EQ(third["threads"].size(), 1u);
  EXPECT_EQ(third["threads"][0]["replies"], json::parse(R"([{"id":"r2","show_count":3}])"));

  // Two more showings use up r2: the thread and the counts go.
  viewer.post("/_feedback/ack", json{{"shown_ids", {"r2", "r2"}}});
  cfg = viewer.config();
  EXPECT_TRUE(cfg["feedback_pending_threads"].empty());
  EXPECT_TRUE(cfg["feedback_reply_show_counts"].empty());
  EXPECT_EQ(body_of(viewer.post("/_feedback/notifications", "", ""))["threads"], json::array());
}

TEST(FeedbackRoutes, SeenIdsKeepTheNewest200) {
  HeadlessViewer viewer;
  ASSERT_NE(viewer.port(), 0) << viewer.err();
  json ids = json::array();
  for (int i = 0; i < 201; ++i) ids.push_back("id" + std::to_string(i));
  viewer.post("/_feedback/ack", json{{"reply_ids", ids}});
  json seen = viewer.config()["feedback_seen_reply_ids"];
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_EQ(seen[0], "id1");
  EXPECT_EQ(seen[199], "id200");
}

}  // namespace
}  // namespace quorel::test
