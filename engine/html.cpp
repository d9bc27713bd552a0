// HTML renderer: the engine callbacks that turn parse events into HTML, the
// escapers (HTML text, URLs, entities, attribute blocks), the full-document
// head and the optional code map appended after the HTML.
#include <yaml.h>

#include <cstdio>

#include "engine_internal.h"

namespace engine {
namespace {

enum : u8 { ESC_HTML = 1, ESC_URL = 2 };

struct EscapeTable {
  u8 t[256];
  EscapeTable() {
    for (int c = 0; c < 256; c++) {
      bool safe = is_ascii_alnum((char)c) || (c && strchr("~-_.+!*(),%#@?=;:/,+$", c)) || c == 0;
      t[c] = safe ? 0 : ESC_URL;
    }
    t[0] |= ESC_HTML;
    t[(u8)'"'] |= ESC_HTML;
    t[(u8)'&'] |= ESC_HTML;
    t[(u8)'<'] |= ESC_HTML;
    t[(u8)'>'] |= ESC_HTML;
  }
};
const EscapeTable ESC;

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void utf8_truncate(std::string& text, size_t max) {
  if (text.size() <= max) return;
  size_t cut = max;
  while (cut > 0 && ((u8)text[cut] & 0xC0) == 0x80) cut--;
  text.resize(cut);
}

// Calls fn(key, value, is_scalar) for each pair of a YAML document whose root is
// a mapping. Nested collections are skipped with a depth counter; aliases are
// never expanded. Stops at the first key that is not a scalar or at an error.
template <class F>
void yaml_top_level_pairs(const std::string& text, F fn) {
  if (text.empty()) return;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return;
  yaml_parser_set_input_string(&parser, (const unsigned char*)text.data(), text.size());
  yaml_event_t ev;
  bool ok = true;
  const yaml_event_type_t opening[3] = {YAML_STREAM_START_EVENT, YAML_DOCUMENT_START_EVENT,
                                        YAML_MAPPING_START_EVENT};
  for (auto want : opening) {
    if (!yaml_parser_parse(&parser, &ev)) {
      ok = false;
      break;
    }
    bool match = ev.type == want;
    yaml_event_delete(&ev);
    if (!match) {
      ok = false;
      break;
    }
  }
  while (ok) {
    if (!yaml_parser_parse(&parser, &ev)) break;
    if (ev.type != YAML_SCALAR_EVENT) {
      yaml_event_delete(&ev);
      break;
    }
    std::string key((const char*)ev.data.scalar.value, ev.data.scalar.length);
    yaml_event_delete(&ev);
    if (!yaml_parser_parse(&parser, &ev)) break;
    if (ev.type == YAML_SCALAR_EVENT) {
      std::string value((const char*)ev.data.scalar.value, ev.data.scalar.length);
      yaml_event_delete(&ev);
      fn(key, value);
    } else if (ev.type == YAML_SEQUENCE_START_EVENT || ev.type == YAML_MAPPING_START_EVENT) {
      yaml_event_delete(&ev);
      size_t depth = 1;
      while (depth > 0) {
        if (!yaml_parser_parse(&parser, &ev)) {
          ok = false;
          break;
        }
        if (ev.type == YAML_SEQUENCE_START_EVENT || ev.type == YAML_MAPPING_START_EVENT) {
          depth++;
        } else if (ev.type == YAML_SEQUENCE_END_EVENT || ev.type == YAML_MAPPING_END_EVENT) {
          depth--;
        } else if (ev.type == YAML_STREAM_END_EVENT) {
          ok = false;
          depth = 0;
        }
        yaml_event_delete(&ev);
      }
    } else {
      yaml_event_delete(&ev);
    }
  }
  yaml_parser_delete(&parser);
}

struct CodeMapEntry {
  u32 start, end;
  std::string lang, file;
  std::vector<u32> lines;
};

struct Html {
  EngineOutputFn out = nullptr;
  void* ud = nullptr;
  u32 rflags = 0;
  const HtmlRenderOptions* options = nullptr;
  int image_depth = 0;
  bool in_front_matter = false;
  int component_depth = 0;
  bool tag_pending = false;
  bool capture_props = false;
  bool props_captured = false;
  bool head_written = false;
  std::string tag_buf, prop_buf, fm_buf;
  // RF_SOURCE_LINES: the current block's lines (set by the parser), whether
  // the next raw HTML text opens an HTML block, the document front matter's lines.
  BlockLines lines{};
  bool html_block_start = false;
  BlockLines fm_lines{};
  std::string buf;
  u64 count = 0;
  std::vector<CodeMapEntry> code_map;

