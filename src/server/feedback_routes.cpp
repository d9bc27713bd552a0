#include "server/feedback_routes.h"

#include <string>
#include <vector>

#include "config.h"
#include "feedback_client.h"
#include "feedback_notifications.h"
#include "server/request_decode.h"

namespace quorel {

namespace {

using json = nlohmann::json;

struct AttachmentField {
  std::string name, mime, data;
  template <class F>
  void fields(F& f) {
    f("name", name);
    f("mime", mime);
    f("data", data);
  }
};

std::vector<FeedbackAttachment> attachments_of(const std::vector<AttachmentField>& list) {
  std::vector<FeedbackAttachment> out;
  for (const auto& a : list) out.push_back({a.name, a.mime, a.data});
  return out;
}

struct FeedbackSubmitReq {
  std::string kind, content, contact;
  std::vector<AttachmentField> attachments;
  template <class F>
  void fields(F& f) {
    f("kind", kind);
    f("content", content);
    f.defaulted("contact", contact);
    f.defaulted("attachments", attachments);
  }
};

struct FeedbackReplyReq {
  std::string thread_id, content;
  std::vector<AttachmentField> attachments;
  template <class F>
  void fields(F& f) {
    f("thread_id", thread_id);
    f("content", content);
    f.defaulted("attachments", attachments);
  }
};

struct FeedbackAckReq {
  std::vector<std::string> reply_ids, shown_ids;
  template <class F>
  void fields(F& f) {
    f.defaulted("reply_ids", reply_ids);
    f.defaulted("shown_ids", shown_ids);
  }
};

Reply feedback_error_reply(const std::string& error) { return json_reply({{"success", false}, {"error", error}}); }
Reply feedback_offline_reply() { return feedback_error_reply("offline"); }

Reply service_answer(const std::string& path, const Result<json>& body) {
  if (!body) return feedback_error_reply(body.error());
  auto answer = feedback_post(path, *body);
  if (!answer) return feedback_offline_reply();
  return json_reply(*answer);
}

}  // namespace

void register_feedback_routes(Router& router) {
  router.post("/_feedback/submit", [](RequestContext& ctx) {
    auto req = json_body<FeedbackSubmitReq>(ctx);
    if (!req) return req.refusal();
    FeedbackSubmit submit{req->kind, req->content, req->contact, attachments_of(req->attachments)};
    return service_answer("/submit", feedback_submit_body(submit, config_load()));
  });

  router.post("/_feedback/reply", [](RequestContext& ctx) {
    auto req = json_body<FeedbackReplyReq>(ctx);
    if (!req) return req.refusal();
    FeedbackReply reply{req->thread_id, req->content, attachments_of(req->attachments)};
    return service_answer("/reply", feedback_reply_body(reply, config_load()));
  });

  router.post("/_feedback/list", [](RequestContext&) {
    AppConfig cfg = config_load();
    if (cfg.device_id.empty() && cfg.hw_device_id.empty()) return feedback_error_reply("设备标识缺失");
    auto answer = fetch_feedback_messages(cfg);
    if (!answer) return feedback_offline_reply();
    return json_reply(*answer);
  });

  // A poll stores what it finds in the settings: a POST, so only the page can ask.
  router.post("/_feedback/notifications", [](RequestContext&) {
    json threads = json::array();
    for (auto& t : feedback_notifications()) threads.push_back(std::move(t));
    return json_reply({{"success", true}, {"threads", std::move(threads)}});
  });

  router.post("/_feedback/ack", [](RequestContext& ctx) {
    auto req = json_body<FeedbackAckReq>(ctx);
    if (!req) return req.refusal();
    feedback_ack(req->reply_ids, req->shown_ids);
    return json_reply({{"success", true}});
  });
}

}  // namespace quorel
