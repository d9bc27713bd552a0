// Block structure: the line pass (containers, leaf blocks, tabs, lazy
// continuation, tight and loose lists, HTML block kinds, fenced code info
// strings) recorded in a flat block buffer, and the emission that walks the
// buffer once, calling enter_block / leave_block and handing each leaf block's
// text to the inline pass. Neither pass recurses per nesting level.
//
// Block buffer layout (u32 words): a record header of two words
//   word 0: kind (8 bits) | flags (8 bits) << 8 | data (16 bits) << 16
//   word 1: line count for leaves; ordered-list start or task-mark offset for openers
// then, for code blocks, the info string's start and end; then per line three
// words: start, end (source offsets) and the extra indentation in columns.
// Internal kinds beyond BlockKind may be added for extension containers.
#include <algorithm>

#include "engine_internal.h"

namespace engine {
namespace {

enum : u8 { F_OPEN = 0x01, F_CLOSE = 0x02, F_LOOSE = 0x04, F_SETEXT = 0x08, F_TASK = 0x10 };
enum CType : u8 { C_DOC, C_QUOTE, C_LIST, C_ITEM, C_COMP, C_SLOT };
enum Leaf : u8 { L_NONE, L_PARA, L_ICODE, L_FCODE, L_HTML, L_FM, L_TABLE };
// Property block state of a component.
enum : u8 { PROP_UNDECIDED = 0, PROP_INSIDE = 1, PROP_DONE = 2 };

struct Container {
  u8 type;
  u8 mark;     // list: bullet char or ordered delimiter
  u8 ordered;  // list
  u8 has_child;
  u32 content_indent;  // item; component: indentation of its fence
  u32 rec;             // opener record position
  u32 colons = 0;      // component fence length
  u8 prop = PROP_DONE; // component property block state
  u32 ent = 0;         // its entry in BlockParser::lines
};

struct CompInfo {
  u32 name_s, name_e, attr_s, attr_e, title_s, title_e;
};
struct Range {
  u32 s, e;
};

const char* const BLOCK_TAGS[] = {
    "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center", "col",
    "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
    "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr",
    "html", "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav", "noframes", "ol",
    "optgroup", "option", "p", "param", "search", "section", "summary", "table", "tbody", "td", "tfoot",
    "th", "thead", "title", "tr", "track", "ul"};

bool ieq_prefix(const char* s, size_t n, const char* lit) {
  size_t i = 0;
  for (; lit[i]; i++) {
    if (i >= n) return false;
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c != lit[i]) return false;
  }
  return true;
}

bool contains_ci(const char* s, size_t n, const char* lit) {
  size_t m = strlen(lit);
  if (n < m) return false;
  for (size_t i = 0; i + m <= n; i++)
    if (ieq_prefix(s + i, n - i, lit)) return true;
  return false;
}

bool contains(const char* s, size_t n, const char* lit) {
  size_t m = strlen(lit);
  return n >= m && memmem(s, n, lit, m) != nullptr;
}

bool is_tag_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// One complete open or closing tag at s[pos] == '<' within the line; returns the end.
size_t scan_html_tag(const char* s, size_t pos, size_t n) {
  size_t p = pos + 1;
  bool closing = false;
  if (p < n && s[p] == '/') {
    closing = true;
    p++;
  }
  if (p >= n || !is_ascii_alpha(s[p])) return 0;
  while (p < n && (is_ascii_alnum(s[p]) || s[p] == '-')) p++;
  if (closing) {
    while (p < n && is_tag_ws(s[p])) p++;
    return p < n && s[p] == '>' ? p + 1 : 0;
  }
  for (;;) {
    size_t q = p;
    while (q < n && is_tag_ws(s[q])) q++;
    if (q >= n) return 0;
    if (s[q] == '>') return q + 1;
    if (s[q] == '/') return q + 1 < n && s[q + 1] == '>' ? q + 2 : 0;
    if (q == p) return 0;
    char c = s[q];
    if (!(is_ascii_alpha(c) || c == '_' || c == ':')) return 0;
    q++;
    while (q < n && (is_ascii_alnum(s[q]) || s[q] == '_' || s[q] == '.' || s[q] == ':' || s[q] == '-')) q++;
    size_t r = q;
    while (r < n && is_tag_ws(s[r])) r++;
    if (r < n && s[r] == '=') {
      r++;
      while (r < n && is_tag_ws(s[r])) r++;
      if (r >= n) return 0;
      if (s[r] == '"' || s[r] == '\'') {
        const void* e = memchr(s + r + 1, s[r], n - r - 1);
        if (!e) return 0;
        q = (const char*)e - s + 1;
      } else {
        size_t v = r;
        while (v < n && !strchr("\"'=<>`", s[v]) && (u8)s[v] > 0x20) v++;
        if (v == r) return 0;
        q = v;
      }
    }
    p = q;
  }
}

namespace {

class BlockParser {
 public:
  explicit BlockParser(Ctx& c) : ctx(c), src(c.text) {}
  void run();
  void emit();

 private:
  Ctx& ctx;
  const char* src;
  std::vector<u32> buf;
  std::vector<Container> conts;
  // Indices of containers that a blank line does not continue (quotes, items
  // without content), lowest first; lets blank lines skip deep list stacks.
  std::vector<u32> blockers;
  std::vector<u32> emit_stack;
  std::vector<CompInfo> comps;
  std::vector<Range> slots, alerts;
  bool fm_decided = false;
  // Indices of containers that a line must actively continue (not components
  // without indentation, slots or lists), and of components with the smallest
  // colon count up to each: lets lines skip deep component nesting.
  std::vector<size_t> nonfree, comp_idx;
  std::vector<u32> comp_minc;

  void push_container(const Container& c) {
    size_t idx = conts.size();
    // The opener header was put last.
    u32 ent = (u32)lines.size() - 1;
    bool free = c.type == C_LIST || c.type == C_SLOT || (c.type == C_COMP && c.content_indent == 0);
    if (!free) nonfree.push_back(idx);
    if (c.type == C_COMP) {
      comp_idx.push_back(idx);
      comp_minc.push_back(comp_minc.empty() ? c.colons : std::min(comp_minc.back(), c.colons));
    }
    conts.push_back(c);
    conts.back().ent = ent;
  }

  // Source lines of every record but closers, in buffer order: first and last
  // 1-based line, inclusive.
  std::vector<BlockLines> lines;
  u32 cur_line = 0;  // 1-based number of the line being read
  u32 leaf_ent = 0;
  void extend_lines(u32 ent, u32 last) {
    if (lines[ent].last < last) lines[ent].last = last;
  }

  // current line
  size_t ls = 0, le = 0;
  size_t off = 0;
  u32 col = 0;
  bool partial = false;
  size_t nn = 0;
  u32 nncol = 0;
  u32 indent = 0;
  bool blank = false;

  // open leaf
  Leaf leaf = L_NONE;
  u32 leaf_rec = 0;
  char fence_char = 0;
  u32 fence_len = 0;
  u32 fence_indent = 0;
  int html_kind = 0;

