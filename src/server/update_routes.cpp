#include "server/update_routes.h"

#include <string>

#include "installer_download.h"
#include "server/request_decode.h"
#include "text_util.h"
#include "update_check.h"

namespace quorel {

namespace {

struct UpdateDownloadRequest {
  std::string url;
  std::string version;
  std::string sha256;
  template <class F>
  void fields(F& f) {
    f.defaulted("url", url);
    f.defaulted("version", version);
    f.defaulted("sha256", sha256);
  }
};

}  // namespace

void register_update_routes(Router& router) {
  // A check stores what it found in the settings: a POST, so only the page can ask.
  router.post("/_update/check", [](RequestContext&) {
    auto result = check_latest_release();
    if (!result) return json_reply({{"has_update", false}, {"error", result.error()}});
    store_update_result(*result);
    const UpdateCheckResult& r = *result;
    return json_reply({{"has_update", r.has_update},
                       {"current_version", r.current_version},
                       {"latest_version", r.latest_version},
                       {"url", r.url},
                       {"changelog", r.changelog},
                       {"setup_url", r.setup_url},
                       {"setup_sha256", r.setup_sha256},
                       {"installer_runs_here", installer_runs_here(r.setup_url)},
                       {"download_page", update_download_page(r.url)}});
  });

  router.post("/_update/download", [](RequestContext& ctx) {
    auto body = json_body<UpdateDownloadRequest>(ctx);
    if (!body) return body.refusal();
    std::string error = request_installer_download({body->url, body->version, body->sha256});
    if (!error.empty()) return error_reply(200, error);
    return ok_reply();
  });

  router.get("/_update/status", [](RequestContext&) {
    UpdateStatus s = update_status_snapshot();
    return json_reply({{"phase", update_phase_text(s.phase)},
                       {"received", s.received},
                       {"total", s.total},
                       {"version", s.version},
                       {"path", utf8_lossy(s.path.string())},
                       {"error", s.error}});
  });
}

}  // namespace quorel
