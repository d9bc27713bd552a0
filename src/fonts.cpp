#include "fonts.h"

#include <algorithm>
#include <cstdint>

#include <fontconfig/fontconfig.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorel {

namespace {

bool valid_utf8(std::string_view s) {
  int32_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    if (c < 0) return false;
  }
  return true;
}

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view trim(std::string_view s) {
  int32_t start = 0;
  auto end = static_cast<int32_t>(s.size());
  while (start < end) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s.data(), next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s.data(), start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string lower(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

int preferred_rank(std::string_view name) {
  for (size_t i = 0; i < PREFERRED_CJK_FONTS.size(); ++i)
    if (PREFERRED_CJK_FONTS[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::vector<std::string> fonts_clean_value_name(std::string_view value_name) {
  std::vector<std::string> out;
  if (!valid_utf8(value_name)) return out;
  std::string_view name = trim(value_name);
  if (auto paren = name.find(" ("); paren != std::string_view::npos) name = trim(name.substr(0, paren));
  while (true) {
    size_t amp = name.find('&');
    std::string_view piece = trim(name.substr(0, amp));
    if (!piece.empty()) out.emplace_back(piece);
    if (amp == std::string_view::npos) break;
    name.remove_prefix(amp + 1);
  }
  return out;
}

std::vector<std::string> fonts_order(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  struct Keyed {
    int rank;  // -1 when not preferred
    std::string folded;
    std::string name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (auto& n : names) {
    int rank = preferred_rank(n);
    keyed.push_back(Keyed{rank, rank < 0 ? lower(n) : std::string(), std::move(n)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if ((a.rank >= 0) != (b.rank >= 0)) return a.rank >= 0;
    if (a.rank >= 0) return a.rank < b.rank;
    return a.folded < b.folded;
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.name));
  return out;
}

std::set<std::string> fonts_enum_registry(platform::RegRoot root) {
  std::set<std::string> names;
  auto values = platform::reg_list_values(root, FONTS_REGISTRY_KEY);
  if (!values.ok()) return names;
  for (const auto& value_name : *values)
    for (auto& n : fonts_clean_value_name(value_name)) names.insert(std::move(n));
  return names;
}

std::set<std::string> fonts_enum_fontconfig() {
  std::set<std::string> names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k) {
        std::string_view s(reinterpret_cast<const char*>(family));
        if (!valid_utf8(s)) continue;
        std::string_view t = trim(s);
        if (!t.empty()) names.emplace(t);
      }
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return names;
}

std::vector<std::string> system_fonts_init() {
  std::vector<std::string> names;
  for (auto& n : fonts_enum_registry(platform::RegRoot::CurrentUser)) names.push_back(n);
  for (auto& n : fonts_enum_registry(platform::RegRoot::LocalMachine)) names.push_back(n);
  // The machine's installed fonts, in place of the machine-wide registrations.
  for (auto& n : fonts_enum_fontconfig()) names.push_back(n);
  return fonts_order(std::move(names));
}

const SystemFontList SYSTEM_FONTS;

const std::vector<std::string>& SystemFontList::get() const {
  static const std::vector<std::string>* list = new std::vector<std::string>(system_fonts_init());
  return *list;
}

}  // namespace quorel
