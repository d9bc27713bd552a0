#include "export_csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_replace.h"
#include "platform/file_dialogs.h"

namespace quorel {

namespace {

void append_cell(std::string& out, const std::string& cell) {
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Writes the bytes over the file; the system's error text on failure.
std::string write_replacing(const std::filesystem::path& target, const std::string& bytes) {
  Status st = replace_file(target, bytes);
  return st ? std::string() : st.error();
}

}  // namespace

std::string csv_text(const CsvRows& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += "\r\n";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) out += ',';
      append_cell(out, rows[r][c]);
    }
  }
  return out;
}

std::string csv_file_bytes(const CsvRows& rows) { return "\xEF\xBB\xBF" + csv_text(rows); }

CsvExportOutcome export_csv_task(const CsvRows& rows, const std::filesystem::path& document) {
  CsvExportOutcome outcome;
  auto target = platform::save_file_dialog(document, "CSV Files (*.csv)", "*.csv", "csv");
  if (!target) return outcome;
  std::string error = write_replacing(*target, csv_file_bytes(rows));
  if (!error.empty()) {
    outcome.kind = CsvExportOutcome::Kind::Failed;
    outcome.error = "写入文件失败: " + error;
    return outcome;
  }
  outcome.kind = CsvExportOutcome::Kind::Saved;
  outcome.path = *target;
  return outcome;
}

}  // namespace quorel
