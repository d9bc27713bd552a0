// Inline parsing of one leaf block: a left-to-right scan that collects tokens
// (code spans, raw HTML, autolinks, entities, escapes, breaks, delimiter runs,
// brackets), resolves links at each closing bracket and emphasis with a
// delimiter list, then walks the tokens once emitting span and text events.
// Also builds the TextAttribute records handed to callbacks.
#include <algorithm>

#include "engine_internal.h"

namespace engine {

// ---- arena ---------------------------------------------------------------------

void* Arena::alloc(size_t n) {
  n = (n + 7) & ~(size_t)7;
  if (chunks.empty() || used + n > chunks.back().size()) {
    size_t sz = n > 4096 ? n : 4096;
    // Reuse a later chunk when one is big enough.
    chunks.emplace_back(sz);
    used = 0;
  }
  void* p = chunks.back().data() + used;
  used += n;
  return p;
}

void Arena::reset() {
  if (chunks.size() > 1) {
    // Keep the largest chunk only.
    size_t best = 0;
    for (size_t i = 1; i < chunks.size(); i++)
      if (chunks[i].size() > chunks[best].size()) best = i;
    std::vector<char> keep = std::move(chunks[best]);
    chunks.clear();
    chunks.push_back(std::move(keep));
  }
  used = 0;
}

static TextAttribute one_piece(Ctx& ctx, const char* s, size_t n) {
  TextAttribute a;
  a.text = s;
  a.size = (u32)n;
  auto* kinds = (TextKind*)ctx.arena.alloc(sizeof(TextKind));
  auto* offs = (u32*)ctx.arena.alloc(2 * sizeof(u32));
  kinds[0] = TEXT_NORMAL;
  offs[0] = 0;
  offs[1] = (u32)n;
  a.piece_kinds = kinds;
  a.piece_offsets = offs;
  return a;
}

TextAttribute make_text_attribute(Ctx& ctx, const char* s, size_t n, bool raw) {
  if (raw) return one_piece(ctx, s, n);
  bool special = false;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    if (c == '\\' || c == '&' || c == 0) {
      special = true;
      break;
    }
  }
  if (!special) return one_piece(ctx, s, n);
  char* out = (char*)ctx.arena.alloc(n + 1);
  // At most one piece per input byte plus one.
  auto* kinds = (TextKind*)ctx.arena.alloc(sizeof(TextKind) * (n + 1));
  auto* offs = (u32*)ctx.arena.alloc(sizeof(u32) * (n + 2));
  size_t o = 0, np = 0;
  bool in_normal = false;
  auto begin_piece = [&](TextKind k) {
    kinds[np] = k;
    offs[np] = (u32)o;
    np++;
  };
  size_t i = 0;
  while (i < n) {
    char c = s[i];
    size_t e;
    if (c == '\\' && i + 1 < n && (is_ascii_punct(s[i + 1]) || s[i + 1] == '\n')) {
      if (!in_normal) {
        begin_piece(TEXT_NORMAL);
        in_normal = true;
      }
      out[o++] = s[i + 1];
      i += 2;
    } else if (c == '&' && scan_entity(s, i, n, &e)) {
      begin_piece(TEXT_ENTITY);
      memcpy(out + o, s + i, e - i);
      o += e - i;
      i = e;
      in_normal = false;
    } else if (c == 0) {
      begin_piece(TEXT_NUL);
      out[o++] = 0;
      i++;
      in_normal = false;
    } else {
      if (!in_normal) {
        begin_piece(TEXT_NORMAL);
        in_normal = true;
      }
      out[o++] = c;
      i++;
    }
  }
  if (np == 0) begin_piece(TEXT_NORMAL);
  offs[np] = (u32)o;
  TextAttribute a;
  a.text = out;
  a.size = (u32)o;
  a.piece_kinds = kinds;
  a.piece_offsets = offs;
  return a;
}

TextAttribute make_text_attribute_prefixed(Ctx& ctx, const char* prefix, const char* s, size_t n) {
  size_t pl = strlen(prefix);
  char* out = (char*)ctx.arena.alloc(pl + n + 1);
  memcpy(out, prefix, pl);
  memcpy(out + pl, s, n);
  return one_piece(ctx, out, pl + n);
}

namespace {

enum TokType : u8 {
  T_DELIM,
  T_CODE,
  T_HTML,
  T_AUTOLINK,
  T_ENTITY,
  T_ESCAPE,
  T_BREAK,
  T_NUL,
  T_OPEN,
  T_CLOSE,
  T_MATH,     // a: content start, b: content end; ch: 1 inline, 2 display
  T_BAREURL,  // ch: 0 scheme URL, 'w' www host, '@' e-mail address; b: trigger position;
              // TF_OPEN / TF_CLOSE: the delimiter run before / after must pair
  T_COMP,     // inline component without content; a: link index
  T_SPACE,    // collapsed white space
  T_VOID,     // shown as normal text
};
enum LinkKind : u8 { K_LINK, K_IMAGE, K_ATTR_SPAN, K_COMPONENT, K_WIKI };
enum : u8 {
  TF_OPEN = 0x01,      // potential opener
  TF_CLOSE = 0x02,     // potential closer
  TF_RESOLVED = 0x10,  // bracket resolved as a link
  TF_IMAGE = 0x20,
  TF_EMAIL = 0x40,
  TF_HARD = 0x80,
};

struct Tok {
  u32 start, end;
  u8 type;
  u8 ch;
  u8 flags;
  u32 a, b;            // code span: content range; brackets: link index; delimiter: run info index
  int32_t prev, next;  // delimiter list
};

// Delimiter run state, kept apart to keep tokens small.
struct Run {
  u32 orig;          // run length
  u32 count;         // characters left
  u32 lcons, rcons;  // consumed as closer (left end) and as opener (right end)
  int32_t open_head, close_head, close_tail;  // matches
};

struct Match {
  u8 kind;  // SpanKind
  u8 reps;  // nested spans of that kind
  int32_t attr;  // attribute block index, -1 none
  int32_t next_open;
  int32_t next_close;
};

struct Link {
  const char* dest;  // component name or wiki target for those kinds
  u32 dest_size;
  const char* title;
  u32 title_size;
  bool has_title;
  bool image;
  u8 kind;
  int32_t attr;  // attribute block index, -1 none
  void* detail;
};

struct Bracket {
  int32_t tok;
  int32_t prev_delim;
  bool image;
  bool bracket_after;
  bool component;
  u32 name_s, name_e;
};

struct AttrBlock {
  u32 s, e;  // text between the braces
};

}  // namespace

struct InlineScratch {
  std::vector<Tok> toks;
  std::vector<Run> runs;
  std::vector<Match> matches;
  std::vector<Link> links;
  std::vector<Bracket> brackets;
  std::vector<AttrBlock> attrs;
  std::vector<std::pair<u32, u32>> braces;
};

void inline_scratch_free(InlineScratch* s) { delete s; }

namespace {

class InlineParser {
 public:
  InlineParser(Ctx& c, InlineScratch& w, const char* s, size_t n)
      : ctx(c),
        s(s),
        n(n),
        toks(w.toks),
        runs(w.runs),
        matches(w.matches),
        links(w.links),
        brackets(w.brackets),
        attrs(w.attrs),
        braces(w.braces) {
    attrs.clear();
    braces.clear();
    toks.clear();
    runs.clear();
    matches.clear();
    links.clear();
    brackets.clear();
  }
  void run();

