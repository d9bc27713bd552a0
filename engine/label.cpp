// Character classes and label folding: UTF-8 decoding, Unicode white space and
// punctuation, full case folding, and the normalised label hash and comparison
// used to match references against definitions.
#include "engine_internal.h"

namespace engine {

u32 utf8_decode(const char* s, size_t remaining, u32* len_out) {
  const u8* p = (const u8*)s;
  u32 c = p[0];
  u32 len = 1;
  if (c >= 0xC0 && c < 0xE0 && remaining >= 2 && (p[1] & 0xC0) == 0x80) {
    c = ((c & 0x1F) << 6) | (p[1] & 0x3F);
    len = 2;
  } else if (c >= 0xE0 && c < 0xF0 && remaining >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    c = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    len = 3;
  } else if (c >= 0xF0 && c < 0xF8 && remaining >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
             (p[3] & 0xC0) == 0x80) {
    c = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    len = 4;
  }
  if (len_out) *len_out = len;
  return c;
}

u32 utf8_decode_before(const char* s, size_t start, size_t pos) {
  // Step back over at most three continuation bytes to a lead byte.
  size_t p = pos - 1;
  size_t lim = pos - start > 4 ? pos - 4 : start;
  while (p > lim && ((u8)s[p] & 0xC0) == 0x80) p--;
  u32 len;
  u32 cp = utf8_decode(s + p, pos - p, &len);
  if (p + len == pos) return cp;
  return (u8)s[pos - 1];
}

static bool in_range_table(const uint32_t* t, unsigned n, u32 cp) {
  unsigned lo = 0, hi = n;
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    u32 v = t[mid] & 0xFFFFFF;
    if (cp < v) {
      hi = mid;
    } else if (cp > v) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  // lo: first entry greater than cp. Inside a range when the entry before it starts one.
  if (lo > 0 && (t[lo - 1] & 0x40000000) && lo < n && (t[lo] & 0x80000000)) return true;
  return false;
}

bool is_unicode_whitespace(u32 cp) {
  if (cp < 128) return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r';
  return in_range_table(UNICODE_WHITESPACE, UNICODE_WHITESPACE_COUNT, cp);
}

bool is_unicode_punct(u32 cp) {
  if (cp < 128) return is_ascii_punct((char)cp);
  return in_range_table(UNICODE_PUNCTUATION, UNICODE_PUNCTUATION_COUNT, cp);
}

static const uint32_t* find_fold(const uint32_t* t, unsigned n, unsigned width, u32 cp) {
  unsigned lo = 0, hi = n;
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    u32 v = t[mid * width];
    if (cp < v) {
      hi = mid;
    } else if (cp > v) {
      lo = mid + 1;
    } else {
      return t + mid * width + 1;
    }
  }
  return nullptr;
}

int fold_codepoint(u32 cp, u32 out[3]) {
  if (cp < 128) {
    out[0] = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return 1;
  }
  if (const uint32_t* r = find_fold(FOLD_MAP_1, FOLD_MAP_1_COUNT, 2, cp)) {
    out[0] = r[0];
    return 1;
  }
  if (const uint32_t* r = find_fold(FOLD_MAP_2, FOLD_MAP_2_COUNT, 3, cp)) {
    out[0] = r[0];
    out[1] = r[1];
    return 2;
  }
  if (const uint32_t* r = find_fold(FOLD_MAP_3, FOLD_MAP_3_COUNT, 4, cp)) {
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
    return 3;
  }
  out[0] = cp;
  return 1;
}

size_t skip_unicode_space(const char* s, size_t pos, size_t size) {
  while (pos < size) {
    u32 len;
    u32 cp = utf8_decode(s + pos, size - pos, &len);
    if (!is_unicode_whitespace(cp)) break;
    pos += len;
  }
  return pos;
}

int label_next_folded(const char* s, size_t* pos, size_t size, u32 out[3]) {
  if (*pos >= size) return 0;
  u32 len;
  u32 cp = utf8_decode(s + *pos, size - *pos, &len);
  if (is_unicode_whitespace(cp)) {
    size_t p = skip_unicode_space(s, *pos, size);
    *pos = p;
    if (p >= size) return 0;
    out[0] = ' ';
    return 1;
  }
  *pos += len;
  return fold_codepoint(cp, out);
}

u32 label_hash(const char* s, size_t size) {
  u32 h = 0x811C9DC5u;
  size_t pos = skip_unicode_space(s, 0, size);
  u32 cps[3];
  int n;
  while ((n = label_next_folded(s, &pos, size, cps)) > 0) {
    for (int i = 0; i < n; i++) {
      u32 c = cps[i];
      for (int b = 0; b < 4; b++) {
        h ^= (c >> (8 * b)) & 0xFF;
        h *= 0x01000193u;
      }
    }
  }
  return h;
}

int label_compare(const char* a, size_t an, const char* b, size_t bn) {
  size_t pa = skip_unicode_space(a, 0, an), pb = skip_unicode_space(b, 0, bn);
  u32 ca[3], cb[3];
  int na = 0, nb = 0, ia = 0, ib = 0;
  for (;;) {
    if (ia == na) {
      na = label_next_folded(a, &pa, an, ca);
      ia = 0;
    }
    if (ib == nb) {
      nb = label_next_folded(b, &pb, bn, cb);
      ib = 0;
    }
    if (na == 0 || nb == 0) {
      if (na == 0 && nb == 0) return 0;
      return na == 0 ? -1 : 1;
    }
    if (ca[ia] != cb[ib]) return (int)ca[ia] - (int)cb[ib];
    ia++;
    ib++;
  }
}

int utf8_encode_buf(u32 cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

void utf8_encode(u32 cp, std::string& out) {
  char b[4];
  out.append(b, utf8_encode_buf(cp, b));
}

}  // namespace engine
