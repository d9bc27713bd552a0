// Entity and numeric character references: the scanner that recognises them and
// the lookup in the generated HTML5 named-entity table.
#include "engine_internal.h"

namespace engine {

bool scan_entity(const char* s, size_t pos, size_t end, size_t* out_end) {
  size_t p = pos + 1;
  if (p >= end) return false;
  if (s[p] == '#') {
    p++;
    if (p < end && (s[p] == 'x' || s[p] == 'X')) {
      p++;
      size_t q = p;
      while (q < end && q - p < 7 && is_hex_digit(s[q])) q++;
      if (q == p || q - p > 6 || q >= end || s[q] != ';') return false;
      *out_end = q + 1;
      return true;
    }
    size_t q = p;
    while (q < end && q - p < 8 && is_ascii_digit(s[q])) q++;
    if (q == p || q - p > 7 || q >= end || s[q] != ';') return false;
    *out_end = q + 1;
    return true;
  }
  if (!is_ascii_alpha(s[p])) return false;
  size_t q = p + 1;
  while (q < end && q - p < 49 && is_ascii_alnum(s[q])) q++;
  if (q - p < 2 || q - p > 48 || q >= end || s[q] != ';') return false;
  *out_end = q + 1;
  return true;
}

static int entity_name_compare(const char* key, size_t size, const char* name) {
  for (size_t i = 0; i < size; i++) {
    u8 a = (u8)key[i], b = (u8)name[i];
    if (a != b) return (int)a - (int)b;
    if (b == 0) return 1;
  }
  return name[size] == 0 ? 0 : -1;
}

const NamedEntity* entity_find(const char* s, size_t size) {
  unsigned lo = 0, hi = NAMED_ENTITY_COUNT;
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    int c = entity_name_compare(s, size, NAMED_ENTITIES[mid].name);
    if (c < 0) {
      hi = mid;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      return &NAMED_ENTITIES[mid];
    }
  }
  return nullptr;
}

int entity_decode(const char* s, size_t size, u32 out[2]) {
  if (size >= 4 && s[1] == '#') {
    u32 cp = 0;
    if (s[2] == 'x' || s[2] == 'X') {
      for (size_t i = 3; i + 1 < size; i++) {
        char c = s[i];
        cp = cp * 16 + (u32)(is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
    } else {
      for (size_t i = 2; i + 1 < size; i++) cp = cp * 10 + (u32)(s[i] - '0');
    }
    // Code point 0, surrogates and values past U+10FFFF are not valid characters.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    out[0] = cp;
    return 1;
  }
  const NamedEntity* e = entity_find(s, size);
  if (!e) return 0;
  out[0] = e->cp1;
  if (e->cp2) {
    out[1] = e->cp2;
    return 2;
  }
  return 1;
}

}  // namespace engine
