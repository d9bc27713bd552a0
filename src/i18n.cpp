#include "i18n.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "locales_embed.h"
#include "platform/locale.h"

namespace quorel {

namespace {

// A language's table: the build's entries, sorted by key.
using I18nTable = std::span<const embedded::LocaleEntry>;

I18nTable table_of(Language lang) {
  return lang == Language::En ? embedded::locale_en_entries() : embedded::locale_zh_cn_entries();
}

const std::string_view* find(I18nTable table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const embedded::LocaleEntry& e, std::string_view k) { return e.key < k; });
  return it != table.end() && it->key == key ? &it->text : nullptr;
}

struct I18nState {
  std::shared_mutex lock;
  bool exists = false;
  Language lang = Language::ZhCN;
  I18nTable table;
};

I18nState& state() {
  static I18nState s;
  return s;
}

std::string lookup(std::string_view key) {
  I18nTable current;
  {
    I18nState& s = state();
    std::shared_lock guard(s.lock);
    if (s.exists) current = s.table;
  }
  if (const std::string_view* text = find(current, key)) return std::string(*text);
  if (const std::string_view* text = find(table_of(Language::ZhCN), key)) return std::string(*text);
  return std::string(key);
}

}  // namespace

std::optional<Language> i18n_parse_language(std::string_view code) {
  if (code == "zh-CN") return Language::ZhCN;
  if (code == "en") return Language::En;
  return std::nullopt;
}

Language i18n_system_language() {
  return platform::language_tag_is_chinese(platform::system_ui_language_tag()) ? Language::ZhCN
                                                                                : Language::En;
}

Language i18n_choose_language(const std::optional<std::string>& configured) {
  if (configured) {
    if (auto lang = i18n_parse_language(*configured)) return *lang;
  }
  return i18n_system_language();
}

void i18n_set_language(Language lang) {
  I18nTable table = table_of(lang);
  I18nState& s = state();
  std::unique_lock guard(s.lock);
  s.exists = true;
  s.lang = lang;
  s.table = table;
}

Language i18n_current_language() {
  I18nState& s = state();
  std::shared_lock guard(s.lock);
  return s.exists ? s.lang : Language::ZhCN;
}

const char* i18n_language_code(Language lang) { return lang == Language::En ? "en" : "zh-CN"; }

const char* i18n_current_code() { return i18n_language_code(i18n_current_language()); }

std::string i18n_t(std::string_view key) { return i18n_t_args(key, {}); }

std::string i18n_t_args(std::string_view key, const I18nArgs& args) {
  std::string text = lookup(key);
  for (const auto& [name, value] : args) {
    const std::string needle = "{" + name + "}";
    std::string out;
    std::size_t pos = 0;
    while (true) {
      std::size_t hit = text.find(needle, pos);
      if (hit == std::string::npos) break;
      out.append(text, pos, hit - pos);
      out += value;
      pos = hit + needle.size();
    }
    if (pos == 0) continue;
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string i18n_current_table_json() {
  return std::string(i18n_current_language() == Language::En ? embedded::locale_en_page_json()
                                                              : embedded::locale_zh_cn_page_json());
}

}  // namespace quorel
