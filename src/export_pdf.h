// PDF export of the page in the viewer window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview.h"

namespace quorel {

// The page call after a print: success with the file's path, or failure with the message.
std::string pdf_done_success_script(const std::filesystem::path& target);
std::string pdf_done_failure_script(std::string_view message);

// Restores the web view's background when one was saved.
void apply_optional_background_color(platform::WebWindow& window, std::optional<platform::Rgba> color);

// What a finished print reports: restores the background, tells the page.
void on_print_to_pdf_completed(platform::WebWindow& window, const std::filesystem::path& target,
                               std::optional<platform::Rgba> saved_color, bool success, const std::string& error);

// Asks for the target (proposing the document's name with ".pdf"), prints the
// page on an opaque white canvas and reports through __mdExportPdfDone. A
// cancelled dialog tells the page nothing. Runs on the main thread; the
// window must outlive the print.
void export_pdf(platform::WebWindow& window, const std::filesystem::path& document);

}  // namespace quorel
