#include "renderer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config.h"
#include "engine.h"
#include "i18n.h"
#include "text_util.h"

namespace quorel {

static_assert(PREVIEW_LINE_RENDER_FLAGS == (RF_SKIP_BOM | RF_FULL_DOCUMENT | RF_SOURCE_LINES));

namespace {

const RE2& image_source_pattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // byte-wise: any UTF-8 passes through
    return RE2(R"((<img\b[^>]*?\bsrc=")([^"]*)("))", options);
  }();
  return pattern;
}

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool has_scheme(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return false;
  for (char c : text.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string percent_encode_all(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string rewrite_image_sources(std::string_view html) {
  const RE2& pattern = image_source_pattern();
  std::string out;
  out.reserve(html.size() + html.size() / 16);
  re2::StringPiece input(html.data(), html.size());
  re2::StringPiece groups[4];
  std::size_t pos = 0;
  while (pos <= html.size() &&
         pattern.Match(input, pos, html.size(), RE2::UNANCHORED, groups, 4)) {
    std::size_t start = static_cast<std::size_t>(groups[0].data() - html.data());
    out.append(html.substr(pos, start - pos));
    out.append(groups[1].data(), groups[1].size());

    std::string value(groups[2].data(), groups[2].size());
    if (value.find('&') != std::string::npos) {
      value = replace_all(value, "&lt;", "<");
      value = replace_all(value, "&gt;", ">");
      value = replace_all(value, "&quot;", "\"");
      value = replace_all(value, "&#39;", "'");
      value = replace_all(value, "&amp;", "&");
    }
    std::string decoded = percent_decode_path(value);
    if (!decoded.empty() && decoded.front() != '/' && !has_scheme(decoded)) {
      out.append("/_img?src=").append(percent_encode_all(decoded));
    } else {
      out.append(groups[2].data(), groups[2].size());
    }
    out.append(groups[3].data(), groups[3].size());
    std::size_t end = start + groups[0].size();
    pos = end > start ? end : start + 1;
  }
  if (pos < html.size()) out.append(html.substr(pos));
  return out;
}

namespace {

RE2::Options latin1_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

const RE2& plain_text_class_pattern() {
  static const RE2 pattern(R"([#*`~_\[\]()>!|]+)", latin1_options());
  return pattern;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string_view trim_start(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && is_space(text[b])) ++b;
  return text.substr(b);
}

// Fenced-code tracking as CommonMark opens and closes fences.
class FenceTracker {
 public:
  bool open() const { return char_ != 0; }

  // True when the line opened or closed a fence.
  bool step(std::string_view line) {
    std::string_view t = trim_start(line);
    if (t.empty() || (t[0] != '`' && t[0] != '~')) return false;
    char c = t[0];
    std::size_t run = 0;
    while (run < t.size() && t[run] == c) ++run;
    if (run < 3) return false;
    std::string_view rest = t.substr(run);
    if (open()) {
      if (c != char_ || run < length_) return false;
      for (char r : rest) {
        if (r != ' ' && r != '\t') return false;
      }
      char_ = 0;
      length_ = 0;
      return true;
    }
    if (c == '`' && rest.find('`') != std::string_view::npos) return false;
    char_ = c;
    length_ = run;
    return true;
  }

 private:
  char char_ = 0;
  std::size_t length_ = 0;
};

// Appends the code point at text[pos] (valid UTF-8) and advances pos; false
// on an invalid sequence.
bool next_code_point(std::string_view text, std::size_t& pos, UChar32& cp) {
  int32_t i = static_cast<int32_t>(pos);
  int32_t length = static_cast<int32_t>(text.size());
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, cp);
  pos = static_cast<std::size_t>(i);
  return cp >= 0;
}

bool is_label_code_point(UChar32 cp) {
  if (cp < 0x80) {
    char c = static_cast<char>(cp);
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_';
  }
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_footnote_label(std::string_view label) {
  if (label.empty() || label.size() > 0x7fffffff) return false;
  std::size_t pos = 0;
  while (pos < label.size()) {
    UChar32 cp;
    if (!next_code_point(label, pos, cp) || !is_label_code_point(cp)) return false;
  }
  return true;
}

// Takes footnote definitions out of the lines one line at a time; a taken
// line (definition or continuation) is emptied.
class FootnoteCollector {
 public:
  // True when the line belongs to a definition and is to be emptied.
  bool take(std::string_view line) {
    if (open_) {
      if (line.starts_with("    ") || (!line.empty() && line[0] == '\t')) {
        current_.text.push_back('\n');
        current_.text.append(trim_start(line));
        return true;
      }
      finish();
    }
    if (fence_.step(line) || fence_.open()) return false;
    if (line.size() < 2 || line[0] != '[' || line[1] != '^') return false;
    std::size_t close = line.find("]:", 2);
    if (close == std::string_view::npos || !is_footnote_label(line.substr(2, close - 2))) return false;
    current_.label.assign(line.substr(2, close - 2));
    current_.text.assign(trim_start(line.substr(close + 2)));
    open_ = true;
    return true;
  }

  std::vector<FootnoteDef> finish_all() {
    if (open_) finish();
    return std::move(defs_);
  }

 private:
  void finish() {
    open_ = false;
    if (seen_.insert(current_.label).second) defs_.push_back(std::move(current_));
    current_ = {};
  }

  std::vector<FootnoteDef> defs_;
  std::unordered_set<std::string> seen_;
  FootnoteDef current_;
  bool open_ = false;
  FenceTracker fence_;
};

}  // namespace

FootnoteSplit split_footnotes(std::string_view source) {
  FootnoteSplit result;
  // No definition without "[^" at a line start.
  if (!source.starts_with("[^") && source.find("\n[^") == std::string_view::npos) return result;
  FootnoteCollector footnotes;
  std::size_t pos = 0, copied = 0;
  while (pos < source.size()) {
    const char* nl = static_cast<const char*>(std::memchr(source.data() + pos, '\n', source.size() - pos));
    bool ended = nl != nullptr;
    std::size_t end = ended ? static_cast<std::size_t>(nl - source.data()) : source.size();
    std::string_view line = source.substr(pos, end - pos);
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (footnotes.take(line)) {
      result.text.append(source.substr(copied, pos - copied));
      copied = end;
      result.emptied = true;
    }
    if (!ended) break;
    pos = end + 1;
  }
  if (result.emptied) result.text.append(source.substr(copied));
  result.defs = footnotes.finish_all();
  return result;
}

namespace {

bool is_label_byte(unsigned char c) {
  return c >= 0x80 || is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
         c == '-' || c == '_';
}

// Position just past the tag, comment or declaration that starts at html[pos] == '<'.
std::size_t skip_markup(std::string_view html, std::size_t pos) {
  if (html.compare(pos, 4, "<!--") == 0) {
    std::size_t end = html.find("-->", pos + 4);
    return end == std::string_view::npos ? html.size() : end + 3;
  }
  char quote = 0;
  for (std::size_t i = pos + 1; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return html.size();
}

// Replaces each [^label] of a defined label in the text between tags.
std::string replace_footnote_references(std::string_view html,
                                        const std::unordered_map<std::string_view, std::size_t>& numbers) {
  std::string out;
  out.reserve(html.size() + numbers.size() * 64);
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      char next = i + 1 < html.size() ? html[i + 1] : 0;
      if (is_ascii_alpha(next) || next == '/' || next == '!' || next == '?') {
        i = skip_markup(html, i);
        continue;
      }
      ++i;
      continue;
    }
    if (c == '[' && i + 1 < html.size() && html[i + 1] == '^') {
      std::size_t j = i + 2;
      while (j < html.size() && is_label_byte(static_cast<unsigned char>(html[j]))) ++j;
      if (j < html.size() && html[j] == ']' && j > i + 2) {
        auto it = numbers.find(html.substr(i + 2, j - i - 2));
        if (it != numbers.end()) {
          std::string n = std::to_string(it->second);
          out.append(html.substr(copied, i - copied));
          out.append("<sup class=\"md-fn-ref\"><a href=\"#md-fn-").append(n);
          out.append("\" id=\"md-fnref-").append(n).append("\">[").append(n).append("]</a></sup>");
          copied = j + 1;
          i = j + 1;
          continue;
        }
      }
      i = j;
      continue;
    }
    ++i;
  }
  out.append(html.substr(copied));
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string footnote_body(const FootnoteDef& def, bool hard_soft_breaks) {
  auto rendered = run_markdown_engine(def.text, hard_soft_breaks);
  if (!rendered.ok()) return html_escape(def.text);
  std::string body = extract_body_inner(*rendered, false);
  if (body.starts_with("<p>") && body.ends_with("</p>") && body.size() >= 7) {
    body = std::string(trim(std::string_view(body).substr(3, body.size() - 7)));
  }
  return body;
}

std::string footnote_section(const std::vector<FootnoteDef>& defs, bool hard_soft_breaks) {
  std::string out = "<section class=\"md-footnotes\"><hr>";
  for (std::size_t k = 0; k < defs.size(); ++k) {
    std::string n = std::to_string(k + 1);
    out.append("<div class=\"md-fn-item\" id=\"md-fn-").append(n);
    out.append("\"><sup class=\"md-fn-num\">").append(n).append("</sup> ");
    out.append(footnote_body(defs[k], hard_soft_breaks));
    out.append("<a href=\"#md-fnref-").append(n);
    out.append("\" class=\"md-fn-backlink\" aria-label=\"返回引用位置\">↩</a></div>");
  }
  out.append("</section>");
  return out;
}

// Empty when text is valid UTF-8, else a description of the first fault.
std::string utf8_error(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t pos = 0;
  while (pos < length) {
    while (pos + 8 <= length) {
      std::uint64_t word;
      std::memcpy(&word, bytes + pos, 8);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    // A run of code points up to the next ASCII byte.
    while (pos < length) {
      uint8_t c = bytes[pos];
      if (c < 0x80) {
        ++pos;
        break;
      }
      std::int64_t start = pos;
      UChar32 cp;
      U8_NEXT(bytes, pos, length, cp);
      if (cp < 0) {
        std::int64_t bad = pos - start;
        if (pos >= length && bad < U8_COUNT_TRAIL_BYTES(c) + 1 && c >= 0xC2 && c <= 0xF4) {
          return "incomplete utf-8 byte sequence from index " + std::to_string(start);
        }
        return "invalid utf-8 sequence of " + std::to_string(bad == 0 ? 1 : bad) + " bytes from index " +
               std::to_string(start);
      }
    }
  }
  return {};
}

}  // namespace

void append_engine_output(const char* text, std::uint32_t size, void* buffer) {
  static_cast<std::string*>(buffer)->append(text, size);
}

namespace {

Result<std::string> run_engine(std::string_view text, bool hard_soft_breaks, std::uint32_t render_flags) {
  std::string buffer;
  buffer.reserve(text.size() + text.size() / 2 + 1024);
  std::uint32_t parser_flags = PREVIEW_PARSER_FLAGS | (hard_soft_breaks ? PF_HARD_SOFT_BREAKS : 0u);
  int rc = engine_render_html_checked(text.data(), text.size(), append_engine_output, &buffer,
                                      parser_flags, render_flags, nullptr);
  if (rc != 0) return make_error(i18n_t("render.engineFailed"));
  std::string fault = utf8_error(buffer);
  if (!fault.empty()) return make_error(i18n_t_args("render.engineNotUtf8", {{"msg", fault}}));
  return buffer;
}

}  // namespace

Result<std::string> run_markdown_engine(std::string_view text, bool hard_soft_breaks) {
  return run_engine(text, hard_soft_breaks, PREVIEW_RENDER_FLAGS);
}

Result<std::string> render_markdown(std::string_view source) {
  FootnoteSplit prepared = split_footnotes(source);
  std::vector<FootnoteDef>& defs = prepared.defs;

  bool hard_soft_breaks = config_load().hard_soft_breaks;
  auto rendered = run_engine(prepared.emptied ? std::string_view(prepared.text) : source, hard_soft_breaks,
                             PREVIEW_LINE_RENDER_FLAGS);
  if (!rendered.ok()) return rendered;
  std::string html = std::move(*rendered);

  if (!defs.empty()) {
    std::unordered_map<std::string_view, std::size_t> numbers;
    for (std::size_t k = 0; k < defs.size(); ++k) numbers.emplace(defs[k].label, k + 1);
    html = replace_footnote_references(html, numbers);
    std::string section = footnote_section(defs, hard_soft_breaks);
    std::size_t body_end = html.find("</body>");
    if (body_end != std::string::npos) {
      section.push_back('\n');
      html.insert(body_end, section);
    } else {
      html.append(section);
    }
  }
  return html;
}

namespace {

// Bytes of the white-space code point (Unicode White_Space) at text[i], or 0.
std::size_t white_space_length(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return is_space(static_cast<char>(c)) ? 1 : 0;
  std::size_t next = i;
  UChar32 cp;
  if (!next_code_point(text, next, cp)) return 0;
  return u_isUWhiteSpace(cp) ? next - i : 0;
}

}  // namespace

std::string normalize_line_text(std::string_view text) {
  std::string stripped(text);
  RE2::GlobalReplace(&stripped, plain_text_class_pattern(), "");
  std::string_view rest = stripped;
  std::string out;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size()) {
      std::size_t n = white_space_length(rest, i);
      if (n == 0) break;
      i += n;
    }
    std::size_t start = i;
    while (i < rest.size() && white_space_length(rest, i) == 0) ++i;
    if (i > start) {
      if (!out.empty()) out.push_back(' ');
      out.append(rest.substr(start, i - start));
    }
  }
  return out;
}

std::optional<std::string> insert_before_marker(std::string_view html, std::string_view marker,
                                                std::string_view snippet, bool from_end) {
  std::size_t at = from_end ? html.rfind(marker) : html.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(html.size() + snippet.size());
  out.append(html.substr(0, at)).append(snippet).append(html.substr(at));
  return out;
}

std::string extract_body_inner(std::string_view html, bool last) {
  std::size_t open = html.find("<body");
  if (open == std::string_view::npos) return std::string(html);
  std::size_t gt = html.find('>', open);
  if (gt == std::string_view::npos) return std::string(html);
  std::size_t start = gt + 1;
  std::size_t end = last ? html.rfind("</body>") : html.find("</body>");
  if (end == std::string_view::npos || end < start) return std::string(html);
  return std::string(trim(html.substr(start, end - start)));
}

}  // namespace quorel