  void flush() {
    if (!buf.empty()) {
      out(buf.data(), (u32)buf.size(), ud);
      buf.clear();
    }
  }
  void write(const char* s, size_t n) {
    count += n;
    buf.append(s, n);
    if (buf.size() >= 16384) flush();
  }
  void write(const char* s) { write(s, strlen(s)); }

  // " data-md-line=\"first\" data-md-end=\"last\"" (or the given names) of the
  // current block into out; returns the length (0 without RF_SOURCE_LINES).
  size_t format_lines(char* out, BlockLines bl, const char* first_name = "data-md-line",
                      const char* last_name = "data-md-end") const {
    if (!(rflags & RF_SOURCE_LINES) || !bl.first) return 0;
    char* p = out;
    auto put = [&p](const char* s) {
      while (*s) *p++ = *s++;
    };
    auto num = [&p](u32 v) {
      char d[10];
      int n = 0;
      do {
        d[n++] = (char)('0' + v % 10);
        v /= 10;
      } while (v);
      while (n) *p++ = d[--n];
    };
    *p++ = ' ';
    put(first_name);
    put("=\"");
    num(bl.first);
    put("\" ");
    put(last_name);
    put("=\"");
    num(bl.last);
    *p++ = '"';
    return (size_t)(p - out);
  }
  static constexpr size_t LINE_ATTRS_MAX = 96;
  void line_attrs(std::string& to) {
    char b[LINE_ATTRS_MAX];
    to.append(b, format_lines(b, lines));
  }
  void write_line_attrs() {
    char b[LINE_ATTRS_MAX];
    size_t n = format_lines(b, lines);
    if (n) write(b, n);
  }
  // "<tag" + line attributes + rest.
  void open_tag(const char* tag, const char* rest) {
    write(tag);
    write_line_attrs();
    write(rest);
  }
  void write_html_block_text(const char* s, size_t n);

  void write_escaped(const char* s, size_t n) {
    size_t i = 0, run = 0;
    while (i < n) {
      while (i + 4 <= n && !(ESC.t[(u8)s[i]] & ESC_HTML) && !(ESC.t[(u8)s[i + 1]] & ESC_HTML) &&
             !(ESC.t[(u8)s[i + 2]] & ESC_HTML) && !(ESC.t[(u8)s[i + 3]] & ESC_HTML))
        i += 4;
      while (i < n && !(ESC.t[(u8)s[i]] & ESC_HTML)) i++;
      if (i > run) write(s + run, i - run);
      if (i >= n) break;
      switch (s[i]) {
        case '&':
          write("&amp;", 5);
          break;
        case '<':
          write("&lt;", 4);
          break;
        case '>':
          write("&gt;", 4);
          break;
        case '"':
          write("&quot;", 6);
          break;
        default:
          break;  // NUL dropped
      }
      i++;
      run = i;
    }
  }

  void write_url(const char* s, size_t n) {
    size_t i = 0, run = 0;
    static const char HEX[] = "0123456789ABCDEF";
    while (i < n) {
      while (i < n && !(ESC.t[(u8)s[i]] & ESC_URL)) i++;
      if (i > run) write(s + run, i - run);
      if (i >= n) break;
      u8 c = (u8)s[i];
      if (c == '&') {
        write("&amp;", 5);
      } else {
        char e[3] = {'%', HEX[c >> 4], HEX[c & 15]};
        write(e, 3);
      }
      i++;
      run = i;
    }
  }

  template <class W>
  void write_entity(const char* s, size_t n, W writer) {
    if (rflags & RF_VERBATIM_ENTITIES) {
      write(s, n);
      return;
    }
    u32 cps[2];
    int k = entity_decode(s, n, cps);
    if (k == 0) {
      writer(s, n);
      return;
    }
    for (int i = 0; i < k; i++) {
      char b[4];
      int m = utf8_encode_buf(cps[i], b);
      writer(b, (size_t)m);
    }
  }

