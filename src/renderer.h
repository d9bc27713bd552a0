// The rendering pipeline around the Markdown engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quorel {

// Parser flags of the preview: every extension except hard soft breaks, which
// follow the settings.
inline constexpr std::uint32_t PREVIEW_PARSER_FLAGS = 0x1f7f0c;
// RF_SKIP_BOM | RF_FULL_DOCUMENT.
inline constexpr std::uint32_t PREVIEW_RENDER_FLAGS = 12;
// The preview's own document adds RF_SOURCE_LINES: every block's opening tag
// carries data-md-line and data-md-end, its first and last source line.
inline constexpr std::uint32_t PREVIEW_LINE_RENDER_FLAGS = PREVIEW_RENDER_FLAGS | 0x20;

// One footnote definition, in definition order; its 1-based position is its number.
struct FootnoteDef {
  std::string label;
  std::string text;
};

// The source with its footnote definitions taken out: each definition line
// ("\n" ends a line) keeps only its line end, so every other line keeps its
// number and bytes. text is set only when something was taken (emptied).
struct FootnoteSplit {
  std::string text;
  bool emptied = false;
  std::vector<FootnoteDef> defs;
};
FootnoteSplit split_footnotes(std::string_view source);

// The document's Markdown as the preview's complete HTML document, with
// source-line attributes and the footnote section; or a translated error.
// Reads the settings once per call.
Result<std::string> render_markdown(std::string_view source);

// One engine run at the preview flags (plus hard soft breaks when asked).
Result<std::string> run_markdown_engine(std::string_view text, bool hard_soft_breaks);

// The engine's output callback: appends to the std::string behind buffer.
void append_engine_output(const char* text, std::uint32_t size, void* buffer);

// The HTML with every relative local image source routed through /_img
// ("/_img?src=" + the percent-encoded decoded source); sources with a scheme,
// sources beginning with "/" and empty sources stay as written.
std::string rewrite_image_sources(std::string_view html);

// The text reduced to comparable plain words joined by single blanks.
std::string normalize_line_text(std::string_view text);

// The HTML with snippet inserted right before the last (from_end) or first
// occurrence of marker; nothing when the marker does not occur.
std::optional<std::string> insert_before_marker(std::string_view html, std::string_view marker,
                                                std::string_view snippet, bool from_end);

// What lies between the first "<body ...>" and the first (or last) "</body>",
// trimmed; the whole HTML when either is missing.
std::string extract_body_inner(std::string_view html, bool last);

}  // namespace quorel
