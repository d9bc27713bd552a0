// HTML export: the document as one self-contained page (images inlined as
// data URLs, the current look baked in, only the reading modules), saved
// where the user chooses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel {

struct AppConfig;

// The look the page was showing; every field optional.
struct ExportPrefs {
  std::optional<std::string> theme;         // "dark" or "light"
  std::optional<std::string> color_scheme;  // "" = default
  std::optional<std::string> corner_style;  // "rounded" or "sharp"
  template <class F>
  void fields(F& f) {
    f("theme", theme);
    f("color_scheme", color_scheme);
    f("corner_style", corner_style);
  }
};

// Base of the static mirror the exported page links its libraries from.
inline constexpr std::string_view EXPORT_STATIC_BASE = "https://quorel.app";
// The footer's link.
inline constexpr std::string_view EXPORT_SITE_LINK = "https://quorel.app/?utm_source=export&utm_medium=html";

// Every <img src="..."> naming a local image file of a known type becomes a
// data URL of the file's bytes. Sources are taken relative to base (an
// absolute source replaces it); web addresses, data URLs, unknown types and
// sources that name no readable regular file stay as written.
std::string inline_local_images(std::string_view html, const std::filesystem::path& base);

// The exported page for the rendered document, with the given settings.
std::string build_export_html(std::string_view html, const std::filesystem::path& document,
                              const std::optional<ExportPrefs>& prefs, const AppConfig& config);
// The same with the settings file's current content.
std::string build_export_html(std::string_view html, const std::filesystem::path& document,
                              const std::optional<ExportPrefs>& prefs);

struct HtmlExportOutcome {
  enum class Kind { Saved, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::filesystem::path path;  // Saved
  std::string error;           // Failed: "写入文件失败: ..."
};

// Builds the page, asks for the target with the Save As dialog (proposing the
// document's name with ".html" in its folder) and writes the file, replacing it.
HtmlExportOutcome export_html_task(const std::string& html, const std::filesystem::path& document,
                                   const std::optional<ExportPrefs>& prefs);

}  // namespace quorel