  // Text attribute: entity pieces decoded, NUL as U+FFFD, the rest through the writer.
  template <class W>
  void write_attr(const TextAttribute& a, W writer) {
    if (!a.piece_offsets) {
      if (a.text) writer(a.text, a.size);
      return;
    }
    for (u32 i = 0; a.piece_offsets[i] < a.size; i++) {
      u32 s0 = a.piece_offsets[i], s1 = a.piece_offsets[i + 1];
      switch (a.piece_kinds[i]) {
        case TEXT_ENTITY:
          write_entity(a.text + s0, s1 - s0, writer);
          break;
        case TEXT_NUL:
          write("\xEF\xBF\xBD", 3);
          break;
        default:
          writer(a.text + s0, s1 - s0);
      }
    }
  }
  void write_attr_html(const TextAttribute& a) {
    write_attr(a, [this](const char* s, size_t n) { write_escaped(s, n); });
  }
  void write_attr_url(const TextAttribute& a) {
    write_attr(a, [this](const char* s, size_t n) { write_url(s, n); });
  }

  void write_attributes(const char* s, size_t n);
  void write_head();
  void close_component_tag();
  void open_tag_attrs(const char* tag, const void* detail);

  int enter_block(BlockKind k, void* d);
  int leave_block(BlockKind k, void* d);
  int enter_span(SpanKind k, void* d);
  int leave_span(SpanKind k, void* d);
  int text(TextKind k, const char* s, u32 n);
};

// Attribute block content: #id, .class, name=value, bare flags.
void Html::write_attributes(const char* s, size_t n) {
  std::string id, classes;
  struct Item {
    std::string name, value;
    bool has_value;
  };
  std::vector<Item> items;
  size_t p = 0;
  auto stop = [&](char c, const char* set) { return c == ' ' || c == '\t' || c == '}' || strchr(set, c); };
  while (p < n) {
    char c = s[p];
    if (c == ' ' || c == '\t') {
      p++;
      continue;
    }
    if (c == '#') {
      size_t q = ++p;
      while (p < n && !stop(s[p], "")) p++;
      if (p > q) id.assign(s + q, p - q);
    } else if (c == '.') {
      size_t q = ++p;
      while (p < n && !stop(s[p], ".")) p++;
      if (p > q) {
        size_t need = (classes.empty() ? 0 : 1) + (p - q);
        if (classes.size() + need <= 511) {
          if (!classes.empty()) classes.push_back(' ');
          classes.append(s + q, p - q);
        }
      }
    } else {
      if (c == ':') p++;
      size_t q = p;
      while (p < n && !stop(s[p], "=")) p++;
      Item it{std::string(s + q, p - q), std::string(), false};
      if (p < n && s[p] == '=') {
        p++;
        it.has_value = true;
        if (p < n && (s[p] == '"' || s[p] == '\'')) {
          char quote = s[p++];
          size_t v = p;
          while (p < n && s[p] != quote) p++;
          it.value.assign(s + v, p - v);
          if (p < n) p++;
        } else {
          size_t v = p;
          while (p < n && s[p] != ' ' && s[p] != '\t' && s[p] != '}') p++;
          it.value.assign(s + v, p - v);
        }
      }
      if (p == q && !it.has_value) {
        p++;
        continue;
      }
      if (items.size() < 32 && !it.name.empty()) items.push_back(std::move(it));
    }
  }
  if (!id.empty()) {
    write(" id=\"");
    write_escaped(id.data(), id.size());
    write("\"");
  }
  for (auto& it : items) {
    write(" ");
    write_escaped(it.name.data(), it.name.size());
    if (it.has_value) {
      write("=\"");
      write_escaped(it.value.data(), it.value.size());
      write("\"");
    }
  }
  if (!classes.empty()) {
    write(" class=\"");
    write_escaped(classes.data(), classes.size());
    write("\"");
  }
}

void Html::write_head() {
  head_written = true;
  std::string fm_title, description;
  yaml_top_level_pairs(fm_buf, [&](const std::string& key, const std::string& value) {
    if (value.empty()) return;
    if (key == "title") {
      fm_title = value;
    } else if (key == "description") {
      description = value;
    }
  });
  fm_buf.clear();
  write("<!DOCTYPE html>\n<html>\n<head>\n<title>");
  if (options && options->title) {
    write_escaped(options->title, strlen(options->title));
  } else {
    write_escaped(fm_title.data(), fm_title.size());
  }
  write("</title>\n<meta name=\"generator\" content=\"quorel\">\n<meta charset=\"UTF-8\">\n");
  if (!description.empty()) {
    write("<meta name=\"description\" content=\"");
    write_escaped(description.data(), description.size());
    write("\">\n");
  }
  if (options && options->stylesheet) {
    write("<link rel=\"stylesheet\" href=\"");
    write_escaped(options->stylesheet, strlen(options->stylesheet));
    write("\">\n");
  }
  write("</head>\n<body");
  char fm[LINE_ATTRS_MAX];
  write(fm, format_lines(fm, fm_lines, "data-md-fm-line", "data-md-fm-end"));
  write(">\n");
}

void Html::close_component_tag() {
  if (tag_buf.empty()) return;
  write(tag_buf.data(), tag_buf.size());
  if (props_captured) {
    yaml_top_level_pairs(prop_buf, [&](std::string key, const std::string& value) {
      utf8_truncate(key, 255);
      write(" ");
      write_escaped(key.data(), key.size());
      write("=\"");
      write_escaped(value.data(), value.size());
      write("\"");
    });
  }
  props_captured = false;
  write(">\n");
  tag_buf.clear();
  prop_buf.clear();
  tag_pending = false;
  capture_props = false;
}

int Html::enter_block(BlockKind k, void* d) {
  if (tag_pending && k != BLOCK_FRONT_MATTER) close_component_tag();
  if ((rflags & RF_FULL_DOCUMENT) && !head_written && k != BLOCK_DOCUMENT && k != BLOCK_FRONT_MATTER) write_head();
  switch (k) {
    case BLOCK_DOCUMENT:
      break;
    case BLOCK_HTML:
      html_block_start = (rflags & RF_SOURCE_LINES) != 0;
      break;
    case BLOCK_QUOTE:
      open_tag("<blockquote", ">\n");
      break;
    case BLOCK_UL:
      open_tag("<ul", ">\n");
      break;
    case BLOCK_OL: {
      auto* o = (BlockOlDetail*)d;
      if (o->start == 1) {
        open_tag("<ol", ">\n");
      } else {
        char b[32];
        snprintf(b, sizeof b, " start=\"%u\">\n", o->start);
        open_tag("<ol", b);
      }
      break;
    }
    case BLOCK_LI: {
      auto* li = (BlockLiDetail*)d;
      if (li && li->is_task) {
        open_tag("<li",
                 " class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled");
        if (li->task_mark == 'x' || li->task_mark == 'X') write(" checked");
        write(">");
      } else {
        open_tag("<li", ">");
      }
      break;
    }
    case BLOCK_HR:
      open_tag("<hr", ">\n");
      break;
    case BLOCK_H: {
      char b[4] = {'<', 'h', (char)('0' + ((BlockHDetail*)d)->level), 0};
      open_tag(b, ">");
      break;
    }
    case BLOCK_CODE: {
      auto* c = (BlockCodeDetail*)d;
      open_tag("<pre", "><code");
      if (c->lang.size) {
        write(" class=\"language-");
        write_attr_html(c->lang);
        write("\"");
      }
      write(">");
      if (rflags & RF_CODE_MAP) {
        CodeMapEntry e;
        e.start = (u32)count;
        e.end = e.start;
        write_attr(c->lang, [&](const char* s, size_t n) { e.lang.append(s, n); });
        utf8_truncate(e.lang, 63);
        write_attr(c->file_name, [&](const char* s, size_t n) { e.file.append(s, n); });
        utf8_truncate(e.file, 255);
        e.lines.assign(c->highlight_lines, c->highlight_lines + c->highlight_line_count);
        code_map.push_back(std::move(e));
      }
      break;
    }
    case BLOCK_P:
      open_tag("<p", ">");
      break;
    case BLOCK_TABLE:
      open_tag("<table", ">\n");
      break;
    case BLOCK_THEAD:
      write("<thead>\n");
      break;
    case BLOCK_TBODY:
      write("<tbody>\n");
      break;
    case BLOCK_TR:
      open_tag("<tr", ">\n");
      break;
    case BLOCK_TH:
    case BLOCK_TD: {
      write(k == BLOCK_TH ? "<th" : "<td");
      u32 align = d ? ((BlockTdDetail*)d)->align : 0;
      static const char* const A[] = {">", " align=\"left\">", " align=\"center\">", " align=\"right\">"};
      write(A[align < 4 ? align : 0]);
      break;
    }
    case BLOCK_FRONT_MATTER:
      in_front_matter = true;
      if (tag_pending) {
        capture_props = props_captured = true;
      } else if (component_depth == 0 && !head_written) {
        fm_lines = lines;
      }
      break;
    case BLOCK_COMPONENT: {
      auto* c = (BlockComponentDetail*)d;
      component_depth++;
      tag_buf.clear();
      tag_buf.push_back('<');
      tag_buf.append(c->name.text, c->name.size);
      line_attrs(tag_buf);
      // Title and attribute markup go into the pending tag.
      std::string saved;
      saved.swap(buf);
      u64 saved_count = count;
      if (c->title_size) {
        write(" title=\"");
        write_escaped(c->title, c->title_size);
        write("\"");
      }
      if (c->attr_size) write_attributes(c->attr_text, c->attr_size);
      tag_buf += buf;
      buf.swap(saved);
      count = saved_count;
      tag_pending = true;
      break;
    }
    case BLOCK_SLOT:
      open_tag("<template", " name=\"");
      write_attr_html(((BlockSlotDetail*)d)->name);
      write("\">\n");
      break;
    case BLOCK_ALERT: {
      auto* a = (BlockAlertDetail*)d;
      open_tag("<blockquote", " class=\"alert alert-");
      std::string kind(a->kind.text, a->kind.size);
      for (auto& ch : kind)
        if (ch >= 'A' && ch <= 'Z') ch = (char)(ch + 32);
      write_escaped(kind.data(), kind.size());
      write("\">\n");
      break;
    }
  }
  return 0;
}

int Html::leave_block(BlockKind k, void* d) {
  if (k == BLOCK_HTML) html_block_start = false;
  switch (k) {
    case BLOCK_DOCUMENT:
      if (rflags & RF_FULL_DOCUMENT) {
        if (!head_written) write_head();
        write("</body>\n</html>\n");
      }
      break;
    case BLOCK_QUOTE:
    case BLOCK_ALERT:
      write("</blockquote>\n");
      break;
    case BLOCK_UL:
      write("</ul>\n");
      break;
    case BLOCK_OL:
      write("</ol>\n");
      break;
    case BLOCK_LI:
      write("</li>\n");
      break;
    case BLOCK_H: {
      char b[8] = {'<', '/', 'h', (char)('0' + ((BlockHDetail*)d)->level), '>', '\n'};
      write(b, 6);
      break;
    }
    case BLOCK_CODE:
      if ((rflags & RF_CODE_MAP) && !code_map.empty()) code_map.back().end = (u32)count;
      write("</code></pre>\n");
      break;
    case BLOCK_P:
      write("</p>\n");
      break;
    case BLOCK_TABLE:
      write("</table>\n");
      break;
    case BLOCK_THEAD:
      write("</thead>\n");
      break;
    case BLOCK_TBODY:
      write("</tbody>\n");
      break;
    case BLOCK_TR:
      write("</tr>\n");
      break;
    case BLOCK_TH:
      write("</th>\n");
      break;
    case BLOCK_TD:
      write("</td>\n");
      break;
    case BLOCK_FRONT_MATTER:
      in_front_matter = false;
      if (capture_props) close_component_tag();
      break;
    case BLOCK_COMPONENT: {
      component_depth--;
      if (tag_pending) close_component_tag();
      write("</");
      write_attr_html(((BlockComponentDetail*)d)->name);
      write(">\n");
      break;
    }
    case BLOCK_SLOT:
      write("</template>\n");
      break;
    default:
      break;
  }
  return 0;
}

int Html::enter_span(SpanKind k, void* d) {
  if (image_depth > 0) {
    if (k == SPAN_IMG) image_depth++;
    return 0;
  }
  auto* attr = (SpanAttrDetail*)d;
  auto simple = [&](const char* tag) {
    write("<");
    write(tag);
    if (attr && attr->attr_size) write_attributes(attr->attr_text, attr->attr_size);
    write(">");
  };
  switch (k) {
    case SPAN_EM:
      simple("em");
      break;
    case SPAN_STRONG:
      simple("strong");
      break;
    case SPAN_U:
      simple("u");
      break;
    case SPAN_DEL:
      simple("del");
      break;
    case SPAN_MARK:
      simple("mark");
      break;
    case SPAN_CODE:
      simple("code");
      break;
    case SPAN_A: {
      auto* a = (SpanADetail*)d;
      write("<a href=\"");
      write_attr_url(a->href);
      if (a->title.text) {
        write("\" title=\"");
        write_attr_html(a->title);
      }
      write("\"");
      if (a->attr_text && a->attr_size) write_attributes(a->attr_text, a->attr_size);
      write(">");
      break;
    }
    case SPAN_IMG: {
      auto* a = (SpanADetail*)d;
      write("<img src=\"");
      write_attr_url(a->href);
      write("\" alt=\"");
      image_depth++;
      break;
    }
    case SPAN_MATH_INLINE:
      write("<x-equation>");
      break;
    case SPAN_MATH_DISPLAY:
      write("<x-equation type=\"display\">");
      break;
    case SPAN_WIKILINK:
      write("<x-wikilink data-target=\"");
      write_attr_html(((SpanWikilinkDetail*)d)->target);
      write("\">");
      break;
    case SPAN_COMPONENT: {
      auto* c = (SpanComponentDetail*)d;
      write("<");
      write_attr_html(c->name);
      if (c->attr_text && c->attr_size) write_attributes(c->attr_text, c->attr_size);
      write(">");
      break;
    }
    case SPAN_ATTRIBUTE:
      simple("span");
      break;
  }
  return 0;
}

int Html::leave_span(SpanKind k, void* d) {
  if (image_depth > 0) {
    if (k != SPAN_IMG) return 0;
    if (--image_depth > 0) return 0;
    auto* a = (SpanADetail*)d;
    if (a->title.text) {
      write("\" title=\"");
      write_attr_html(a->title);
    }
    write("\"");
    if (a->attr_text && a->attr_size) write_attributes(a->attr_text, a->attr_size);
    write(">");
    return 0;
  }
  switch (k) {
    case SPAN_EM:
      write("</em>");
      break;
    case SPAN_STRONG:
      write("</strong>");
      break;
    case SPAN_U:
      write("</u>");
      break;
    case SPAN_DEL:
      write("</del>");
      break;
    case SPAN_MARK:
      write("</mark>");
      break;
    case SPAN_CODE:
      write("</code>");
      break;
    case SPAN_A:
      write("</a>");
      break;
    case SPAN_MATH_INLINE:
    case SPAN_MATH_DISPLAY:
      write("</x-equation>");
      break;
    case SPAN_WIKILINK:
      write("</x-wikilink>");
      break;
    case SPAN_COMPONENT:
      write("</");
      write_attr_html(((SpanComponentDetail*)d)->name);
      write(">");
      break;
    case SPAN_ATTRIBUTE:
      write("</span>");
      break;
    default:
      break;
  }
  return 0;
}

int Html::text(TextKind k, const char* s, u32 n) {
  if (in_front_matter) {
    if (capture_props) {
      prop_buf.append(s, n);
    } else if ((rflags & RF_FULL_DOCUMENT) && component_depth == 0) {
      fm_buf.append(s, n);
    }
    return 0;
  }
  switch (k) {
    case TEXT_NUL:
      write("\xEF\xBF\xBD", 3);
      break;
    case TEXT_BR:
      write(image_depth > 0 ? " " : "<br>\n");
      break;
    case TEXT_SOFTBR:
      write(image_depth > 0 ? " " : "\n");
      break;
    case TEXT_ENTITY:
      write_entity(s, n, [this](const char* p, size_t m) { write_escaped(p, m); });
      break;
    case TEXT_HTML:
      if (html_block_start) {
        write_html_block_text(s, n);
      } else {
        write(s, n);
      }
      break;
    default:
      write_escaped(s, n);
  }
  return 0;
}

// The first text of an HTML block: when it opens with a start tag, the
// block's line attributes go right after the tag name. Blank runs before it
// (indentation) keep the wait going; anything else ends it.
void Html::write_html_block_text(const char* s, size_t n) {
  size_t i = 0;
  while (i < n && (s[i] == ' ' || s[i] == '\t')) i++;
  if (i == n) {
    write(s, n);
    return;
  }
  html_block_start = false;
  if (s[i] == '<' && i + 1 < n && is_ascii_alpha(s[i + 1])) {
    size_t e = i + 1;
    while (e < n && (is_ascii_alnum(s[e]) || s[e] == '-')) e++;
    write(s, e);
    write_line_attrs();
    write(s + e, n - e);
    return;
  }
  write(s, n);
}

void json_write_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((u8)c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u00%02x", (unsigned)(u8)c);
      out += b;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

int cb_enter_block(BlockKind k, void* d, void* u) { return ((Html*)u)->enter_block(k, d); }
int cb_leave_block(BlockKind k, void* d, void* u) { return ((Html*)u)->leave_block(k, d); }
int cb_enter_span(SpanKind k, void* d, void* u) { return ((Html*)u)->enter_span(k, d); }
int cb_leave_span(SpanKind k, void* d, void* u) { return ((Html*)u)->leave_span(k, d); }
int cb_text(TextKind k, const char* s, u32 n, void* u) { return ((Html*)u)->text(k, s, n); }
void cb_debug(const char* msg, void* u) {
  if (((Html*)u)->rflags & RF_DEBUG) fprintf(stderr, "ENGINE: %s\n", msg);
}

}  // namespace
}  // namespace engine

using namespace engine;

extern "C" int engine_render_html(const char* text, uint32_t size, EngineOutputFn output, void* userdata,
                                  uint32_t parser_flags, uint32_t render_flags, const HtmlRenderOptions* options) {
  if (render_flags & RF_REPAIR_INPUT) {
    std::string repaired;
    bool failed = false;
    auto sink = [](const char* t, u32 n, void* d) { static_cast<std::string*>(d)->assign(t, n); };
    try {
      failed = repair_incomplete_input(text, size, sink, &repaired) != 0;
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    if (failed || repaired.size() > 0xFFFFFFFFu) return -1;
    return engine_render_html(repaired.data(), (uint32_t)repaired.size(), output, userdata, parser_flags,
                              render_flags & ~RF_REPAIR_INPUT, options);
  }
  try {
    Html h;
    h.out = output;
    h.ud = userdata;
    h.rflags = render_flags;
    h.options = options;
    if ((render_flags & RF_SKIP_BOM) && size > 2 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
      text += 3;
      size -= 3;
    }
    EngineParser p{};
    p.abi_version = 0;
    p.flags = parser_flags;
    p.enter_block = cb_enter_block;
    p.leave_block = cb_leave_block;
    p.enter_span = cb_enter_span;
    p.leave_span = cb_leave_span;
    p.text = cb_text;
    p.debug = cb_debug;
    if (render_flags & RF_SOURCE_LINES) p.block_lines = &h.lines;
    int r = engine_parse(text, size, &p, &h);
    if (r == 0 && (render_flags & RF_CODE_MAP)) {
      std::string j;
      j.push_back('\0');
      j.push_back('[');
      for (size_t i = 0; i < h.code_map.size(); i++) {
        const CodeMapEntry& e = h.code_map[i];
        if (i) j.push_back(',');
        char b[64];
        snprintf(b, sizeof b, "{\"s\":%u,\"e\":%u", e.start, e.end);
        j += b;
        if (!e.lang.empty()) {
          j += ",\"l\":";
          json_write_string(j, e.lang);
        }
        if (!e.file.empty()) {
          j += ",\"f\":";
          json_write_string(j, e.file);
        }
        if (!e.lines.empty()) {
          j += ",\"h\":[";
          for (size_t k = 0; k < e.lines.size(); k++) {
            if (k) j.push_back(',');
            j += std::to_string(e.lines[k]);
          }
          j.push_back(']');
        }
        j.push_back('}');
      }
      j.push_back(']');
      h.write(j.data(), j.size());
    }
    h.flush();
    return r;
  } catch (const std::bad_alloc&) {
    if (render_flags & RF_DEBUG) fprintf(stderr, "ENGINE: %s\n", "malloc() failed.");
    return -1;
  }
}

extern "C" int engine_render_html_no_options(const char* text, uint32_t size, EngineOutputFn output,
                                             void* userdata, uint32_t parser_flags, uint32_t render_flags) {
  return engine_render_html(text, size, output, userdata, parser_flags, render_flags, nullptr);
}

extern "C" int engine_render_html_checked(const char* text, size_t size, EngineOutputFn output, void* userdata,
                                          uint32_t parser_flags, uint32_t render_flags,
                                          const HtmlRenderOptions* options) {
  if ((uint64_t)size > 0xFFFFFFFFull) {
    if (render_flags & RF_DEBUG) fprintf(stderr, "ENGINE: %s\n", "Input too large.");
    return -1;
  }
  return engine_render_html(text, (uint32_t)size, output, userdata, parser_flags, render_flags, options);
}