  // per line
  size_t matched = 0;
  bool unmatched_closed = false;
  bool pending_blank = false;
  bool first_child_seen = false;
  size_t tb_line = SIZE_MAX, tb_from = 0, tb_fail = 0;
  char tb_char = 0;

  void find_next_nonspace() {
    size_t i = off;
    u32 c = col;
    while (i < le) {
      char ch = src[i];
      if (ch == ' ') {
        i++;
        c++;
      } else if (ch == '\t') {
        i++;
        c += 4 - (c % 4);
      } else {
        break;
      }
    }
    blank = i >= le;
    nn = i;
    nncol = c;
    indent = c - col;
  }
  void advance_offset(u32 count, bool columns) {
    while (count > 0 && off < le) {
      char ch = src[off];
      if (ch == '\t') {
        u32 to_tab = 4 - (col % 4);
        if (columns) {
          partial = to_tab > count;
          u32 adv = to_tab > count ? count : to_tab;
          col += adv;
          off += partial ? 0 : 1;
          count -= adv;
        } else {
          partial = false;
          col += to_tab;
          off++;
          count--;
        }
      } else {
        partial = false;
        off++;
        col++;
        count--;
      }
    }
  }
  void advance_next_nonspace() {
    off = nn;
    col = nncol;
    partial = false;
  }

  void put_header(u8 kind, u8 flags, u32 data, u32 w1) {
    buf.push_back((u32)kind | ((u32)flags << 8) | (data << 16));
    buf.push_back(w1);
    if (!(flags & F_CLOSE)) lines.push_back(BlockLines{cur_line, cur_line});
  }
  void add_line_record(size_t start, size_t end, u32 extra) {
    buf.push_back((u32)start);
    buf.push_back((u32)end);
    buf.push_back(extra);
    buf[leaf_rec + 1]++;
    lines[leaf_ent].last = cur_line;
  }
  // Adds the rest of the line from the offset to the open verbatim leaf.
  void add_verbatim_line() {
    size_t start = off;
    u32 extra = 0;
    if (partial) {
      extra = 4 - (col % 4);
      start++;
    }
    add_line_record(start, le, extra);
  }

  void note_child(bool is_item);
  void close_leaf();
  void close_top_container();
  void close_unmatched() {
    if (unmatched_closed) return;
    unmatched_closed = true;
    if (leaf != L_NONE) close_leaf();
    while (conts.size() > matched) close_top_container();
  }
  void start_leaf(Leaf l, u8 kind, u8 data) {
    if (conts.back().type == C_LIST) close_top_container();
    note_child(false);
    leaf = l;
    leaf_rec = (u32)buf.size();
    put_header(kind, 0, data, 0);
    leaf_ent = (u32)lines.size() - 1;
  }

  void process_line();
  bool try_atx();
  bool try_fence();
  int html_start_kind(bool para_matched);
  bool html_end_on_line(int kind, size_t from);
  bool is_thematic_break();
  bool try_list_item(bool para_matched);
  int setext_level();
  bool dash_fence_line(size_t p);
  bool is_list_mark();
  bool scan_component_open(size_t p, CompInfo& ci, u32& colons);
  bool try_component_close();
  bool try_slot_line();
  bool try_alert_line();
  int innermost_component();
  u32 scan_table_delimiter(size_t p, bool report);
  void emit_table(size_t i, u32 nlines, u32 cols, BlockLines bl);

