// Link reference definitions: the label, destination and title scanners, taking
// definitions from the start of a paragraph, the hash table of definitions and
// the budgeted lookup used by the inline pass.
#include "engine_internal.h"

namespace engine {

bool scan_link_label(const char* s, size_t pos, size_t size, size_t* end) {
  size_t p = pos + 1;
  u32 chars = 0;
  bool nonblank = false;
  while (p < size) {
    char c = s[p];
    if (c == ']') {
      if (!nonblank) return false;
      *end = p + 1;
      return true;
    }
    if (c == '[') return false;
    if (c == '\\' && p + 1 < size && is_ascii_punct(s[p + 1])) {
      nonblank = true;
      chars += 2;
      p += 2;
    } else {
      if (!is_blank(c) && !is_newline(c)) nonblank = true;
      if (((u8)c & 0xC0) != 0x80) chars++;
      p++;
    }
    if (chars > MAX_LABEL_CHARS) return false;
  }
  return false;
}

bool scan_link_destination(const char* s, size_t pos, size_t size, size_t* dstart, size_t* dend,
                           size_t* end, bool allow_empty) {
  if (pos >= size) return false;
  size_t p = pos;
  if (s[p] == '<') {
    p++;
    while (p < size) {
      char c = s[p];
      if (c == '\\' && p + 1 < size && is_ascii_punct(s[p + 1])) {
        p += 2;
      } else if (c == '>') {
        *dstart = pos + 1;
        *dend = p;
        *end = p + 1;
        return true;
      } else if (c == '<' || c == '\n' || c == '\r') {
        return false;
      } else {
        p++;
      }
    }
    return false;
  }
  int depth = 0;
  while (p < size) {
    char c = s[p];
    if (c == '\\' && p + 1 < size && is_ascii_punct(s[p + 1])) {
      p += 2;
    } else if (c == '(') {
      if (++depth > 32) return false;
      p++;
    } else if (c == ')') {
      if (depth == 0) break;
      depth--;
      p++;
    } else if ((u8)c <= 0x20 || c == 0x7F) {
      break;
    } else {
      p++;
    }
  }
  if (depth != 0) return false;
  if (p == pos && !allow_empty) return false;
  *dstart = pos;
  *dend = p;
  *end = p;
  return true;
}

bool scan_link_title(const char* s, size_t pos, size_t size, size_t* tstart, size_t* tend, size_t* end) {
  if (pos >= size) return false;
  char open = s[pos];
  char close;
  if (open == '"' || open == '\'') {
    close = open;
  } else if (open == '(') {
    close = ')';
  } else {
    return false;
  }
  size_t p = pos + 1;
  while (p < size) {
    char c = s[p];
    if (c == '\\' && p + 1 < size && is_ascii_punct(s[p + 1])) {
      p += 2;
    } else if (c == close) {
      *tstart = pos + 1;
      *tend = p;
      *end = p + 1;
      return true;
    } else if (open == '(' && c == '(') {
      return false;
    } else {
      p++;
    }
  }
  return false;
}

// Blanks, then at most one line break, then blanks.
static size_t skip_ws_one_newline(const char* s, size_t p, size_t size) {
  while (p < size && is_blank(s[p])) p++;
  if (p < size && s[p] == '\n') {
    p++;
    while (p < size && is_blank(s[p])) p++;
  }
  return p;
}

static u32 store_append(std::string& store, const char* s, size_t n) {
  u32 off = (u32)store.size();
  store.append(s, n);
  return off;
}

size_t block_take_refdefs(Ctx& ctx, const char* s, size_t size) {
  size_t p = 0;
  while (p < size && s[p] == '[') {
    size_t le;
    if (!scan_link_label(s, p, size, &le)) break;
    if (le >= size || s[le] != ':') break;
    size_t q = skip_ws_one_newline(s, le + 1, size);
    if (q >= size) break;
    size_t ds, de, qe;
    if (!scan_link_destination(s, q, size, &ds, &de, &qe, false)) break;
    size_t r = qe;
    while (r < size && is_blank(s[r])) r++;
    bool dest_line_ok = r >= size || s[r] == '\n';
    size_t t = skip_ws_one_newline(s, qe, size);
    bool have_title = false;
    size_t ts = 0, te = 0, def_end = 0;
    if (t > qe && t < size) {
      size_t tend;
      if (scan_link_title(s, t, size, &ts, &te, &tend)) {
        size_t u = tend;
        while (u < size && is_blank(s[u])) u++;
        if (u >= size || s[u] == '\n') {
          have_title = true;
          def_end = u;
        }
      }
    }
    if (!have_title) {
      if (!dest_line_ok) break;
      def_end = r;
    }
    ReferenceDefinition d{};
    d.label_off = store_append(ctx.refs.store, s + p + 1, le - 1 - (p + 1));
    d.label_size = (u32)(le - 1 - (p + 1));
    d.dest_off = store_append(ctx.refs.store, s + ds, de - ds);
    d.dest_size = (u32)(de - ds);
    if (have_title) {
      d.title_off = store_append(ctx.refs.store, s + ts, te - ts);
      d.title_size = (u32)(te - ts);
      d.has_title = 1;
    }
    ctx.refs.defs.push_back(d);
    p = def_end < size ? def_end + 1 : size;
  }
  return p;
}

void RefTable::build() {
  size_t n = defs.size();
  if (!n) return;
  size_t nb = n * 5 / 4;
  if (nb == 0) nb = 1;
  buckets.assign(nb, -1);
  chain.assign(n, -1);
  for (size_t i = 0; i < n; i++) {
    ReferenceDefinition& d = defs[i];
    d.hash = label_hash(store.data() + d.label_off, d.label_size);
    int32_t* slot = &buckets[d.hash % nb];
    bool dup = false;
    for (int32_t j = *slot; j != -1; j = chain[j]) {
      const ReferenceDefinition& e = defs[j];
      if (e.hash == d.hash &&
          label_compare(store.data() + e.label_off, e.label_size, store.data() + d.label_off, d.label_size) == 0) {
        dup = true;  // the first definition of a label wins
        break;
      }
      slot = &chain[j];
    }
    if (!dup) *slot = (int32_t)i;
  }
}

const ReferenceDefinition* RefTable::find(const char* label, size_t size) const {
  if (buckets.empty()) return nullptr;
  u32 h = label_hash(label, size);
  for (int32_t j = buckets[h % buckets.size()]; j != -1; j = chain[j]) {
    const ReferenceDefinition& e = defs[j];
    if (e.hash == h && label_compare(store.data() + e.label_off, e.label_size, label, size) == 0) return &e;
  }
  return nullptr;
}

}  // namespace engine
