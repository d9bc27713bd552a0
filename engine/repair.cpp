// Repair pre-pass: rewrites Markdown that stops in the middle of a construct
// (text arriving in pieces) so that the renderer shows what is there: closes
// emphasis, strong, strikethrough, code, math and fences, completes or drops
// an unfinished link or image, drops an unfinished tag at the end, and guards
// two line shapes that would change the meaning of the line before them.
#include <new>

#include "engine_internal.h"

namespace engine {
namespace {

using Text = std::string;

bool is_word_char(char c) { return is_ascii_alnum(c) || c == '_'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool escaped_at(const Text& t, size_t i) {
  size_t b = 0;
  while (b < i && t[i - b - 1] == '\\') b++;
  return b % 2 == 1;
}

// Per byte: 1 inside a fence (fence lines included); returns whether a fence
// is open at the end.
bool fence_mask(const Text& t, std::vector<u8>& mask) {
  mask.assign(t.size(), 0);
  bool in = false;
  size_t i = 0;
  while (i < t.size()) {
    if (t.compare(i, 3, "```") == 0 && !escaped_at(t, i)) {
      in = !in;
      size_t e = t.find('\n', i);
      if (e == Text::npos) e = t.size();
      for (size_t k = i; k < e; k++) mask[k] = 1;
      i = e;
      continue;
    }
    mask[i] = in ? 1 : 0;
    i++;
  }
  return in;
}

size_t count_pairs(const Text& t, const std::vector<u8>& mask, const char* pair) {
  size_t count = 0;
  for (size_t i = 0; i + 1 < t.size(); i++) {
    if (!mask[i] && t[i] == pair[0] && t[i + 1] == pair[1]) {
      count++;
      i++;
    }
  }
  return count;
}

size_t last_pair(const Text& t, const std::vector<u8>& mask, const char* pair) {
  size_t last = Text::npos;
  for (size_t i = 0; i + 1 < t.size(); i++) {
    if (!mask[i] && t[i] == pair[0] && t[i + 1] == pair[1]) {
      last = i;
      i++;
    }
  }
  return last;
}

bool only_markers_after(const Text& t, size_t from) {
  for (size_t i = from; i < t.size(); i++)
    if (!strchr(" \t\n*_`~", t[i])) return false;
  return true;
}

// Per byte: 1 inside "$" or "$$" math, counted from the start.
std::vector<u8> math_mask(const Text& t, const std::vector<u8>& fence) {
  std::vector<u8> m(t.size(), 0);
  int state = 0;  // 0 none, 1 inline, 2 display
  for (size_t i = 0; i < t.size(); i++) {
    if (!fence[i] && t[i] == '$' && !escaped_at(t, i)) {
      bool dbl = i + 1 < t.size() && t[i + 1] == '$';
      int k = dbl ? 2 : 1;
      if (state == 0) {
        state = k;
      } else if (state == k) {
        state = 0;
      }
      m[i] = 1;
      if (dbl) m[++i] = 1;
      continue;
    }
    m[i] = state != 0;
  }
  return m;
}

size_t count_em_delims(const Text& t, const std::vector<u8>& fence) {
  std::vector<u8> math = math_mask(t, fence);
  size_t count = 0;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '*' || fence[i] || math[i] || escaped_at(t, i)) continue;
    if ((i > 0 && t[i - 1] == '*') || (i + 1 < t.size() && t[i + 1] == '*')) continue;
    char b = i > 0 ? t[i - 1] : ' ', a = i + 1 < t.size() ? t[i + 1] : ' ';
    if (is_word_char(b) && is_word_char(a)) continue;
    if (is_ws(b) && is_ws(a)) continue;
    count++;
  }
  return count;
}

size_t count_underscore_em(const Text& t, const std::vector<u8>& fence) {
  std::vector<u8> math = math_mask(t, fence);
  size_t count = 0;
  bool in_dest = false, in_tag = false;
  for (size_t i = 0; i < t.size(); i++) {
    char c = t[i];
    if (c == '\n') {
      in_dest = in_tag = false;
      continue;
    }
    if (fence[i]) continue;
    if (in_dest) {
      if (c == ')') in_dest = false;
      continue;
    }
    if (in_tag) {
      if (c == '>') in_tag = false;
      continue;
    }
    if (c == ']' && i + 1 < t.size() && t[i + 1] == '(') {
      in_dest = true;
      i++;
      continue;
    }
    if (c == '<' && i + 1 < t.size() && (is_ascii_alpha(t[i + 1]) || t[i + 1] == '/')) {
      in_tag = true;
      continue;
    }
    if (c != '_' || math[i] || escaped_at(t, i)) continue;
    if ((i > 0 && t[i - 1] == '_') || (i + 1 < t.size() && t[i + 1] == '_')) continue;
    if (i > 0 && i + 1 < t.size() && is_ascii_alnum(t[i - 1]) && is_ascii_alnum(t[i + 1])) continue;
    count++;
  }
  return count;
}

void drop_trailing_blanks(Text& t) {
  while (!t.empty() && is_blank(t.back())) t.pop_back();
}

void repair(Text& t) {
  std::vector<u8> fence;
  // A single trailing blank (two would be a hard break).
  if (!t.empty() && t.back() == ' ' && (t.size() < 2 || t[t.size() - 2] != ' ')) t.pop_back();

  // "- >5": not a block quote.
  fence_mask(t, fence);
  for (size_t ls = 0; ls < t.size();) {
    size_t le = t.find('\n', ls);
    if (le == Text::npos) le = t.size();
    if (!fence[ls]) {
      size_t p = ls;
      while (p < le && is_blank(t[p])) p++;
      size_t m = p;
      if (p < le && (t[p] == '-' || t[p] == '*' || t[p] == '+')) {
        m = p + 1;
      } else {
        while (m < le && is_ascii_digit(t[m])) m++;
        m = (m > p && m < le && (t[m] == '.' || t[m] == ')')) ? m + 1 : p;
      }
      if (m > p && m + 1 < le && t[m] == ' ' && t[m + 1] == '>') {
        size_t q = m + 2;
        if (q < le && t[q] == '=') q++;
        while (q < le && is_blank(t[q])) q++;
        if (q < le && t[q] == '$') q++;
        if (q < le && is_ascii_digit(t[q])) {
          t.insert(m + 1, 1, '\\');
          fence.insert(fence.begin() + (long)(m + 1), 0);
          le++;
        }
      }
    }
    ls = le + 1;
  }

  // An unfinished tag at the end.
  fence_mask(t, fence);
  size_t lt = t.rfind('<');
  if (lt != Text::npos && lt + 1 < t.size() && (is_ascii_alpha(t[lt + 1]) || t[lt + 1] == '/') &&
      t.find_first_of(">\n", lt) == Text::npos && !fence[lt]) {
    t.resize(lt);
    drop_trailing_blanks(t);
  }

  // A last line of one or two '-' or '=' would make the line above a heading.
  {
    size_t nl = t.rfind('\n');
    if (nl != Text::npos) {
      Text last = t.substr(nl + 1);
      bool shape = (last.size() == 1 || last.size() == 2) &&
                   (last.find_first_not_of('-') == Text::npos || last.find_first_not_of('=') == Text::npos);
      size_t pb = nl == 0 ? Text::npos : t.rfind('\n', nl - 1);
      size_t prev_start = pb == Text::npos ? 0 : pb + 1;
      if (shape && nl > prev_start) t += "\xE2\x80\x8B";
    }
  }

  // Links and images.
  bool open_fence = fence_mask(t, fence);
  {
    size_t lp = t.rfind("](");
    bool done = false;
    if (lp != Text::npos && !fence[lp]) {
      size_t le = t.find('\n', lp);
      if (le == Text::npos) le = t.size();
      if (t.find(')', lp) >= le) {
        int depth = 0;
        for (size_t k = lp + 1; k-- > 0;) {
          if (t[k] == ']' && !escaped_at(t, k)) {
            depth++;
          } else if (t[k] == '[' && !escaped_at(t, k) && --depth == 0) {
            if (k > 0 && t[k - 1] == '!') {
              t.resize(k - 1);
              drop_trailing_blanks(t);
            } else {
              t += ')';
            }
            break;
          }
        }
        done = true;
      }
    }
    if (!done) {
      size_t open = Text::npos;
      for (size_t k = t.size(); k-- > 0;) {
        if (t[k] == ']' && !escaped_at(t, k)) break;
        if (t[k] == '[' && !escaped_at(t, k) && !fence[k]) {
          open = k;
          break;
        }
      }
      if (open != Text::npos) {
        if (open > 0 && t[open - 1] == '!') {
          t.resize(open - 1);
          drop_trailing_blanks(t);
        } else {
          t.erase(open, 1);
        }
      }
    }
  }

  open_fence = fence_mask(t, fence);
  bool skip_strong = false;
  {
    size_t triples = 0;
    for (size_t i = 0; i < t.size();) {
      if (t[i] == '*' && !fence[i]) {
        size_t j = i;
        while (j < t.size() && t[j] == '*') j++;
        if (j - i >= 3) triples++;
        i = j;
      } else {
        i++;
      }
    }
    if (triples % 2 == 1 && (count_pairs(t, fence, "**") % 2 == 1 || count_em_delims(t, fence) % 2 == 1)) {
      t += "***";
      skip_strong = true;
    }
  }

  fence_mask(t, fence);
  if (!skip_strong && t.size() > 2 && count_pairs(t, fence, "**") % 2 == 1) {
    size_t last = last_pair(t, fence, "**");
    size_t nl = t.rfind('\n');
    Text line = t.substr(nl == Text::npos ? 0 : nl + 1);
    size_t stars = 0;
    bool rule = true;
    for (char c : line) {
      if (c == '*') {
        stars++;
      } else if (!is_blank(c)) {
        rule = false;
      }
    }
    if (!only_markers_after(t, last + 2) && !(rule && stars >= 3)) {
      bool single = t.back() == '*' && t.size() >= 2 && t[t.size() - 2] != '*' && t.size() - 1 > last + 1;
      t += single ? "*" : "**";
    }
  }

  fence_mask(t, fence);
  {
    size_t pairs = count_pairs(t, fence, "__");
    bool single = !t.empty() && t.back() == '_' && !escaped_at(t, t.size() - 1) &&
                  !(t.size() >= 2 && t[t.size() - 2] == '_');
    if (pairs % 2 == 1) t += single ? "_" : "__";
  }

  fence_mask(t, fence);
  if (count_em_delims(t, fence) % 2 == 1) t += '*';

  fence_mask(t, fence);
  if (count_underscore_em(t, fence) % 2 == 1) {
    size_t e = t.size();
    while (e > 0 && (t[e - 1] == '\n' || t[e - 1] == '\r')) e--;
    t.insert(e, 1, '_');
  }

  open_fence = fence_mask(t, fence);
  if (!open_fence) {
    size_t ticks = 0;
    for (size_t i = 0; i < t.size();) {
      if (t[i] == '`') {
        size_t j = i;
        while (j < t.size() && t[j] == '`') j++;
        if (j - i == 1 && !escaped_at(t, i)) ticks++;
        i = j;
      } else {
        i++;
      }
    }
    if (ticks % 2 == 1) t += '`';
  }

  fence_mask(t, fence);
  {
    bool single = !t.empty() && t.back() == '~' && !escaped_at(t, t.size() - 1) &&
                  !(t.size() >= 2 && t[t.size() - 2] == '~');
    size_t last = last_pair(t, fence, "~~");
    if (single && last != Text::npos && last + 2 < t.size() - 1) {
      t += '~';
    } else if (count_pairs(t, fence, "~~") % 2 == 1 && !only_markers_after(t, last + 2)) {
      t += "~~";
    }
  }

  fence_mask(t, fence);
  if (count_pairs(t, fence, "$$") % 2 == 1) {
    size_t last = last_pair(t, fence, "$$");
    if (t.find('\n', last) != Text::npos && t.back() != '\n') t += '\n';
    t += "$$";
  }

  if (fence_mask(t, fence)) {
    if (t.back() != '\n') t += '\n';
    t += "```";
  }
}

}  // namespace

int repair_incomplete_input(const char* text, u32 size, void (*sink)(const char*, u32, void*), void* data) {
  if (size == 0) return 0;
  try {
    Text t(text, size);
    repair(t);
    if (!t.empty()) sink(t.data(), (u32)t.size(), data);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace engine