 private:
  Ctx& ctx;
  const char* s;
  size_t n;
  std::vector<Tok>& toks;
  std::vector<Run>& runs;
  std::vector<Match>& matches;
  std::vector<Link>& links;
  std::vector<Bracket>& brackets;
  std::vector<AttrBlock>& attrs;
  std::vector<std::pair<u32, u32>>& braces;
  bool braces_built = false;
  size_t math_fail[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
  size_t url_fail_until = 0;
  size_t inactive_below = 0;
  int32_t dhead = -1, dtail = -1;
  size_t last_end = 0;
  // Positions from which a search is known to fail.
  size_t bt_fail[33];
  size_t fail_comment = SIZE_MAX, fail_pi = SIZE_MAX, fail_cdata = SIZE_MAX, fail_decl = SIZE_MAX;
  size_t fail_quote[2] = {SIZE_MAX, SIZE_MAX};
  // Bare autolinks: the last one's token, whether one waits for its delimiters
  // to pair, and what a second pass leaves out: link texts that held one (no
  // link inside a link) and those whose delimiters did not pair (by trigger).
  int32_t last_bareurl = -1;
  bool bareurl_pending = false;
  bool second_pass = false;
  std::vector<std::pair<u32, u32>> no_autolink;
  std::vector<u32> rejected;

  Tok& add(TokType t, size_t start, size_t end) {
    Tok k{};
    k.start = (u32)start;
    k.end = (u32)end;
    k.type = t;
    k.prev = k.next = -1;
    toks.push_back(k);
    last_end = end;
    return toks.back();
  }
  void tokenize();
  size_t handle_backtick(size_t pos);
  size_t handle_lt(size_t pos);
  size_t handle_delim(size_t pos);
  size_t handle_close_bracket(size_t pos);
  size_t scan_inline_html(size_t pos);
  size_t scan_autolink(size_t pos, bool* email);
  bool find_literal(size_t from, const char* lit, size_t* memo, size_t* at);
  void remove_delim(int32_t i);
  void process_emphasis(int32_t bottom);
  void emit();
  void emit_code_content(u32 a, u32 b);
  const ReferenceDefinition* lookup(const char* label, size_t size);
  bool is_word_at(size_t pos, bool before);
  size_t handle_dollar(size_t pos);
  size_t handle_colon(size_t pos);
  size_t handle_bare_autolink(size_t pos);
  size_t scan_url_component(size_t p, const char* extras, bool trailing_slash);
  size_t scan_host(size_t p);
  size_t scan_url_body(size_t p);
  int autolink_boundary_before(size_t start);
  int autolink_boundary_after(size_t end);
  bool autolink_left_out(size_t pos);
  void check_autolink_delimiters();
  void note_link_text(int32_t open_tok, size_t text_start, size_t close);
  void reset_for_second_pass();
  void drop_tokens_from(size_t start);
  size_t brace_match(size_t open);
  bool wiki_link(size_t pos);
  int32_t take_attr_block(size_t i, size_t at);
  void resolve_attr_blocks();
  void void_token(size_t i);
  void* span_attr_detail(int32_t attr);
};

void InlineParser::remove_delim(int32_t i) {
  Tok& t = toks[i];
  if (t.prev != -1) {
    toks[t.prev].next = t.next;
  } else {
    dhead = t.next;
  }
  if (t.next != -1) {
    toks[t.next].prev = t.prev;
  } else {
    dtail = t.prev;
  }
  t.prev = t.next = -1;
}

void InlineParser::process_emphasis(int32_t bottom) {
  int32_t ob[2][3][2];
  for (auto& a : ob)
    for (auto& b : a) b[0] = b[1] = bottom;
  int32_t obx[3] = {bottom, bottom, bottom};  // '~', '~~', '=='
  int32_t cur = bottom == -1 ? dhead : toks[bottom].next;
  while (cur != -1) {
    Tok& c = toks[cur];
    if (!(c.flags & TF_CLOSE)) {
      cur = c.next;
      continue;
    }
    Run& cr = runs[c.a];
    if (c.ch == '~' || c.ch == '=') {
      // A closer pairs with the nearest opener of the same length.
      int bi = c.ch == '=' ? 2 : (int)cr.orig - 1;
      int32_t o = c.prev;
      while (o != -1 && o != bottom && o != obx[bi]) {
        Tok& ot = toks[o];
        if (ot.ch == c.ch && (ot.flags & TF_OPEN) && runs[ot.a].orig == cr.orig) break;
        o = ot.prev;
      }
      if (o != -1 && o != bottom && o != obx[bi]) {
        Tok& ot = toks[o];
        Run& orr = runs[ot.a];
        orr.count = cr.count = 0;
        orr.rcons = orr.orig;
        cr.lcons = cr.orig;
        Match m{};
        m.kind = c.ch == '~' ? SPAN_DEL : SPAN_MARK;
        m.reps = 1;
        m.attr = -1;
        m.next_open = orr.open_head;
        m.next_close = -1;
        int32_t mi = (int32_t)matches.size();
        matches.push_back(m);
        orr.open_head = mi;
        cr.close_head = cr.close_tail = mi;
        int32_t k = ot.next;
        while (k != cur) {
          int32_t nx = toks[k].next;
          toks[k].prev = toks[k].next = -1;
          k = nx;
        }
        ot.next = cur;
        c.prev = o;
        remove_delim(o);
        int32_t nx = c.next;
        remove_delim(cur);
        cur = nx;
      } else {
        obx[bi] = c.prev;
        int32_t nx = c.next;
        if (!(c.flags & TF_OPEN)) remove_delim(cur);
        cur = nx;
      }
      continue;
    }
    int ci = c.ch == '*' ? 0 : 1;
    int m3 = (int)(cr.orig % 3);
    int co = (c.flags & TF_OPEN) ? 1 : 0;
    int32_t o = c.prev;
    bool found = false;
    while (o != -1 && o != bottom && o != ob[ci][m3][co]) {
      Tok& ot = toks[o];
      if (ot.ch == c.ch && (ot.flags & TF_OPEN) && ot.type == T_DELIM) {
        u32 oo = runs[ot.a].orig;
        bool odd = ((c.flags & TF_OPEN) || (ot.flags & TF_CLOSE)) && cr.orig % 3 != 0 && (oo + cr.orig) % 3 == 0;
        if (!odd) {
          found = true;
          break;
        }
      }
      o = ot.prev;
    }
    if (found) {
      Tok& ot = toks[o];
      Run& orr = runs[ot.a];
      u32 use = (cr.count >= 2 && orr.count >= 2) ? 2 : 1;
      orr.count -= use;
      cr.count -= use;
      orr.rcons += use;
      cr.lcons += use;
      Match m{};
      if (c.ch == '_' && (ctx.flags & PF_UNDERLINE)) {
        m.kind = SPAN_U;
        m.reps = (u8)use;
      } else {
        m.kind = use == 2 ? SPAN_STRONG : SPAN_EM;
        m.reps = 1;
      }
      m.attr = -1;
      m.next_open = orr.open_head;
      m.next_close = -1;
      int32_t mi = (int32_t)matches.size();
      matches.push_back(m);
      orr.open_head = mi;
      if (cr.close_tail == -1) {
        cr.close_head = mi;
      } else {
        matches[cr.close_tail].next_close = mi;
      }
      cr.close_tail = mi;
      // Delimiters between the pair become text.
      int32_t k = ot.next;
      while (k != cur) {
        int32_t nx = toks[k].next;
        toks[k].prev = toks[k].next = -1;
        k = nx;
      }
      ot.next = cur;
      c.prev = o;
      if (orr.count == 0) remove_delim(o);
      if (cr.count == 0) {
        int32_t nx = c.next;
        remove_delim(cur);
        cur = nx;
      }
    } else {
      ob[ci][m3][co] = c.prev;
      int32_t nx = c.next;
      if (!(c.flags & TF_OPEN)) remove_delim(cur);
      cur = nx;
    }
  }
  // Drop every delimiter above the bottom.
  if (bottom == -1) {
    for (int32_t k = dhead; k != -1;) {
      int32_t nx = toks[k].next;
      toks[k].prev = toks[k].next = -1;
      k = nx;
    }
    dhead = dtail = -1;
  } else {
    for (int32_t k = toks[bottom].next; k != -1;) {
      int32_t nx = toks[k].next;
      toks[k].prev = toks[k].next = -1;
      k = nx;
    }
    toks[bottom].next = -1;
    dtail = bottom;
  }
}

size_t InlineParser::handle_backtick(size_t pos) {
  size_t p = pos;
  while (p < n && s[p] == '`') p++;
  size_t k = p - pos;
  if (k > 32) return p;
  if (p >= bt_fail[k]) return p;
  size_t q = p;
  for (;;) {
    const void* z = memchr(s + q, '`', n - q);
    if (!z) {
      bt_fail[k] = p;
      return p;
    }
    size_t a = (const char*)z - s;
    size_t b = a;
    while (b < n && s[b] == '`') b++;
    if (b - a == k) {
      Tok& t = add(T_CODE, pos, b);
      size_t cs = p, ce = a;
      // Strip one space (or line end) on both sides unless all blank.
      bool all_space = true;
      for (size_t i = cs; i < ce; i++)
        if (s[i] != ' ' && s[i] != '\n') {
          all_space = false;
          break;
        }
      if (!all_space && ce - cs >= 2 && (s[cs] == ' ' || s[cs] == '\n') && (s[ce - 1] == ' ' || s[ce - 1] == '\n')) {
        cs++;
        ce--;
      }
      t.a = (u32)cs;
      t.b = (u32)ce;
      return b;
    }
    q = b;
  }
}

bool InlineParser::find_literal(size_t from, const char* lit, size_t* memo, size_t* at) {
  if (from >= *memo) return false;
  size_t m = strlen(lit);
  size_t q = from;
  while (q + m <= n) {
    const void* z = memchr(s + q, lit[0], n - q);
    if (!z) break;
    size_t a = (const char*)z - s;
    if (a + m > n) break;
    if (memcmp(s + a, lit, m) == 0) {
      *at = a;
      return true;
    }
    q = a + 1;
  }
  *memo = from;
  return false;
}

static bool is_tag_ws(char c) { return c == ' ' || c == '\t' || c == '\n'; }

size_t InlineParser::scan_inline_html(size_t pos) {
  size_t p = pos + 1;
  if (p >= n) return 0;
  char c = s[p];
  if (c == '!') {
    if (p + 2 < n && s[p + 1] == '-' && s[p + 2] == '-') {
      size_t q = p + 3;
      if (q < n && s[q] == '>') return q + 1;                                   // <!-->
      if (q + 1 < n && s[q] == '-' && s[q + 1] == '>') return q + 2;            // <!--->
      size_t at;
      if (find_literal(q, "-->", &fail_comment, &at)) return at + 3;
      return 0;
    }
    if (p + 7 < n && memcmp(s + p, "![CDATA[", 8) == 0) {
      size_t at;
      if (find_literal(p + 8, "]]>", &fail_cdata, &at)) return at + 3;
      return 0;
    }
    if (p + 1 < n && is_ascii_alpha(s[p + 1])) {
      size_t at;
      if (find_literal(p + 2, ">", &fail_decl, &at)) return at + 1;
      return 0;
    }
    return 0;
  }
  if (c == '?') {
    size_t at;
    if (find_literal(p + 1, "?>", &fail_pi, &at)) return at + 2;
    return 0;
  }
  bool closing = false;
  if (c == '/') {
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
    char a = s[q];
    if (!(is_ascii_alpha(a) || a == '_' || a == ':')) return 0;
    q++;
    while (q < n && (is_ascii_alnum(s[q]) || s[q] == '_' || s[q] == '.' || s[q] == ':' || s[q] == '-')) q++;
    size_t r = q;
    while (r < n && is_tag_ws(s[r])) r++;
    if (r < n && s[r] == '=') {
      r++;
      while (r < n && is_tag_ws(s[r])) r++;
      if (r >= n) return 0;
      if (s[r] == '"' || s[r] == '\'') {
        size_t* memo = &fail_quote[s[r] == '"' ? 0 : 1];
        if (r + 1 >= *memo) return 0;
        const void* e = memchr(s + r + 1, s[r], n - r - 1);
        if (!e) {
          *memo = r + 1;
          return 0;
        }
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

size_t InlineParser::scan_autolink(size_t pos, bool* email) {
  size_t p = pos + 1;
  // URI: scheme of 2 to 32 characters, ':', then no blanks, controls, '<' or '>'.
  if (p < n && is_ascii_alpha(s[p])) {
    size_t q = p + 1;
    while (q < n && (is_ascii_alnum(s[q]) || s[q] == '+' || s[q] == '.' || s[q] == '-') && q - p < 33) q++;
    size_t len = q - p;
    if (q < n && s[q] == ':' && len >= 2 && len <= 32) {
      q++;
      while (q < n && s[q] != '<' && s[q] != '>' && (u8)s[q] > 0x20) q++;
      if (q < n && s[q] == '>') {
        *email = false;
        return q + 1;
      }
    }
  }
  // E-mail address.
  static const char* local_extra = ".!#$%&'*+/=?^_`{|}~-";
  size_t q = p;
  while (q < n && (is_ascii_alnum(s[q]) || (s[q] && strchr(local_extra, s[q])))) q++;
  if (q == p || q >= n || s[q] != '@') return 0;
  q++;
  for (;;) {
    size_t l = q;
    if (q >= n || !is_ascii_alnum(s[q])) return 0;
    while (q < n && (is_ascii_alnum(s[q]) || s[q] == '-') && q - l < 64) q++;
    if (q - l > 63 || s[q - 1] == '-') return 0;
    if (q < n && s[q] == '.') {
      q++;
      continue;
    }
    break;
  }
  if (q < n && s[q] == '>') {
    *email = true;
    return q + 1;
  }
  return 0;
}

size_t InlineParser::handle_lt(size_t pos) {
  bool email = false;
  size_t e = scan_autolink(pos, &email);
  if (e) {
    Tok& t = add(T_AUTOLINK, pos, e);
    if (email) t.flags |= TF_EMAIL;
    return e;
  }
  if (!(ctx.flags & PF_NO_HTML_SPANS)) {
    e = scan_inline_html(pos);
    if (e) {
      add(T_HTML, pos, e);
      return e;
    }
  }
  return pos + 1;
}

size_t InlineParser::handle_delim(size_t pos) {
  char c = s[pos];
  size_t p = pos;
  while (p < n && s[p] == c) p++;
  u32 before = pos > 0 ? utf8_decode_before(s, 0, pos) : '\n';
  u32 after = p < n ? utf8_decode(s + p, n - p, nullptr) : '\n';
  bool ws_before = is_unicode_whitespace(before), ws_after = is_unicode_whitespace(after);
  bool p_before = !ws_before && is_unicode_punct(before), p_after = !ws_after && is_unicode_punct(after);
  bool left = !ws_after && (!p_after || ws_before || p_before);
  bool right = !ws_before && (!p_before || ws_after || p_after);
  bool can_open, can_close;
  if (c == '~' || c == '=') {
    size_t len = p - pos;
    bool valid = c == '~' ? len <= 2 : len == 2;
    can_open = valid && !is_word_at(pos, true);
    can_close = valid && !is_word_at(p, false);
  } else if (c == '*') {
    can_open = left;
    can_close = right;
  } else {
    can_open = left && (!right || p_before);
    can_close = right && (!left || p_after);
  }
  Tok& t = add(T_DELIM, pos, p);
  t.ch = (u8)c;
  t.a = (u32)runs.size();
  Run r{};
  r.orig = r.count = (u32)(p - pos);
  r.open_head = r.close_head = r.close_tail = -1;
  runs.push_back(r);
  if (can_open) t.flags |= TF_OPEN;
  if (can_close) t.flags |= TF_CLOSE;
  if (can_open || can_close) {
    int32_t idx = (int32_t)toks.size() - 1;
    t.prev = dtail;
    if (dtail != -1) {
      toks[dtail].next = idx;
    } else {
      dhead = idx;
    }
    dtail = idx;
  }
  return p;
}

const ReferenceDefinition* InlineParser::lookup(const char* label, size_t size) {
  if (ctx.refs.empty() || ctx.budget == 0) return nullptr;
  const ReferenceDefinition* d = ctx.refs.find(label, size);
  if (!d) return nullptr;
  u64 cost = (u64)d->label_size + d->title_size + d->dest_size;
  if (cost < ctx.budget) {
    ctx.budget -= cost;
    return d;
  }
  ctx.budget = 0;
  if (!second_pass) ctx.debug("Too many link reference definition instantiations.");
  return nullptr;
}

static size_t skip_ws(const char* s, size_t p, size_t n) {
  while (p < n && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n')) p++;
  return p;
}

size_t InlineParser::handle_close_bracket(size_t pos) {
  if (brackets.empty()) return pos + 1;
  if (wiki_link(pos)) return pos + 2;
  Bracket br = brackets.back();
  if (br.component) {
    size_t end = pos + 1;
    int32_t attr = -1;
    if (end < n && s[end] == '{') {
      size_t e = brace_match(end);
      if (e) {
        attrs.push_back(AttrBlock{(u32)(end + 1), (u32)e});
        attr = (int32_t)attrs.size() - 1;
        end = e + 1;
      }
    }
    Link l{};
    l.kind = K_COMPONENT;
    l.dest = s + br.name_s;
    l.dest_size = br.name_e - br.name_s;
    l.attr = attr;
    u32 li = (u32)links.size();
    links.push_back(l);
    toks[br.tok].flags |= TF_RESOLVED;
    toks[br.tok].a = li;
    Tok& close = add(T_CLOSE, pos, end);
    close.a = li;
    close.flags |= TF_RESOLVED;
    brackets.pop_back();
    if (brackets.size() < inactive_below) inactive_below = brackets.size();
    process_emphasis(br.prev_delim);
    return end;
  }
  if (!br.image && brackets.size() - 1 < inactive_below) {
    brackets.pop_back();
    if (brackets.size() < inactive_below) inactive_below = brackets.size();
    return pos + 1;
  }
  Tok& open = toks[br.tok];
  size_t text_start = open.end;
  size_t p = pos + 1;
  bool ok = false;
  Link link{};
  size_t end = pos + 1;
  // Inline link.
  if (p < n && s[p] == '(') {
    size_t q = skip_ws(s, p + 1, n);
    if (q < n && s[q] == ')') {
      link.dest = s + q;
      link.dest_size = 0;
      ok = true;
      end = q + 1;
    } else {
      size_t ds, de, qe;
      if (scan_link_destination(s, q, n, &ds, &de, &qe, false)) {
        size_t r = skip_ws(s, qe, n);
        if (r < n && s[r] == ')') {
          ok = true;
          end = r + 1;
        } else if (r > qe) {
          size_t ts, te, tend;
          if (scan_link_title(s, r, n, &ts, &te, &tend)) {
            size_t u = skip_ws(s, tend, n);
            if (u < n && s[u] == ')') {
              ok = true;
              end = u + 1;
              link.title = s + ts;
              link.title_size = (u32)(te - ts);
              link.has_title = true;
            }
          }
        }
        if (ok) {
          link.dest = s + ds;
          link.dest_size = (u32)(de - ds);
        }
      }
    }
  }
  // Reference link: full, collapsed or shortcut.
  if (!ok && !ctx.refs.empty()) {
    const char* label = nullptr;
    size_t label_size = 0;
    size_t after = pos + 1;
    size_t le;
    bool have_label = false;
    if (p < n && s[p] == '[' && scan_link_label(s, p, n, &le)) {
      label = s + p + 1;
      label_size = le - 1 - (p + 1);
      after = le;
      have_label = true;
    } else if (!br.bracket_after) {
      bool collapsed = p + 1 < n && s[p] == '[' && s[p + 1] == ']';
      size_t dummy;
      // The link text must itself be a valid label.
      std::string tmp;
      (void)dummy;
      size_t len = pos - text_start;
      if (len > 0 && len <= MAX_LABEL_CHARS * 4) {
        label = s + text_start;
        label_size = len;
        have_label = true;
        u32 chars = 0;
        bool nonblank = false;
        for (size_t i = text_start; i < pos; i++) {
          if (((u8)s[i] & 0xC0) != 0x80) chars++;
          if (!is_blank(s[i]) && s[i] != '\n') nonblank = true;
        }
        if (chars > MAX_LABEL_CHARS || !nonblank) have_label = false;
      }
      after = collapsed ? p + 2 : pos + 1;
    }
    if (have_label) {
      if (const ReferenceDefinition* d = lookup(label, label_size)) {
        const char* st = ctx.refs.store.data();
        link.dest = st + d->dest_off;
        link.dest_size = d->dest_size;
        if (d->has_title) {
          link.title = st + d->title_off;
          link.title_size = d->title_size;
          link.has_title = true;
        }
        ok = true;
        end = after;
      }
    }
  }
  if (!ok && !br.image && (ctx.flags & PF_ATTRIBUTES) && pos + 1 < n && s[pos + 1] == '{') {
    size_t e = brace_match(pos + 1);
    if (e) {
      attrs.push_back(AttrBlock{(u32)(pos + 2), (u32)e});
      Link l{};
      l.kind = K_ATTR_SPAN;
      l.attr = (int32_t)attrs.size() - 1;
      u32 li = (u32)links.size();
      links.push_back(l);
      toks[br.tok].flags |= TF_RESOLVED;
      toks[br.tok].a = li;
      Tok& close = add(T_CLOSE, pos, e + 1);
      close.a = li;
      close.flags |= TF_RESOLVED;
      brackets.pop_back();
      if (brackets.size() < inactive_below) inactive_below = brackets.size();
      process_emphasis(br.prev_delim);
      return e + 1;
    }
  }
  if (!ok) {
    brackets.pop_back();
    if (brackets.size() < inactive_below) inactive_below = brackets.size();
    return pos + 1;
  }
  note_link_text(br.tok, text_start, pos);
  link.image = br.image;
  link.kind = br.image ? K_IMAGE : K_LINK;
  link.attr = -1;
  u32 li = (u32)links.size();
  links.push_back(link);
  toks[br.tok].flags |= TF_RESOLVED;
  toks[br.tok].a = li;
  Tok& close = add(T_CLOSE, pos, end);
  close.a = li;
  close.flags |= TF_RESOLVED;
  process_emphasis(br.prev_delim);
  brackets.pop_back();
  if (!br.image) inactive_below = brackets.size();
  return end;
}

static bool is_cjk(u32 cp) {
  static const u32 R[][2] = {{0x1100, 0x11FF},   {0x3040, 0x309F},   {0x30A0, 0x30FF},   {0x3100, 0x312F},
                             {0x3130, 0x318F},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA48F},
                             {0xA960, 0xA97F},   {0xAC00, 0xD7AF},   {0xF900, 0xFAFF},   {0x20000, 0x2A6DF},
                             {0x2A700, 0x2B73F}, {0x2B740, 0x2B81F}, {0x2B820, 0x2CEAF}, {0x2CEB0, 0x2EBEF},
                             {0x2F800, 0x2FA1F}};
  if (cp < 0x1100) return false;
  for (auto& r : R)
    if (cp >= r[0] && cp <= r[1]) return true;
  return false;
}

// Whether the character before pos (or at pos) is a word character for the
// '~', '=' and '$' rules: not white space, punctuation, a line edge or CJK.
bool InlineParser::is_word_at(size_t pos, bool before) {
  u32 cp;
  if (before) {
    if (pos == 0) return false;
    cp = utf8_decode_before(s, 0, pos);
  } else {
    if (pos >= n) return false;
    cp = utf8_decode(s + pos, n - pos, nullptr);
  }
  if (cp == '\n' || cp == '\r') return false;
  return !is_unicode_whitespace(cp) && !is_unicode_punct(cp) && !is_cjk(cp);
}

// Matching '}' of the '{' at open (braces counted for nesting), 0 when none.
size_t InlineParser::brace_match(size_t open) {
  if (!braces_built) {
    braces_built = true;
    std::vector<u32> stack;
    for (size_t p = 0; p < n; p++) {
      if (s[p] == '{') {
        stack.push_back((u32)p);
      } else if (s[p] == '}' && !stack.empty()) {
        braces.emplace_back(stack.back(), (u32)p);
        stack.pop_back();
      }
    }
    std::sort(braces.begin(), braces.end());
  }
  auto it = std::lower_bound(braces.begin(), braces.end(), std::make_pair((u32)open, (u32)0));
  return it != braces.end() && it->first == open ? it->second : 0;
}

size_t InlineParser::handle_dollar(size_t pos) {
  size_t p = pos;
  while (p < n && s[p] == '$') p++;
  size_t k = p - pos;
  if (k > 2 || is_word_at(pos, true) || p >= math_fail[k]) return p;
  size_t q = p;
  while (q < n) {
    const void* z = memchr(s + q, '$', n - q);
    if (!z) break;
    size_t a = (size_t)((const char*)z - s), b = a;
    while (b < n && s[b] == '$') b++;
    size_t bs = 0;
    while (a - bs > p && s[a - bs - 1] == '\\') bs++;
    if (bs % 2 == 0) {
      if (b - a == k && !is_word_at(b, false)) {
        Tok& t = add(T_MATH, pos, b);
        t.ch = (u8)k;
        t.a = (u32)p;
        t.b = (u32)a;
        return b;
      }
      // A later opener takes over: a closer pairs with the last opener only.
      if (b - a <= 2 && !is_word_at(a, true)) return p;
    }
    q = b;
  }
  math_fail[k] = p;
  return p;
}

size_t InlineParser::handle_colon(size_t pos) {
  if ((ctx.flags & PF_COMPONENTS) && pos + 1 < n && is_ascii_alpha(s[pos + 1]) &&
      (pos == 0 || s[pos - 1] == '\n' || !is_ascii_alnum(s[pos - 1]))) {
    size_t q = pos + 1;
    while (q < n && (is_ascii_alnum(s[q]) || s[q] == '-')) q++;
    if (q < n && s[q] == '[') {
      if (!brackets.empty()) brackets.back().bracket_after = true;
      add(T_OPEN, pos, q + 1);
      brackets.push_back(Bracket{(int32_t)toks.size() - 1, dtail, false, false, true, (u32)(pos + 1), (u32)q});
      return q + 1;
    }
    if (q < n && s[q] == '{') {
      size_t e = brace_match(q);
      if (e) {
        attrs.push_back(AttrBlock{(u32)(q + 1), (u32)e});
        Link l{};
        l.kind = K_COMPONENT;
        l.dest = s + pos + 1;
        l.dest_size = (u32)(q - pos - 1);
        l.attr = (int32_t)attrs.size() - 1;
        links.push_back(l);
        Tok& t = add(T_COMP, pos, e + 1);
        t.a = (u32)links.size() - 1;
        return e + 1;
      }
    }
  }
  if (ctx.flags & PF_URL_AUTOLINKS) return handle_bare_autolink(pos);
  return pos + 1;
}

// 1 when a bare autolink may start (or end) here, 2 when only if the delimiter
// run beside it pairs, 0 when not.
int InlineParser::autolink_boundary_before(size_t start) {
  if (start == 0) return 1;
  char c = s[start - 1];
  if (c == '\n' || c == '(' || c == '{' || c == '[') return 1;
  if (c == '*' || c == '_' || (c == '~' && (ctx.flags & PF_STRIKETHROUGH))) return 2;
  return is_unicode_whitespace(utf8_decode_before(s, 0, start)) ? 1 : 0;
}

int InlineParser::autolink_boundary_after(size_t end) {
  if (end >= n) return 1;
  char c = s[end];
  if (c == '\n' || (c && strchr(")}].!?,;", c))) return 1;
  if (c == '*' || c == '_' || (c == '~' && (ctx.flags & PF_STRIKETHROUGH))) return 2;
  return is_unicode_whitespace(utf8_decode(s + end, n - end, nullptr)) ? 1 : 0;
}

bool InlineParser::autolink_left_out(size_t pos) {
  if (std::binary_search(rejected.begin(), rejected.end(), (u32)pos)) return true;
  auto it = std::upper_bound(no_autolink.begin(), no_autolink.end(), std::make_pair((u32)pos, UINT32_MAX));
  return it != no_autolink.begin() && pos < (it - 1)->second;
}

// A link, image or wiki link over [text_start, close): a bare autolink inside
// its text is left out by a second pass.
void InlineParser::note_link_text(int32_t open_tok, size_t text_start, size_t close) {
  if (!second_pass && last_bareurl > open_tok) no_autolink.emplace_back((u32)text_start, (u32)close);
}

// Bare autolinks beside '*', '_' or '~' stand only when that run pairs: the
// run before must open a pair, the run after close one.
void InlineParser::check_autolink_delimiters() {
  if (!bareurl_pending) return;
  for (size_t i = 0; i < toks.size(); i++) {
    Tok& t = toks[i];
    if (t.type != T_BAREURL || !(t.flags & (TF_OPEN | TF_CLOSE))) continue;
    bool ok = true;
    if (t.flags & TF_OPEN) {
      const Tok& d = toks[i - 1];
      ok = d.type == T_DELIM && d.end == t.start && runs[d.a].rcons > 0;
    }
    if (ok && (t.flags & TF_CLOSE)) {
      ok = i + 1 < toks.size() && toks[i + 1].type == T_DELIM && toks[i + 1].start == t.end &&
           runs[toks[i + 1].a].lcons > 0;
    }
    if (ok) continue;
    // The second pass shows what still does not pair as text.
    if (second_pass) {
      t.type = T_VOID;
    } else {
      rejected.push_back(t.b);
    }
  }
}

// Host: letters and digits with '.', '-' and '_' between them; at least two parts.
size_t InlineParser::scan_host(size_t p) {
  if (p >= n || !is_ascii_alnum(s[p])) return 0;
  size_t q = p;
  int parts = 1;
  while (q < n) {
    char c = s[q];
    if (is_ascii_alnum(c)) {
      q++;
    } else if ((c == '.' || c == '-' || c == '_') && q + 1 < n && is_ascii_alnum(s[q + 1])) {
      if (c == '.') parts++;
      q++;
    } else {
      break;
    }
  }
  return parts >= 2 ? q : 0;
}

// One URL component starting at its start character s[p].
size_t InlineParser::scan_url_component(size_t p, const char* extras, bool trailing_slash) {
  auto starts_part = [&](size_t q, int paren) {
    return q < n && (is_ascii_alnum(s[q]) || s[q] == '(' || (s[q] == ')' && paren > 0));
  };
  if (!starts_part(p + 1, 0)) return trailing_slash ? p + 1 : p;
  size_t q = p + 1;
  int paren = 0;
  while (q < n) {
    char c = s[q];
    if (is_ascii_alnum(c)) {
      q++;
    } else if (c == ')' && paren > 0) {
      paren--;
      q++;
    } else if (strchr(extras, c)) {
      if (starts_part(q + 1, paren)) {
        if (c == '(') paren++;
        q++;
      } else {
        if (trailing_slash && c == '/') q++;
        break;
      }
    } else {
      break;
    }
  }
  return q;
}

size_t InlineParser::scan_url_body(size_t p) {
  size_t q = scan_host(p);
  if (!q) return 0;
  if (q < n && s[q] == '/') q = scan_url_component(q, "/.-_", true);
  if (q < n && s[q] == '?') q = scan_url_component(q, "&.-+_=()", false);
  if (q < n && s[q] == '#') q = scan_url_component(q, ".-+_", false);
  return q;
}

void InlineParser::drop_tokens_from(size_t start) {
  while (!toks.empty() && toks.back().start >= start) {
    Tok& t = toks.back();
    if (t.type == T_DELIM && (t.flags & (TF_OPEN | TF_CLOSE))) remove_delim((int32_t)toks.size() - 1);
    toks.pop_back();
  }
  last_end = toks.empty() ? 0 : toks.back().end;
}

// Bare URL, www host or e-mail address at a ':', '.' or '@'.
size_t InlineParser::handle_bare_autolink(size_t pos) {
  if (second_pass && autolink_left_out(pos)) return pos + 1;
  char c = s[pos];
  size_t start, end;
  u8 sort;
  int before = 0;
  if (c == ':') {
    if (!(ctx.flags & PF_URL_AUTOLINKS) || pos + 2 >= n || s[pos + 1] != '/' || s[pos + 2] != '/') return pos + 1;
    start = SIZE_MAX;
    for (const char* scheme : {"https", "http", "ftp"}) {
      size_t len = strlen(scheme);
      if (pos >= len && memcmp(s + pos - len, scheme, len) == 0) {
        start = pos - len;
        break;
      }
    }
    if (start == SIZE_MAX || start < url_fail_until || !(before = autolink_boundary_before(start))) return pos + 1;
    end = scan_url_body(pos + 3);
    sort = 0;
  } else if (c == '.') {
    if (!(ctx.flags & PF_WWW_AUTOLINKS) || pos < 3 || memcmp(s + pos - 3, "www", 3) != 0) return pos + 1;
    start = pos - 3;
    if (start < url_fail_until || !(before = autolink_boundary_before(start))) return pos + 1;
    end = scan_url_body(start);
    sort = 'w';
  } else {
    if (!(ctx.flags & PF_EMAIL_AUTOLINKS)) return pos + 1;
    start = pos;
    while (start > 0 && (is_ascii_alnum(s[start - 1]) || strchr(".-_+", s[start - 1]) != nullptr) &&
           s[start - 1] != 0)
      start--;
    while (start < pos && !is_ascii_alnum(s[start])) start++;
    if (start == pos || !(before = autolink_boundary_before(start))) return pos + 1;
    for (size_t k = start; k < pos; k++)
      if (!is_ascii_alnum(s[k]) && !(is_ascii_alnum(s[k - 1]) && k + 1 < pos && is_ascii_alnum(s[k + 1])))
        return pos + 1;
    end = scan_host(pos + 1);
    sort = '@';
  }
  int after = end ? autolink_boundary_after(end) : 0;
  if (!after) {
    if (end > url_fail_until) url_fail_until = end;
    return pos + 1;
  }
  size_t k = toks.size();
  while (k > 0 && toks[k - 1].start >= start) k--;
  if (k > 0 && toks[k - 1].end > start) return pos + 1;
  // The run before must at least be able to open.
  if (before == 2 && !(k > 0 && toks[k - 1].type == T_DELIM && toks[k - 1].end == start &&
                       (toks[k - 1].flags & TF_OPEN)))
    return pos + 1;
  drop_tokens_from(start);
  Tok& t = add(T_BAREURL, start, end);
  t.ch = sort;
  t.b = (u32)pos;
  if (before == 2) t.flags |= TF_OPEN;
  if (after == 2) t.flags |= TF_CLOSE;
  if (before == 2 || after == 2) bareurl_pending = true;
  last_bareurl = (int32_t)toks.size() - 1;
  return end;
}

void InlineParser::void_token(size_t i) {
  Tok& t = toks[i];
  if (t.type == T_DELIM && (t.prev != -1 || t.next != -1 || dhead == (int32_t)i)) remove_delim((int32_t)i);
  t.type = T_VOID;
}

// "[[target]]" or "[[target|label]]" closing at the ']' at pos.
bool InlineParser::wiki_link(size_t pos) {
  if (!(ctx.flags & PF_WIKI_LINKS) || pos + 1 >= n || s[pos + 1] != ']' || brackets.size() < 2) return false;
  Bracket in = brackets[brackets.size() - 1], out = brackets[brackets.size() - 2];
  if (in.image || in.component || out.image || out.component) return false;
  if (toks[out.tok].start + 1 != toks[in.tok].start) return false;
  size_t ts = toks[in.tok].end, te = pos;
  if (ts >= te) return false;
  // The target is at most 100 bytes: a '|' farther away does not count.
  const void* bar = memchr(s + ts, '|', std::min(te - ts, (size_t)101));
  size_t tend = bar ? (size_t)((const char*)bar - s) : te;
  if (tend == ts || tend - ts > 100 || memchr(s + ts, '\n', tend - ts)) return false;
  // A link, image or component already resolved in the target wins: its text
  // cannot be hidden while its end may lie in the label.
  for (size_t j = (size_t)in.tok + 1; j < toks.size() && toks[j].start < tend; j++)
    if (toks[j].type == T_OPEN && (toks[j].flags & TF_RESOLVED)) return false;
  note_link_text(out.tok, ts, pos);
  Link l{};
  l.kind = K_WIKI;
  l.dest = s + ts;
  l.dest_size = (u32)(tend - ts);
  l.attr = -1;
  u32 li = (u32)links.size();
  links.push_back(l);
  size_t hidden = bar ? tend + 1 : te;
  for (size_t j = (size_t)out.tok + 1; j < toks.size() && toks[j].start < hidden; j++) void_token(j);
  Tok& open = toks[out.tok];
  open.flags |= TF_RESOLVED;
  open.a = li;
  open.end = (u32)(bar ? tend + 1 : ts);
  Tok& close = add(T_CLOSE, pos, pos + 2);
  close.a = li;
  close.flags |= TF_RESOLVED;
  brackets.pop_back();
  brackets.pop_back();
  if (brackets.size() < inactive_below) inactive_below = brackets.size();
  process_emphasis(out.prev_delim);
  return true;
}

// An attribute block "{...}" at s[at] after the closer token i; its index or -1.
int32_t InlineParser::take_attr_block(size_t i, size_t at) {
  if (at >= n || s[at] != '{') return -1;
  size_t e = brace_match(at);
  if (!e) return -1;
  size_t j = i + 1;
  for (; j < toks.size() && toks[j].start <= e; j++) {
    const Tok& t = toks[j];
    bool inert = t.type == T_ENTITY || t.type == T_ESCAPE || t.type == T_SPACE || t.type == T_NUL ||
                 t.type == T_BREAK || t.type == T_VOID || (t.type == T_OPEN && !(t.flags & TF_RESOLVED)) ||
                 (t.type == T_DELIM && runs[t.a].open_head == -1 && runs[t.a].close_head == -1);
    if (!inert) return -1;
  }
  for (size_t k = i + 1; k < j; k++) toks[k].type = T_VOID;
  attrs.push_back(AttrBlock{(u32)(at + 1), (u32)e});
  toks[i].end = (u32)(e + 1);
  return (int32_t)attrs.size() - 1;
}

void InlineParser::resolve_attr_blocks() {
  for (size_t i = 0; i < toks.size(); i++) {
    Tok& t = toks[i];
    if (t.type == T_CLOSE && (t.flags & TF_RESOLVED)) {
      Link& l = links[t.a];
      if (l.kind == K_LINK || l.kind == K_IMAGE) l.attr = take_attr_block(i, t.end);
    } else if (t.type == T_CODE) {
      t.prev = take_attr_block(i, t.end);
    } else if (t.type == T_DELIM) {
      Run& r = runs[t.a];
      if (r.close_tail != -1 && r.lcons == r.orig) {
        int32_t a = take_attr_block(i, t.start + r.orig);
        if (a >= 0) matches[r.close_tail].attr = a;
      }
    }
  }
}

void* InlineParser::span_attr_detail(int32_t attr) {
  if (attr < 0) return nullptr;
  auto* d = (SpanAttrDetail*)ctx.arena.alloc(sizeof(SpanAttrDetail));
  d->attr_text = s + attrs[attr].s;
  d->attr_size = attrs[attr].e - attrs[attr].s;
  return d;
}

void InlineParser::tokenize() {
  for (auto& b : bt_fail) b = SIZE_MAX;
  static const u8* trig = nullptr;
  (void)trig;
  const u8* tt = ctx.trig;
  size_t pos = 0;
  while (pos < n) {
    size_t p = pos;
    while (p < n && !tt[(u8)s[p]]) p++;
    if (p >= n) break;
    char c = s[p];
    switch (c) {
      case '\n': {
        size_t sp = 0;
        while (p - sp > last_end && s[p - sp - 1] == ' ') sp++;
        size_t e = p + 1;
        while (e < n && (s[e] == ' ' || s[e] == '\t')) e++;
        Tok& t = add(T_BREAK, p - sp, e);
        if (sp >= 2 || (ctx.flags & PF_HARD_SOFT_BREAKS)) t.flags |= TF_HARD;
        pos = e;
        break;
      }
      case '\\':
        if (p + 1 < n && s[p + 1] == '\n') {
          size_t e = p + 2;
          while (e < n && (s[e] == ' ' || s[e] == '\t')) e++;
          Tok& t = add(T_BREAK, p, e);
          t.flags |= TF_HARD;
          pos = e;
        } else if (p + 1 < n && is_ascii_punct(s[p + 1])) {
          add(T_ESCAPE, p, p + 2);
          pos = p + 2;
        } else {
          pos = p + 1;
        }
        break;
      case '`':
        pos = handle_backtick(p);
        break;
      case '<':
        pos = handle_lt(p);
        break;
      case '&': {
        size_t e;
        if (scan_entity(s, p, n, &e)) {
          add(T_ENTITY, p, e);
          pos = e;
        } else {
          pos = p + 1;
        }
        break;
      }
      case '*':
      case '_':
      case '~':
      case '=':
        pos = handle_delim(p);
        break;
      case '$':
        pos = handle_dollar(p);
        break;
      case ':':
        pos = handle_colon(p);
        break;
      case '@':
      case '.':
        pos = handle_bare_autolink(p);
        break;
      case ' ':
      case '\t':
      case '\v':
      case '\f': {
        size_t e = p;
        while (e < n && (s[e] == ' ' || s[e] == '\t' || s[e] == '\v' || s[e] == '\f')) e++;
        if (e < n && s[e] != '\n' && (e - p > 1 || s[p] != ' ')) add(T_SPACE, p, e);
        pos = e;
        break;
      }
      case '!':
        if (p + 1 < n && s[p + 1] == '[') {
          if (!brackets.empty()) brackets.back().bracket_after = true;
          Tok& t = add(T_OPEN, p, p + 2);
          t.flags |= TF_IMAGE;
          brackets.push_back(Bracket{(int32_t)toks.size() - 1, dtail, true, false, false, 0, 0});
          pos = p + 2;
        } else {
          pos = p + 1;
        }
        break;
      case '[': {
        if (!brackets.empty()) brackets.back().bracket_after = true;
        add(T_OPEN, p, p + 1);
        brackets.push_back(Bracket{(int32_t)toks.size() - 1, dtail, false, false, false, 0, 0});
        pos = p + 1;
        break;
      }
      case ']':
        pos = handle_close_bracket(p);
        break;
      case 0:
        add(T_NUL, p, p + 1);
        pos = p + 1;
        break;
      default:
        pos = p + 1;
    }
  }
  process_emphasis(-1);
  check_autolink_delimiters();
  if (ctx.flags & PF_ATTRIBUTES) resolve_attr_blocks();
}

void InlineParser::reset_for_second_pass() {
  second_pass = true;
  std::sort(rejected.begin(), rejected.end());
  // Merge the link texts into disjoint ranges in order.
  std::sort(no_autolink.begin(), no_autolink.end());
  size_t w = 0;
  for (size_t r = 0; r < no_autolink.size(); r++) {
    if (w > 0 && no_autolink[r].first <= no_autolink[w - 1].second) {
      no_autolink[w - 1].second = std::max(no_autolink[w - 1].second, no_autolink[r].second);
    } else {
      no_autolink[w++] = no_autolink[r];
    }
  }
  no_autolink.resize(w);
  attrs.clear();
  toks.clear();
  runs.clear();
  matches.clear();
  links.clear();
  brackets.clear();
  for (auto& m : math_fail) m = SIZE_MAX;
  url_fail_until = 0;
  inactive_below = 0;
  dhead = dtail = -1;
  last_end = 0;
  fail_comment = fail_pi = fail_cdata = fail_decl = SIZE_MAX;
  fail_quote[0] = fail_quote[1] = SIZE_MAX;
  last_bareurl = -1;
  bareurl_pending = false;
}

void InlineParser::emit_code_content(u32 a, u32 b) {
  u32 p = a;
  while (p < b) {
    u32 q = p;
    while (q < b && s[q] != '\n' && s[q] != 0) q++;
    if (q > p) ctx.emit_text(TEXT_CODE, s + p, q - p);
    if (q < b) {
      if (s[q] == '\n') {
        ctx.emit_text(TEXT_CODE, " ", 1);
      } else {
        ctx.emit_text(TEXT_NUL, s + q, 1);
      }
      q++;
    }
    p = q;
  }
}

void InlineParser::emit() {
  size_t cur = 0;
  for (size_t i = 0; i < toks.size(); i++) {
    Tok& t = toks[i];
    if (t.type == T_VOID) continue;
    if (t.start > cur) ctx.emit_text(TEXT_NORMAL, s + cur, t.start - cur);
    switch (t.type) {
      case T_DELIM: {
        const Run& r = runs[t.a];
        for (int32_t m = r.close_head; m != -1; m = matches[m].next_close) {
          const Match& mt = matches[m];
          for (u8 k = 0; k < mt.reps; k++)
            ctx.leave_span((SpanKind)mt.kind, k + 1 == mt.reps ? span_attr_detail(mt.attr) : nullptr);
        }
        u32 a = t.start + r.lcons, b = t.start + r.orig - r.rcons;
        if (b > a) ctx.emit_text(TEXT_NORMAL, s + a, b - a);
        for (int32_t m = r.open_head; m != -1; m = matches[m].next_open) {
          const Match& mt = matches[m];
          for (u8 k = 0; k < mt.reps; k++)
            ctx.enter_span((SpanKind)mt.kind, k == 0 ? span_attr_detail(mt.attr) : nullptr);
        }
        break;
      }
      case T_CODE: {
        void* d = span_attr_detail(t.prev);
        ctx.enter_span(SPAN_CODE, d);
        emit_code_content(t.a, t.b);
        ctx.leave_span(SPAN_CODE, d);
        break;
      }
      case T_MATH: {
        SpanKind k = t.ch == 2 ? SPAN_MATH_DISPLAY : SPAN_MATH_INLINE;
        ctx.enter_span(k, nullptr);
        u32 p = t.a;
        while (p < t.b) {
          u32 q = p;
          while (q < t.b && s[q] != '\n' && s[q] != 0) q++;
          if (q > p) ctx.emit_text(TEXT_MATH, s + p, q - p);
          if (q < t.b) {
            if (s[q] == '\n') {
              ctx.emit_text(TEXT_SOFTBR, "\n", 1);
            } else {
              ctx.emit_text(TEXT_NUL, s + q, 1);
            }
            q++;
          }
          p = q;
        }
        ctx.leave_span(k, nullptr);
        break;
      }
      case T_BAREURL: {
        SpanADetail d{};
        size_t len = t.end - t.start;
        d.href = t.ch == 'w'   ? make_text_attribute_prefixed(ctx, "http://", s + t.start, len)
                 : t.ch == '@' ? make_text_attribute_prefixed(ctx, "mailto:", s + t.start, len)
                               : make_text_attribute(ctx, s + t.start, len, true);
        d.is_autolink = 1;
        ctx.enter_span(SPAN_A, &d);
        ctx.emit_text(TEXT_NORMAL, s + t.start, len);
        ctx.leave_span(SPAN_A, &d);
        break;
      }
      case T_COMP: {
        Link& l = links[t.a];
        SpanComponentDetail d{};
        d.name = make_text_attribute(ctx, l.dest, l.dest_size);
        d.attr_text = s + attrs[l.attr].s;
        d.attr_size = attrs[l.attr].e - attrs[l.attr].s;
        ctx.enter_span(SPAN_COMPONENT, &d);
        ctx.leave_span(SPAN_COMPONENT, &d);
        break;
      }
      case T_SPACE:
        ctx.emit_text(TEXT_NORMAL, " ", 1);
        break;
      case T_HTML:
        ctx.emit_text(TEXT_HTML, s + t.start, t.end - t.start);
        break;
      case T_AUTOLINK: {
        SpanADetail d{};
        const char* body = s + t.start + 1;
        size_t blen = t.end - t.start - 2;
        d.href = (t.flags & TF_EMAIL) ? make_text_attribute_prefixed(ctx, "mailto:", body, blen)
                                      : make_text_attribute(ctx, body, blen, true);
        d.is_autolink = 1;
        ctx.enter_span(SPAN_A, &d);
        ctx.emit_text(TEXT_NORMAL, body, blen);
        ctx.leave_span(SPAN_A, &d);
        break;
      }
      case T_ENTITY:
        ctx.emit_text(TEXT_ENTITY, s + t.start, t.end - t.start);
        break;
      case T_ESCAPE:
        ctx.emit_text(TEXT_NORMAL, s + t.start + 1, 1);
        break;
      case T_BREAK:
        if (t.flags & TF_HARD) {
          ctx.emit_text(TEXT_BR, "\n", 1);
        } else {
          ctx.emit_text(TEXT_SOFTBR, "\n", 1);
        }
        break;
      case T_NUL:
        ctx.emit_text(TEXT_NUL, s + t.start, 1);
        break;
      case T_OPEN:
        if (t.flags & TF_RESOLVED) {
          Link& l = links[t.a];
          switch (l.kind) {
            case K_LINK:
            case K_IMAGE: {
              auto* d = (SpanADetail*)ctx.arena.alloc(sizeof(SpanADetail));
              *d = SpanADetail{};
              d->href = make_text_attribute(ctx, l.dest, l.dest_size);
              if (l.has_title) d->title = make_text_attribute(ctx, l.title, l.title_size);
              if (l.attr >= 0) {
                d->attr_text = s + attrs[l.attr].s;
                d->attr_size = attrs[l.attr].e - attrs[l.attr].s;
              }
              l.detail = d;
              ctx.enter_span(l.image ? SPAN_IMG : SPAN_A, d);
              break;
            }
            case K_ATTR_SPAN:
              l.detail = span_attr_detail(l.attr);
              ctx.enter_span(SPAN_ATTRIBUTE, l.detail);
              break;
            case K_COMPONENT: {
              auto* d = (SpanComponentDetail*)ctx.arena.alloc(sizeof(SpanComponentDetail));
              *d = SpanComponentDetail{};
              d->name = make_text_attribute(ctx, l.dest, l.dest_size);
              if (l.attr >= 0) {
                d->attr_text = s + attrs[l.attr].s;
                d->attr_size = attrs[l.attr].e - attrs[l.attr].s;
              }
              l.detail = d;
              ctx.enter_span(SPAN_COMPONENT, d);
              break;
            }
            case K_WIKI: {
              auto* d = (SpanWikilinkDetail*)ctx.arena.alloc(sizeof(SpanWikilinkDetail));
              d->target = make_text_attribute(ctx, l.dest, l.dest_size);
              l.detail = d;
              ctx.enter_span(SPAN_WIKILINK, d);
              break;
            }
          }
        } else {
          ctx.emit_text(TEXT_NORMAL, s + t.start, t.end - t.start);
        }
        break;
      case T_CLOSE: {
        Link& l = links[t.a];
        static const SpanKind KINDS[] = {SPAN_A, SPAN_IMG, SPAN_ATTRIBUTE, SPAN_COMPONENT, SPAN_WIKILINK};
        ctx.leave_span(KINDS[l.kind], l.detail);
        break;
      }
    }
    cur = t.end;
  }
  if (n > cur) ctx.emit_text(TEXT_NORMAL, s + cur, n - cur);
}

void InlineParser::run() {
  while (n > 0 && is_blank(s[n - 1])) n--;
  u64 budget = ctx.budget;
  tokenize();
  // Bare autolinks to leave out change the tokens around them: tokenize again
  // without them (the brackets resolve as before, autolinks hold none).
  if (!rejected.empty() || !no_autolink.empty()) {
    ctx.budget = budget;
    reset_for_second_pass();
    tokenize();
  }
  emit();
}

}  // namespace

void inline_process(Ctx& ctx, const char* s, size_t n) {
  if (!ctx.inline_scratch) ctx.inline_scratch = new InlineScratch();
  InlineParser p(ctx, *ctx.inline_scratch, s, n);
  p.run();
}

}  // namespace engine
