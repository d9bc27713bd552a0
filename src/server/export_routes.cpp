#include "server/export_routes.h"

#include <exception>
#include <system_error>

#include "export_csv.h"
#include "export_html.h"
#include "server/request_decode.h"
#include "server/server_state.h"

namespace quorel {

namespace {

struct ExportCsvRequest {
  CsvRows rows;
  template <class F>
  void fields(F& f) {
    f("rows", rows);
  }
};

}  // namespace

Reply export_csv_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  auto body = json_body<ExportCsvRequest>(ctx);
  if (!body) return body.refusal();
  std::filesystem::path document = state->current_md_file();
  CsvExportOutcome outcome;
  try {
    outcome = export_csv_task(body->rows, document);
  } catch (const std::exception& e) {
    return error_reply(500, std::string("导出任务失败: ") + e.what());
  }
  switch (outcome.kind) {
    case CsvExportOutcome::Kind::Saved: return ok_reply({{"path", outcome.path.string()}});
    case CsvExportOutcome::Kind::Cancelled: return ok_reply({{"cancelled", true}});
    case CsvExportOutcome::Kind::Failed: break;
  }
  return error_reply(500, outcome.error);
}

Reply export_html_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  // A body that does not read as preferences exports as if none were given.
  std::optional<ExportPrefs> prefs = optional_json_body<ExportPrefs>(ctx);
  std::string html = state->html.get();
  std::filesystem::path document = state->current_md_file();
  HtmlExportOutcome outcome;
  try {
    outcome = export_html_task(html, document, prefs);
  } catch (const std::exception& e) {
    return error_reply(500, std::string("导出任务失败: ") + e.what());
  }
  switch (outcome.kind) {
    case HtmlExportOutcome::Kind::Saved: {
      std::error_code ec;
      auto size = std::filesystem::file_size(outcome.path, ec);
      return ok_reply({{"path", outcome.path.string()}, {"size_bytes", ec ? 0 : size}});
    }
    case HtmlExportOutcome::Kind::Cancelled: return ok_reply({{"cancelled", true}});
    case HtmlExportOutcome::Kind::Failed: break;
  }
  return error_reply(500, outcome.error);
}

void register_export_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.post("/_export_csv", [state](RequestContext& ctx) { return export_csv_handler(state, ctx); });
  router.post("/_export_html", [state](RequestContext& ctx) { return export_html_handler(state, ctx); });
}

}  // namespace quorel
