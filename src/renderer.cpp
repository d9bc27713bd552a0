#include "renderer.h"

#include <re2/re2.h>

#include "text_util.h"

namespace quorel {

namespace {

const RE2& image_source_pattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // byte-wise: any UTF-8 passes through
    return RE2(R"((<img\b[^>]*?\bsrc=")([^"]*)("))", options);
  }();
  return pattern;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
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
      value = replace_all(std::move(value), "&lt;", "<");
      value = replace_all(std::move(value), "&gt;", ">");
      value = replace_all(std::move(value), "&quot;", "\"");
      value = replace_all(std::move(value), "&#39;", "'");
      value = replace_all(std::move(value), "&amp;", "&");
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

}  // namespace quorel