  void emit_leaf(size_t& i);
  void emit_inline(size_t first_line_word, u32 nlines);
  void emit_verbatim(size_t first_line_word, u32 nlines, TextKind kind);
  void emit_code(size_t i, u32 nlines, BlockLines bl);
};

void BlockParser::note_child(bool is_item) {
  Container& parent = conts.back();
  if (parent.type == C_ITEM && !parent.has_child && !blockers.empty() && blockers.back() == conts.size() - 1)
    blockers.pop_back();
  if (!first_child_seen) {
    first_child_seen = true;
    if (pending_blank) {
      if (parent.type == C_ITEM) {
        Container& list = conts[conts.size() - 2];
        buf[list.rec] |= (u32)F_LOOSE << 8;
      } else if (parent.type == C_LIST && is_item) {
        buf[parent.rec] |= (u32)F_LOOSE << 8;
      }
    }
    pending_blank = false;
  }
  parent.has_child = 1;
}

void BlockParser::close_leaf() {
  Leaf l = leaf;
  leaf = L_NONE;
  u32 rec = leaf_rec;
  if (l == L_PARA) {
    u32 n = buf[rec + 1];
    size_t lines = rec + 2;
    if (n && src[buf[lines]] == '[') {
      // Join the lines to take reference definitions from the start.
      std::string& j = ctx.joined;
      j.clear();
      for (u32 k = 0; k < n; k++) {
        if (k) j.push_back('\n');
        j.append(src + buf[lines + 3 * k], buf[lines + 3 * k + 1] - buf[lines + 3 * k]);
      }
      size_t used = block_take_refdefs(ctx, j.data(), j.size());
      if (used) {
        u32 drop = 0;
        size_t acc = 0;
        while (drop < n && acc < used) {
          acc += buf[lines + 3 * drop + 1] - buf[lines + 3 * drop] + 1;
          drop++;
        }
        if (drop == n) {
          buf.resize(rec);
          this->lines.pop_back();
          return;
        }
        buf.erase(buf.begin() + lines, buf.begin() + lines + 3 * drop);
        buf[rec + 1] = n - drop;
        this->lines[leaf_ent].first += drop;
      }
    }
  } else if (l == L_ICODE) {
    u32 n = buf[rec + 1];
    size_t lines = rec + 4;
    while (n > 0) {
      size_t w = lines + 3 * (n - 1);
      bool all_blank = true;
      for (u32 p = buf[w]; p < buf[w + 1]; p++)
        if (!is_blank(src[p])) {
          all_blank = false;
          break;
        }
      if (!all_blank) break;
      n--;
    }
    buf[rec + 1] = n;
    buf.resize(lines + 3 * n);
    this->lines[leaf_ent].last = this->lines[leaf_ent].first + (n ? n - 1 : 0);
  }
  if (conts.back().type != C_DOC) extend_lines(conts.back().ent, this->lines[leaf_ent].last);
}

void BlockParser::close_top_container() {
  if (!blockers.empty() && blockers.back() == conts.size() - 1) blockers.pop_back();
  Container c = conts.back();
  size_t idx = conts.size() - 1;
  if (!nonfree.empty() && nonfree.back() == idx) nonfree.pop_back();
  if (!comp_idx.empty() && comp_idx.back() == idx) {
    comp_idx.pop_back();
    comp_minc.pop_back();
  }
  conts.pop_back();
  if (conts.back().type != C_DOC) extend_lines(conts.back().ent, lines[c.ent].last);
  u32 w0 = buf[c.rec];
  put_header((u8)(w0 & 0xFF), F_CLOSE, 0, c.rec);
}

bool BlockParser::try_atx() {
  size_t p = nn;
  int level = 0;
  while (p < le && src[p] == '#' && level < 7) {
    p++;
    level++;
  }
  if (level == 0 || level > 6) return false;
  if (p < le && !is_blank(src[p]) && !(ctx.flags & PF_LOOSE_ATX_HEADINGS)) return false;
  close_unmatched();
  while (p < le && is_blank(src[p])) p++;
  size_t e = le;
  while (e > p && is_blank(src[e - 1])) e--;
  // Closing sequence: a run of '#' preceded by a blank (or the whole content).
  size_t h = e;
  while (h > p && src[h - 1] == '#') h--;
  if (h < e) {
    if (h == p) {
      e = p;
    } else if (is_blank(src[h - 1])) {
      e = h;
      while (e > p && is_blank(src[e - 1])) e--;
    }
  }
  start_leaf(L_NONE, BLOCK_H, (u8)level);
  add_line_record(p, e, 0);
  return true;
}

bool BlockParser::try_fence() {
  char c = src[nn];
  size_t p = nn;
  while (p < le && src[p] == c) p++;
  u32 len = (u32)(p - nn);
  if (len < 3) return false;
  size_t is = p;
  while (is < le && is_blank(src[is])) is++;
  size_t ie = le;
  while (ie > is && is_blank(src[ie - 1])) ie--;
  if (c == '`' && memchr(src + is, '`', ie - is)) return false;
  close_unmatched();
  start_leaf(L_FCODE, BLOCK_CODE, (u8)c);
  buf.push_back((u32)is);
  buf.push_back((u32)ie);
  fence_char = c;
  fence_len = len;
  fence_indent = indent;
  return true;
}

int BlockParser::html_start_kind(bool para_matched) {
  const char* s = src + nn;
  size_t n = le - nn;
  if (n < 2) return 0;
  // Comments first: the source-line markers of the preview are comment lines.
  if (n >= 4 && memcmp(s, "<!--", 4) == 0) return 2;
  if (ieq_prefix(s, n, "<pre") || ieq_prefix(s, n, "<script") || ieq_prefix(s, n, "<style") ||
      ieq_prefix(s, n, "<textarea")) {
    // CommonMark requires white space, '>' or the line end after the name.
    size_t m = s[1] == 'p' || s[1] == 'P' ? 4 : (s[2] == 'c' || s[2] == 'C') ? 7 : (s[2] == 't' || s[2] == 'T') ? 6 : 9;
    if (m >= n || is_blank(s[m]) || s[m] == '>') return 1;
  }
  if (s[1] == '?') return 3;
  if (s[1] == '!' && n >= 3 && is_ascii_alpha(s[2])) return 4;
  if (n >= 9 && memcmp(s, "<![CDATA[", 9) == 0) return 5;
  {
    size_t p = 1;
    if (p < n && s[p] == '/') p++;
    size_t q = p;
    while (q < n && is_ascii_alnum(s[q])) q++;
    if (q > p && q - p <= 10) {
      char name[12];
      for (size_t k = p; k < q; k++) {
        char c = s[k];
        name[k - p] = (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
      }
      name[q - p] = 0;
      bool known = false;
      for (const char* t : BLOCK_TAGS)
        if (strcmp(t, name) == 0) {
          known = true;
          break;
        }
      if (known && (q >= n || is_blank(s[q]) || s[q] == '>' || (s[q] == '/' && q + 1 < n && s[q + 1] == '>')))
        return 6;
    }
  }
  if (!para_matched) {
    size_t e = scan_html_tag(s, 0, n);
    if (e) {
      while (e < n && (is_blank(s[e]) || s[e] == '\v' || s[e] == '\f')) e++;
      if (e >= n) return 7;
    }
  }
  return 0;
}

bool BlockParser::html_end_on_line(int kind, size_t from) {
  const char* s = src + from;
  size_t n = le - from;
  switch (kind) {
    case 1:
      return contains_ci(s, n, "</pre>") || contains_ci(s, n, "</script>") || contains_ci(s, n, "</style>") ||
             contains_ci(s, n, "</textarea>");
    case 2:
      return contains(s, n, "-->");
    case 3:
      return contains(s, n, "?>");
    case 4:
      return memchr(s, '>', n) != nullptr;
    case 5:
      return contains(s, n, "]]>");
    default:
      return false;
  }
}

bool BlockParser::is_thematic_break() {
  char c = src[nn];
  if (c != '*' && c != '-' && c != '_') return false;
  // A later start on the same line ("- - - a") fails at the same byte.
  if (tb_line == ls && tb_char == c && nn >= tb_from && nn < tb_fail) return false;
  int count = 0;
  for (size_t p = nn; p < le; p++) {
    if (src[p] == c) {
      count++;
    } else if (!is_blank(src[p])) {
      tb_line = ls;
      tb_char = c;
      tb_from = nn;
      tb_fail = p;
      return false;
    }
  }
  return count >= 3;
}

int BlockParser::setext_level() {
  char c = src[nn];
  if (c != '=' && c != '-') return 0;
  size_t p = nn;
  while (p < le && src[p] == c) p++;
  while (p < le && is_blank(src[p])) p++;
  if (p < le) return 0;
  return c == '=' ? 1 : 2;
}

bool BlockParser::try_list_item(bool para_matched) {
  size_t p = nn;
  char c = src[p];
  bool ordered = false;
  u32 start = 0;
  char mark;
  if (c == '*' || c == '+' || c == '-') {
    mark = c;
    p++;
  } else if (is_ascii_digit(c)) {
    size_t q = p;
    while (q < le && is_ascii_digit(src[q]) && q - p < 10) q++;
    if (q - p > 9 || q >= le || (src[q] != '.' && src[q] != ')')) return false;
    for (size_t k = p; k < q; k++) start = start * 10 + (u32)(src[k] - '0');
    mark = src[q];
    ordered = true;
    p = q + 1;
  } else {
    return false;
  }
  if (p < le && !is_blank(src[p])) return false;
  if (para_matched) {
    if (ordered && start != 1) return false;
    size_t q = p;
    while (q < le && is_blank(src[q])) q++;
    if (q >= le) return false;
  }
  u32 marker_offset = indent;
  // Advance past the marker.
  advance_next_nonspace();
  advance_offset((u32)(p - nn), true);
  u32 spaces_start_col = col;
  size_t spaces_start_off = off;
  bool save_partial = partial;
  do {
    advance_offset(1, true);
  } while (col - spaces_start_col < 5 && off < le && is_blank(src[off]));
  bool blank_item = off >= le;
  u32 spaces_after = col - spaces_start_col;
  u32 padding;
  u32 marker_len = (u32)(p - nn);
  if (spaces_after >= 5 || spaces_after < 1 || blank_item) {
    padding = marker_len + 1;
    col = spaces_start_col;
    off = spaces_start_off;
    partial = save_partial;
    if (off < le && is_blank(src[off])) advance_offset(1, true);
  } else {
    padding = marker_len + spaces_after;
  }
  close_unmatched();
  Container& top = conts.back();
  if (!(top.type == C_LIST && top.mark == (u8)mark && top.ordered == (u8)ordered)) {
    if (top.type == C_LIST) close_top_container();
    note_child(false);
    Container l{};
    l.type = C_LIST;
    l.mark = (u8)mark;
    l.ordered = ordered;
    l.rec = (u32)buf.size();
    put_header(ordered ? BLOCK_OL : BLOCK_UL, F_OPEN, (u8)mark, start);
    push_container(l);
  }
  note_child(true);
  Container it{};
  it.type = C_ITEM;
  it.content_indent = marker_offset + padding;
  it.rec = (u32)buf.size();
  put_header(BLOCK_LI, F_OPEN, 0, 0);
  if (ctx.flags & PF_TASK_LISTS) {
    size_t q = off;
    while (q < le && src[q] == ' ' && q - off < 3) q++;
    if (q + 3 <= le && src[q] == '[' && (src[q + 1] == ' ' || src[q + 1] == 'x' || src[q + 1] == 'X') &&
        src[q + 2] == ']' && (q + 3 == le || is_blank(src[q + 3]))) {
      buf[it.rec] |= ((u32)F_TASK << 8) | ((u32)(u8)src[q + 1] << 16);
      buf[it.rec + 1] = (u32)(q + 1);
      advance_offset((u32)(q + 3 - off), false);
      while (off < le && is_blank(src[off])) advance_offset(1, false);
    }
  }
  blockers.push_back((u32)conts.size());
  push_container(it);
  matched = conts.size();
  return true;
}

// Three or more '-' from p, then only blanks.
bool BlockParser::dash_fence_line(size_t p) {
  size_t q = p;
  while (q < le && src[q] == '-') q++;
  if (q - p < 3) return false;
  while (q < le && is_blank(src[q])) q++;
  return q >= le;
}

// A list marker that would start an item here (no side effects).
bool BlockParser::is_list_mark() {
  size_t p = nn;
  char c = src[p];
  if (c == '*' || c == '+' || c == '-') {
    p++;
  } else if (is_ascii_digit(c)) {
    size_t q = p;
    while (q < le && is_ascii_digit(src[q]) && q - p < 10) q++;
    if (q - p > 9 || q >= le || (src[q] != '.' && src[q] != ')')) return false;
    p = q + 1;
  } else {
    return false;
  }
  return p >= le || is_blank(src[p]);
}

bool BlockParser::scan_component_open(size_t p, CompInfo& ci, u32& colons) {
  size_t q = p;
  while (q < le && src[q] == ':') q++;
  colons = (u32)(q - p);
  if (colons < 2) return false;
  while (q < le && is_blank(src[q])) q++;
  if (q >= le || !is_ascii_alpha(src[q])) return false;
  ci = CompInfo{};
  ci.name_s = (u32)q;
  while (q < le && (is_ascii_alnum(src[q]) || src[q] == '-')) q++;
  ci.name_e = (u32)q;
  if (q < le && !is_blank(src[q]) && src[q] != '{') return false;
  while (q < le && is_blank(src[q])) q++;
  size_t ts = q;
  const void* br = memchr(src + q, '{', le - q);
  size_t te = br ? (size_t)((const char*)br - src) : le;
  if (br) {
    int depth = 0;
    for (size_t k = te; k < le; k++) {
      if (src[k] == '{') {
        depth++;
      } else if (src[k] == '}' && --depth == 0) {
        ci.attr_s = (u32)(te + 1);
        ci.attr_e = (u32)k;
        break;
      }
    }
  }
  while (te > ts && is_blank(src[te - 1])) te--;
  ci.title_s = (u32)ts;
  ci.title_e = (u32)te;
  return true;
}

// Index of the innermost matched component container, or -1.
int BlockParser::innermost_component() {
  auto it = std::lower_bound(comp_idx.begin(), comp_idx.end(), matched);
  if (it == comp_idx.begin()) return -1;
  return (int)*(it - 1);
}

bool BlockParser::try_component_close() {
  if (indent >= 4 && innermost_component() < 0) return false;
  size_t q = nn;
  while (q < le && src[q] == ':') q++;
  u32 colons = (u32)(q - nn);
  if (colons < 2) return false;
  while (q < le && is_blank(src[q])) q++;
  if (q < le) return false;
  size_t top = (size_t)(std::lower_bound(comp_idx.begin(), comp_idx.end(), matched) - comp_idx.begin());
  if (top == 0 || comp_minc[top - 1] > colons) return false;
  for (size_t j = top; j-- > 0;) {
    size_t k = comp_idx[j];
    if (conts[k].colons <= colons) {
      if (leaf != L_NONE) close_leaf();
      extend_lines(conts[k].ent, cur_line);
      while (conts.size() > k) close_top_container();
      unmatched_closed = true;
      pending_blank = false;
      return true;
    }
  }
  return false;
}

bool BlockParser::try_slot_line() {
  int k = innermost_component();
  if (k < 0 || indent >= 4 || leaf == L_PARA || src[nn] != '#') return false;
  size_t q = nn + 1;
  if (q >= le || !is_ascii_alpha(src[q])) return false;
  size_t ns = q;
  while (q < le && (is_ascii_alnum(src[q]) || src[q] == '-')) q++;
  size_t ne = q;
  while (q < le && is_blank(src[q])) q++;
  if (q < le) return false;
  if (leaf != L_NONE) close_leaf();
  while (conts.size() > (size_t)k + 1) close_top_container();
  unmatched_closed = true;
  conts[k].prop = PROP_DONE;
  note_child(false);
  Container c{};
  c.type = C_SLOT;
  c.rec = (u32)buf.size();
  put_header(BLOCK_SLOT, F_OPEN, 0, (u32)slots.size());
  slots.push_back(Range{(u32)ns, (u32)ne});
  push_container(c);
  matched = conts.size();
  pending_blank = false;
  return true;
}

// "[!LABEL]" and only blanks: the newly opened quote becomes an alert.
bool BlockParser::try_alert_line() {
  size_t p = nn;
  if (p + 4 > le || src[p] != '[' || src[p + 1] != '!') return false;
  size_t q = p + 2;
  while (q < le && (is_ascii_alnum(src[q]) || src[q] == '_' || src[q] == '-')) q++;
  if (q == p + 2 || q >= le || src[q] != ']') return false;
  size_t e = q + 1;
  while (e < le && is_blank(src[e])) e++;
  if (e < le) return false;
  Container& c = conts.back();
  buf[c.rec] = (buf[c.rec] & ~0xFFu) | BLOCK_ALERT;
  buf[c.rec + 1] = (u32)alerts.size();
  alerts.push_back(Range{(u32)(p + 2), (u32)q});
  return true;
}

// Column count of a delimiter row at p, 0 when there is none.
u32 BlockParser::scan_table_delimiter(size_t p, bool report) {
  size_t q = p;
  bool pipe = false;
  if (q < le && src[q] == '|') {
    pipe = true;
    q++;
    while (q < le && is_blank(src[q])) q++;
  }
  u32 cols = 0;
  while (q < le) {
    if (src[q] == ':') q++;
    size_t d = q;
    while (q < le && src[q] == '-') q++;
    if (q == d) return 0;
    if (q < le && src[q] == ':') q++;
    while (q < le && is_blank(src[q])) q++;
    if (++cols > MAX_TABLE_COLUMNS) {
      if (report) ctx.debug("Suppressing table (column_count >128)");
      return 0;
    }
    if (q >= le) break;
    if (src[q] != '|') return 0;
    pipe = true;
    q++;
    while (q < le && is_blank(src[q])) q++;
  }
  return pipe ? cols : 0;
}

void BlockParser::process_line() {
  off = ls;
  col = 0;
  partial = false;
  unmatched_closed = false;
  first_child_seen = false;

  // 1. Open containers.
  size_t i = 1;
  bool line_blank = true;
  for (size_t p = ls; p < le; p++)
    if (!is_blank(src[p])) {
      line_blank = false;
      break;
    }
  if (line_blank && conts.size() > 1) {
    // Lists and items with content continue; the walk would stop at the first blocker.
    i = blockers.empty() ? conts.size() : blockers.front();
    if (i > 2) {
      find_next_nonspace();
      advance_next_nonspace();
    }
  }
  for (; i < conts.size(); i++) {
    if (nonfree.empty() || i > nonfree.back()) {
      i = conts.size();
      break;
    }
    Container& c = conts[i];
    find_next_nonspace();
    bool ok = false;
    switch (c.type) {
      case C_QUOTE:
        if (indent <= 3 && nn < le && src[nn] == '>') {
          advance_next_nonspace();
          advance_offset(1, false);
          if (off < le && is_blank(src[off])) advance_offset(1, true);
          ok = true;
        }
        break;
      case C_LIST:
      case C_SLOT:
        ok = true;
        break;
      case C_COMP:
        if (!blank && indent >= c.content_indent) advance_offset(c.content_indent, true);
        ok = true;
        break;
      case C_ITEM:
        if (blank) {
          if (c.has_child) {
            advance_next_nonspace();
            ok = true;
          }
        } else if (indent >= c.content_indent) {
          advance_offset(c.content_indent, true);
          ok = true;
        }
        break;
      default:
        ok = true;
    }
    if (!ok) break;
  }
  matched = i;
  bool all_matched = matched == conts.size();

  // Front matter: decided on the first line.
  if (!fm_decided) {
    fm_decided = true;
    if ((ctx.flags & PF_FRONT_MATTER) && ls == 0 && dash_fence_line(0)) {
      start_leaf(L_FM, BLOCK_FRONT_MATTER, 1);
      return;
    }
  }

  // 2. Open verbatim leaf continuation.
  find_next_nonspace();
  if (all_matched && leaf == L_FM) {
    if (indent <= 3 && dash_fence_line(nn)) {
      lines[leaf_ent].last = cur_line;
      close_leaf();
      unmatched_closed = true;
      return;
    }
    add_verbatim_line();
    return;
  }
  if (all_matched && leaf != L_NONE && leaf != L_PARA) {
    if (leaf == L_FCODE) {
      if (indent <= 3 && nn < le && src[nn] == fence_char) {
        size_t p = nn;
        while (p < le && src[p] == fence_char) p++;
        if ((u32)(p - nn) >= fence_len) {
          size_t q = p;
          while (q < le && is_blank(src[q])) q++;
          if (q >= le) {
            lines[leaf_ent].last = cur_line;
            close_leaf();
            pending_blank = false;
            return;
          }
        }
      }
      u32 k = fence_indent;
      while (k > 0 && off < le && is_blank(src[off])) {
        advance_offset(1, true);
        k--;
      }
      add_verbatim_line();
      pending_blank = false;
      return;
    }
    if (leaf == L_ICODE) {
      if (indent >= 4) {
        advance_offset(4, true);
        add_verbatim_line();
        pending_blank = blank;
        return;
      }
      if (blank) {
        advance_next_nonspace();
        add_verbatim_line();
        pending_blank = true;
        return;
      }
    } else if (leaf == L_HTML) {
      if (!(blank && (html_kind == 6 || html_kind == 7))) {
        add_verbatim_line();
        if (html_end_on_line(html_kind, off)) close_leaf();
        pending_blank = false;
        return;
      }
    }
  }

  // Component closing fences and slot lines.
  if ((ctx.flags & PF_COMPONENTS) && !blank && innermost_component() >= 0) {
    if (src[nn] == ':' && try_component_close()) return;
    if (try_slot_line()) return;
  }

  // 3. New block starts.
  bool para_matched = all_matched && leaf == L_PARA;
  bool new_block = false;
  for (;;) {
    find_next_nonspace();
    if (leaf == L_TABLE && all_matched && !new_block && !blank) {
      CompInfo ci;
      u32 colons;
      char c0 = src[nn];
      bool taken = indent < 4 && (c0 == '>' || ((c0 == '*' || c0 == '-' || c0 == '_') && is_thematic_break()) ||
                                  is_list_mark() ||
                                  (c0 == ':' && (ctx.flags & PF_COMPONENTS) && scan_component_open(nn, ci, colons)));
      if (!taken) {
        add_line_record(nn, le, 0);
        return;
      }
    }
    if (!blank && conts.back().type == C_COMP && conts.back().prop == PROP_UNDECIDED &&
        matched == conts.size()) {
      conts.back().prop = PROP_DONE;
      if (indent < 4 && dash_fence_line(nn)) {
        close_unmatched();
        start_leaf(L_FM, BLOCK_FRONT_MATTER, 2);
        return;
      }
    }
    if ((ctx.flags & PF_COMPONENTS) && !blank && src[nn] == ':' && leaf != L_PARA &&
        (indent < ctx.code_indent || innermost_component() >= 0)) {
      CompInfo ci;
      u32 colons;
      if (scan_component_open(nn, ci, colons)) {
        close_unmatched();
        if (conts.back().type == C_LIST) close_top_container();
        note_child(false);
        Container cc{};
        cc.type = C_COMP;
        cc.colons = colons;
        cc.prop = PROP_UNDECIDED;
        cc.content_indent = indent;
        cc.rec = (u32)buf.size();
        put_header(BLOCK_COMPONENT, F_OPEN, 0, (u32)comps.size());
        comps.push_back(ci);
        push_container(cc);
        matched = conts.size();
        pending_blank = false;
        return;
      }
    }
    if (indent >= ctx.code_indent) {
      if (leaf != L_PARA && !blank) {
        close_unmatched();
        advance_offset(4, true);
        start_leaf(L_ICODE, BLOCK_CODE, 0);
        buf.push_back(0);
        buf.push_back(0);
        add_verbatim_line();
        pending_blank = false;
        return;
      }
      break;
    }
    if (blank) break;
    char c = src[nn];
    if (c == '>') {
      close_unmatched();
      advance_next_nonspace();
      advance_offset(1, false);
      if (off < le && is_blank(src[off])) advance_offset(1, true);
      if (conts.back().type == C_LIST) close_top_container();
      note_child(false);
      Container q{};
      q.type = C_QUOTE;
      q.rec = (u32)buf.size();
      put_header(BLOCK_QUOTE, F_OPEN, 0, 0);
      blockers.push_back((u32)conts.size());
      push_container(q);
      matched = conts.size();
      new_block = true;
      para_matched = false;
      if (ctx.flags & PF_ALERTS) {
        find_next_nonspace();
        if (!blank && try_alert_line()) {
          pending_blank = false;
          return;
        }
      }
      continue;
    }
    if (c == '#' && try_atx()) return;
    if ((c == '`' || c == '~') && try_fence()) return;
    if (c == '<' && !(ctx.flags & PF_NO_HTML_BLOCKS)) {
      int kind = html_start_kind(para_matched);
      if (kind) {
        close_unmatched();
        start_leaf(L_HTML, BLOCK_HTML, 0);
        html_kind = kind;
        add_verbatim_line();
        if (html_end_on_line(kind, nn)) close_leaf();
        return;
      }
    }
    if (para_matched && (c == '=' || c == '-')) {
      int level = setext_level();
      if (level && (ctx.flags & PF_MATH)) {
        // A display math left open on the line above is no heading text.
        u32 nl = buf[leaf_rec + 1];
        size_t w = leaf_rec + 2 + 3 * (size_t)(nl - 1);
        u32 count = 0;
        for (u32 k = buf[w]; k + 1 < buf[w + 1]; k++)
          if (src[k] == '$' && src[k + 1] == '$') {
            count++;
            k++;
          }
        if (count % 2) level = 0;
      }
      if (level) {
        u32 rec = leaf_rec;
        close_leaf();
        if (buf.size() > rec) {
          lines.back().last = cur_line;
          buf[rec] = (buf[rec] & 0xFFFFu) | ((u32)level << 16) | ((u32)F_SETEXT << 8);
          buf[rec] = (buf[rec] & ~0xFFu) | BLOCK_H;
          unmatched_closed = true;
          return;
        }
        // Every line was a definition: the underline is read afresh.
        para_matched = false;
        unmatched_closed = false;
        continue;
      }
    }
    if ((c == '*' || c == '-' || c == '_') && is_thematic_break()) {
      close_unmatched();
      start_leaf(L_NONE, BLOCK_HR, 0);
      return;
    }
    if ((c == '*' || c == '+' || c == '-' || is_ascii_digit(c)) && try_list_item(para_matched)) {
      new_block = true;
      para_matched = false;
      continue;
    }
    if (para_matched && (ctx.flags & PF_TABLES) && (c == '-' || c == '|' || c == ':') && buf[leaf_rec + 1] == 1) {
      u32 cols = scan_table_delimiter(nn, true);
      if (cols) {
        buf[leaf_rec] = (u32)BLOCK_TABLE | (cols << 16);
        leaf = L_TABLE;
        add_line_record(nn, le, 0);
        pending_blank = false;
        return;
      }
    }
    break;
  }

  // 4. The rest of the line.
  if (!new_block && !all_matched && !blank && leaf == L_PARA) {
    add_line_record(nn, le, 0);  // lazy continuation
    pending_blank = false;
    return;
  }
  if (blank) {
    close_unmatched();
    // A blank line directly inside a block quote separates nothing of the enclosing lists.
    if (!new_block) pending_blank = conts.back().type != C_QUOTE;
    return;
  }
  if (para_matched) {
    add_line_record(nn, le, 0);
    pending_blank = false;
    return;
  }
  close_unmatched();
  start_leaf(L_PARA, BLOCK_P, 0);
  add_line_record(nn, le, 0);
  pending_blank = false;
}

void BlockParser::run() {
  Container doc{};
  doc.type = C_DOC;
  conts.push_back(doc);
  buf.reserve(512);
  const char* s = src;
  size_t n = ctx.size;
  bool has_cr = memchr(s, '\r', n) != nullptr;
  size_t p = 0;
  while (p < n) {
    size_t e;
    size_t next;
    if (!has_cr) {
      const void* nl = memchr(s + p, '\n', n - p);
      e = nl ? (size_t)((const char*)nl - s) : n;
      next = nl ? e + 1 : n;
    } else {
      e = p;
      while (e < n && s[e] != '\n' && s[e] != '\r') e++;
      next = e;
      if (next < n) next += (s[next] == '\r' && next + 1 < n && s[next + 1] == '\n') ? 2 : 1;
    }
    ls = p;
    le = e;
    cur_line++;
    process_line();
    // A line with any mark or text belongs to the innermost open container.
    if (conts.size() > 1) {
      size_t q = p;
      while (q < e && is_blank(s[q])) q++;
      if (q < e) extend_lines(conts.back().ent, cur_line);
    }
    p = next;
  }
  matched = 1;
  unmatched_closed = false;
  close_unmatched();
  ctx.refs.build();
}

// ---- emission ----------------------------------------------------------------

void BlockParser::emit_inline(size_t w, u32 nlines) {
  if (nlines == 0) {
    inline_process(ctx, src, 0);
    return;
  }
  bool contiguous = true;
  for (u32 k = 0; k + 1 < nlines; k++) {
    u32 end = buf[w + 3 * k + 1];
    if (src[end] != '\n' || buf[w + 3 * (k + 1)] != end + 1) {
      contiguous = false;
      break;
    }
  }
  u32 first = buf[w];
  if (contiguous) {
    inline_process(ctx, src + first, buf[w + 3 * (nlines - 1) + 1] - first);
    return;
  }
  std::string& j = ctx.joined;
  j.clear();
  for (u32 k = 0; k < nlines; k++) {
    if (k) j.push_back('\n');
    j.append(src + buf[w + 3 * k], buf[w + 3 * k + 1] - buf[w + 3 * k]);
  }
  inline_process(ctx, j.data(), j.size());
}

static const char SPACES[] = "                ";

void BlockParser::emit_verbatim(size_t w, u32 nlines, TextKind kind) {
  for (u32 k = 0; k < nlines; k++) {
    u32 start = buf[w + 3 * k], end = buf[w + 3 * k + 1], extra = buf[w + 3 * k + 2];
    while (extra > 0) {
      u32 m = extra > 16 ? 16 : extra;
      ctx.emit_text(kind, SPACES, m);
      extra -= m;
    }
    u32 p = start;
    while (p < end) {
      const void* z = memchr(src + p, 0, end - p);
      u32 q = z ? (u32)((const char*)z - src) : end;
      if (q > p) ctx.emit_text(kind, src + p, q - p);
      if (q < end) {
        ctx.emit_text(TEXT_NUL, src + q, 1);
        p = q + 1;
      } else {
        p = end;
      }
    }
    ctx.emit_text(kind, "\n", 1);
  }
}

// Highlighted line numbers from a "{1,3-5}" list.
static void parse_line_ranges(const char* s, size_t n, std::vector<u32>& out) {
  size_t p = 0;
  auto read_num = [&](u32& v) -> bool {
    size_t q = p;
    u64 x = 0;
    while (q < n && is_ascii_digit(s[q]) && q - p < 8) x = x * 10 + (u64)(s[q++] - '0');
    if (q == p || x > 100000) return false;
    p = q;
    v = (u32)x;
    return true;
  };
  while (p < n) {
    while (p < n && (s[p] == ',' || s[p] == ' ')) p++;
    if (p >= n) break;
    u32 a, b;
    if (!read_num(a)) break;
    b = a;
    if (p < n && s[p] == '-') {
      p++;
      if (!read_num(b) || b < a || b - a > 10000) break;
    }
    for (u32 v = a; v <= b; v++) {
      if (out.size() >= 100000) return;
      out.push_back(v);
    }
  }
}

void BlockParser::emit_code(size_t i, u32 nlines, BlockLines bl) {
  BlockCodeDetail d{};
  char fc = (char)(buf[i] >> 16);
  d.fence_char = fc;
  size_t lines = i + 4;
  std::vector<u32> hl;
  std::string meta;
  if (fc) {
    u32 is = buf[i + 2], ie = buf[i + 3];
    d.info = make_text_attribute(ctx, src + is, ie - is);
    u32 lang_end = is;
    while (lang_end < ie && !is_blank(src[lang_end]) && src[lang_end] != '\v' && src[lang_end] != '\f') lang_end++;
    d.lang = make_text_attribute(ctx, src + is, lang_end - is);
    // The rest: optional [file name], {line list} and meta text.
    u32 r = lang_end;
    while (r < ie && is_blank(src[r])) r++;
    u32 fb = ie, fe = ie, lb = ie, lend = ie;
    for (u32 p = r; p < ie; p++) {
      if (src[p] == '[') {
        for (u32 q = p + 1; q < ie; q++) {
          if (src[q] == '\\' && q + 1 < ie) {
            q++;
          } else if (src[q] == ']') {
            fb = p;
            fe = q + 1;
            break;
          }
        }
        break;
      }
    }
    for (u32 p = r; p < ie; p++) {
      if (p >= fb && p < fe) continue;
      if (src[p] == '{') {
        const void* z = memchr(src + p + 1, '}', ie - p - 1);
        if (z) {
          lb = p;
          lend = (u32)((const char*)z - src) + 1;
          parse_line_ranges(src + p + 1, lend - 1 - (p + 1), hl);
        }
        break;
      }
    }
    if (fb < ie) d.file_name = make_text_attribute(ctx, src + fb + 1, fe - 1 - (fb + 1));
    for (u32 p = r; p < ie; p++) {
      if ((p >= fb && p < fe) || (p >= lb && p < lend)) continue;
      meta.push_back(src[p]);
    }
    size_t a = 0, b = meta.size();
    while (a < b && is_blank(meta[a])) a++;
    while (b > a && is_blank(meta[b - 1])) b--;
    meta = meta.substr(a, b - a);
  } else {
    d.info = make_text_attribute(ctx, "", 0);
    d.lang = d.info;
  }
  if (!d.file_name.piece_offsets) d.file_name = make_text_attribute(ctx, "", 0);
  if (!meta.empty()) {
    d.meta = meta.c_str();
    d.meta_size = (u32)meta.size();
  }
  if (!hl.empty()) {
    d.highlight_lines = hl.data();
    d.highlight_line_count = (u32)hl.size();
  }
  ctx.set_lines(bl.first, bl.last);
  ctx.enter_block(BLOCK_CODE, &d);
  emit_verbatim(lines, nlines, TEXT_CODE);
  ctx.set_lines(bl.first, bl.last);
  ctx.leave_block(BLOCK_CODE, &d);
}

// Cell ranges of a table row: cut at '|' that is neither escaped nor inside a
// code span; empty segments give no cell; cells are trimmed of blanks.
static void split_table_row(const char* s, size_t b, size_t e, std::vector<Range>& cells) {
  cells.clear();
  while (b < e && is_blank(s[b])) b++;
  while (e > b && is_blank(s[e - 1])) e--;
  size_t fail[33];
  for (auto& f : fail) f = SIZE_MAX;
  size_t seg = b;
  auto add = [&](size_t a, size_t z) {
    if (z == a) return;
    while (a < z && is_blank(s[a])) a++;
    while (z > a && is_blank(s[z - 1])) z--;
    cells.push_back(Range{(u32)a, (u32)z});
  };
  size_t p = b;
  while (p < e) {
    char c = s[p];
    if (c == '\\') {
      p += 2;
    } else if (c == '`') {
      size_t q = p;
      while (q < e && s[q] == '`') q++;
      size_t k = q - p;
      size_t next = q;
      if (k <= 32 && q < fail[k]) {
        size_t r = q;
        bool found = false;
        while (r < e) {
          const void* z = memchr(s + r, '`', e - r);
          if (!z) break;
          size_t a = (size_t)((const char*)z - s), t = a;
          while (t < e && s[t] == '`') t++;
          if (t - a == k) {
            next = t;
            found = true;
            break;
          }
          r = t;
        }
        if (!found) fail[k] = q;
      }
      p = next;
    } else if (c == '|') {
      add(seg, p);
      seg = ++p;
    } else {
      p++;
    }
  }
  add(seg, e);
}

void BlockParser::emit_table(size_t w, u32 nlines, u32 cols, BlockLines bl) {
  std::vector<Range> cells;
  std::vector<u32> align(cols, 0);
  split_table_row(src, buf[w + 3], buf[w + 4], cells);
  for (size_t k = 0; k < cells.size() && k < cols; k++) {
    bool l = src[cells[k].s] == ':', r = cells[k].e > cells[k].s && src[cells[k].e - 1] == ':';
    align[k] = l && r ? 2 : l ? 1 : r ? 3 : 0;
  }
  BlockTableDetail td{cols, 1, nlines > 2 ? nlines - 2 : 0};
  // Padding of short rows is bounded by the table's size in the source.
  u64 pad_budget = (u64)buf[w + 3 * (nlines - 1) + 1] - buf[w] + 1;
  ctx.set_lines(bl.first, bl.last);
  ctx.enter_block(BLOCK_TABLE, &td);
  // Rows are consecutive source lines; the delimiter row is line first + 1.
  auto row = [&](u32 k, bool head) {
    BlockKind ck = head ? BLOCK_TH : BLOCK_TD;
    u32 line = bl.first + k;
    split_table_row(src, buf[w + 3 * k], buf[w + 3 * k + 1], cells);
    ctx.set_lines(line, line);
    ctx.enter_block(BLOCK_TR, nullptr);
    u32 shown = (u32)(cells.size() < cols ? cells.size() : cols);
    u32 total = cols;
    if (!head && shown < cols) {
      u64 need = cols - shown;
      if (need > pad_budget) {
        total = shown;
      } else {
        pad_budget -= need;
      }
    }
    for (u32 c = 0; c < total; c++) {
      BlockTdDetail d{align[c]};
      ctx.set_lines(line, line);
      ctx.enter_block(ck, &d);
      if (c < shown) inline_process(ctx, src + cells[c].s, cells[c].e - cells[c].s);
      ctx.set_lines(line, line);
      ctx.leave_block(ck, &d);
    }
    ctx.set_lines(line, line);
    ctx.leave_block(BLOCK_TR, nullptr);
    ctx.arena.reset();
  };
  ctx.set_lines(bl.first, bl.first + 1);
  ctx.enter_block(BLOCK_THEAD, nullptr);
  row(0, true);
  ctx.set_lines(bl.first, bl.first + 1);
  ctx.leave_block(BLOCK_THEAD, nullptr);
  if (nlines > 2) {
    ctx.set_lines(bl.first + 2, bl.last);
    ctx.enter_block(BLOCK_TBODY, nullptr);
    for (u32 k = 2; k < nlines; k++) row(k, false);
    ctx.set_lines(bl.first + 2, bl.last);
    ctx.leave_block(BLOCK_TBODY, nullptr);
  }
  ctx.set_lines(bl.first, bl.last);
  ctx.leave_block(BLOCK_TABLE, &td);
}

void BlockParser::emit() {
  ctx.set_lines(0, 0);
  ctx.enter_block(BLOCK_DOCUMENT, nullptr);
  // Per open container: its opener record position; the top decides tightness.
  std::vector<u32>& st = emit_stack;
  // Entries of the records in order, and of the open containers.
  size_t ecur = 0;
  std::vector<u32> est;
  size_t i = 0;
  size_t n = buf.size();
  while (i < n) {
    u32 w0 = buf[i];
    u8 kind = (u8)(w0 & 0xFF);
    u8 flags = (u8)((w0 >> 8) & 0xFF);
    u32 data = w0 >> 16;
    if (flags & (F_OPEN | F_CLOSE)) {
      u32 orec = (flags & F_OPEN) ? (u32)i : buf[i + 1];
      u32 ow0 = buf[orec];
      bool loose = (ow0 >> 8) & F_LOOSE;
      u32 odata = ow0 >> 16;
      void* detail = nullptr;
      BlockUlDetail ul{};
      BlockOlDetail ol{};
      BlockLiDetail li{};
      BlockComponentDetail comp{};
      BlockSlotDetail slot{};
      BlockAlertDetail alert{};
      if (kind == BLOCK_UL) {
        ul.is_tight = !loose;
        ul.mark = (char)odata;
        detail = &ul;
      } else if (kind == BLOCK_OL) {
        ol.start = buf[orec + 1];
        ol.is_tight = !loose;
        ol.mark_delimiter = (char)odata;
        detail = &ol;
      } else if (kind == BLOCK_LI) {
        li.is_task = ((ow0 >> 8) & F_TASK) != 0;
        li.task_mark = li.is_task ? (char)odata : 0;
        li.task_mark_offset = buf[orec + 1];
        detail = &li;
      } else if (kind == BLOCK_COMPONENT) {
        const CompInfo& ci = comps[buf[orec + 1]];
        comp.name = make_text_attribute(ctx, src + ci.name_s, ci.name_e - ci.name_s);
        if (ci.attr_e > ci.attr_s) {
          comp.attr_text = src + ci.attr_s;
          comp.attr_size = ci.attr_e - ci.attr_s;
        }
        if (ci.title_e > ci.title_s) {
          comp.title = src + ci.title_s;
          comp.title_size = ci.title_e - ci.title_s;
        }
        detail = &comp;
      } else if (kind == BLOCK_SLOT) {
        const Range& r = slots[buf[orec + 1]];
        slot.name = make_text_attribute(ctx, src + r.s, r.e - r.s);
        detail = &slot;
      } else if (kind == BLOCK_ALERT) {
        const Range& r = alerts[buf[orec + 1]];
        alert.kind = make_text_attribute(ctx, src + r.s, r.e - r.s);
        detail = &alert;
      }
      if (flags & F_OPEN) {
        const BlockLines& bl = lines[ecur];
        est.push_back((u32)ecur++);
        ctx.set_lines(bl.first, bl.last);
        ctx.enter_block((BlockKind)kind, detail);
        st.push_back((u32)i);
      } else {
        const BlockLines& bl = lines[est.back()];
        est.pop_back();
        ctx.set_lines(bl.first, bl.last);
        ctx.leave_block((BlockKind)kind, detail);
        st.pop_back();
      }
      i += 2;
      continue;
    }
    u32 nlines = buf[i + 1];
    const BlockLines bl = lines[ecur++];
    ctx.set_lines(bl.first, bl.last);
    switch (kind) {
      case BLOCK_P: {
        bool tight = false;
        if (!st.empty()) {
          u32 top = st.back();
          if ((buf[top] & 0xFF) == BLOCK_LI && st.size() >= 2) {
            u32 list = st[st.size() - 2];
            tight = !((buf[list] >> 8) & F_LOOSE);
          }
        }
        if (!tight) ctx.enter_block(BLOCK_P, nullptr);
        emit_inline(i + 2, nlines);
        ctx.set_lines(bl.first, bl.last);
        if (!tight) ctx.leave_block(BLOCK_P, nullptr);
        i += 2 + 3 * nlines;
        break;
      }
      case BLOCK_H: {
        BlockHDetail h{data};
        ctx.enter_block(BLOCK_H, &h);
        emit_inline(i + 2, nlines);
        ctx.set_lines(bl.first, bl.last);
        ctx.leave_block(BLOCK_H, &h);
        i += 2 + 3 * nlines;
        break;
      }
      case BLOCK_HR:
        ctx.enter_block(BLOCK_HR, nullptr);
        ctx.leave_block(BLOCK_HR, nullptr);
        i += 2;
        break;
      case BLOCK_CODE:
        emit_code(i, nlines, bl);
        i += 4 + 3 * nlines;
        break;
      case BLOCK_HTML:
        ctx.enter_block(BLOCK_HTML, nullptr);
        emit_verbatim(i + 2, nlines, TEXT_HTML);
        ctx.leave_block(BLOCK_HTML, nullptr);
        i += 2 + 3 * nlines;
        break;
      case BLOCK_FRONT_MATTER:
        ctx.enter_block(BLOCK_FRONT_MATTER, nullptr);
        emit_verbatim(i + 2, nlines, TEXT_NORMAL);
        ctx.leave_block(BLOCK_FRONT_MATTER, nullptr);
        i += 2 + 3 * nlines;
        break;
      case BLOCK_TABLE:
        emit_table(i + 2, nlines, data, bl);
        i += 2 + 3 * nlines;
        break;
      default:
        i += 2 + 3 * nlines;
    }
    ctx.arena.reset();
  }
  ctx.set_lines(0, 0);
  ctx.leave_block(BLOCK_DOCUMENT, nullptr);
}

}  // namespace

int block_parse_document(Ctx& ctx) {
  BlockParser bp(ctx);
  bp.run();
  bp.emit();
  return 0;
}

}  // namespace engine
