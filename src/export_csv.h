// CSV export of a table the page sends as rows of cell texts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorel {

using CsvRows = std::vector<std::vector<std::string>>;

// Cells joined with ",", rows with CR LF, no line end after the last row. A
// cell holding a comma, a double quote, a CR or an LF is put in double
// quotes with its double quotes doubled.
std::string csv_text(const CsvRows& rows);
// The UTF-8 byte order mark followed by csv_text.
std::string csv_file_bytes(const CsvRows& rows);

struct CsvExportOutcome {
  enum class Kind { Saved, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::filesystem::path path;  // Saved
  std::string error;           // Failed: "写入文件失败: ..."
};

// Asks for the target with the Save As dialog (proposing the document's name
// with ".csv" in its folder) and writes the file, replacing it.
CsvExportOutcome export_csv_task(const CsvRows& rows, const std::filesystem::path& document);

}  // namespace quorel
