#include "export_pdf.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/file_dialogs.h"

namespace quorel {

namespace {

constexpr const char* PRINT_UNSUCCESSFUL = "PrintToPdf unsuccessful";

// A JSON string literal, or '' when the text is not valid UTF-8.
std::string js_string_or_empty(std::string_view text) {
  try {
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    return "''";
  }
}

}  // namespace

std::string pdf_done_success_script(const std::filesystem::path& target) {
  return "window.__mdExportPdfDone&&window.__mdExportPdfDone(true," + js_string_or_empty(target.string()) + ",'')";
}

std::string pdf_done_failure_script(std::string_view message) {
  return "window.__mdExportPdfDone&&window.__mdExportPdfDone(false,''," + js_string_or_empty(message) + ")";
}

void apply_optional_background_color(platform::WebWindow& window, std::optional<platform::Rgba> color) {
  if (color && window.has_web_view()) window.set_background(*color);
}

void on_print_to_pdf_completed(platform::WebWindow& window, const std::filesystem::path& target,
                               std::optional<platform::Rgba> saved_color, bool success, const std::string& error) {
  apply_optional_background_color(window, saved_color);
  if (!success) {
    std::string message = error.empty() ? PRINT_UNSUCCESSFUL : error;
    std::fprintf(stderr, "[export-pdf] 打印失败: %s\n", message.c_str());
    window.run_script(pdf_done_failure_script(message));
    return;
  }
  window.run_script(pdf_done_success_script(target));
}

void export_pdf(platform::WebWindow& window, const std::filesystem::path& document) {
  auto target = platform::save_file_dialog(document, "PDF Files (*.pdf)", "*.pdf", "pdf");
  if (!target) return;
  if (!window.has_web_view()) return;
  std::optional<platform::Rgba> saved = window.background();
  // The margins take the background colour; a dark one would frame every page.
  window.set_background(platform::Rgba{255, 255, 255, 255});
  platform::WebWindow* w = &window;
  std::filesystem::path path = *target;
  window.print_to_pdf(path, [w, path, saved](bool ok, std::string error) {
    on_print_to_pdf_completed(*w, path, saved, ok, error);
  });
}

}  // namespace quorel
