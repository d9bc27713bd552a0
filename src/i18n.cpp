#include "i18n.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "locales_embed.h"
#include "platform/locale.h"

namespace quorel {

namespace {

using I18nTable = std::unordered_map<std::string, std::string>;

void flatten(const nlohmann::json& value, const std::string& prefix, I18nTable& out) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      flatten(member, prefix.empty() ? name : prefix + "." + name, out);
    }
  } else if (value.is_string()) {
    out[prefix] = value.get<std::string>();
  }
}

I18nTable i18n_parse_table(std::string_view source) {
  nlohmann::json root = nlohmann::json::parse(source, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    std::fputs("i18n JSON parse failed\n", stderr);
    std::abort();
  }
  I18nTable table;
  flatten(root, "", table);
  return table;
}

const I18nTable& table_of(Language lang) {
  if (lang == Language::En) {
    static const I18nTable en = i18n_parse_table(embedded::locale_en());
    return en;
  }
  static const I18nTable zh = i18n_parse_table(embedded::locale_zh_cn());
  return zh;
}

// "<" never appears in JSON outside strings, and never inside a UTF-8 multi-byte sequence.
std::string table_json(const I18nTable& table) {
  std::string text;
  try {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [k, v] : table) obj[k] = v;
    text = obj.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
  std::string out;
  out.reserve(text.size() + 64);
  for (char c : text) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

struct I18nState {
  std::shared_mutex lock;
  bool exists = false;
  Language lang = Language::ZhCN;
  const I18nTable* table = nullptr;  // the language's immutable table
};

I18nState& state() {
  static I18nState s;
  return s;
}

std::string lookup(std::string_view key) {
  const std::string k(key);
  const I18nTable& zh = table_of(Language::ZhCN);
  const I18nTable* current = nullptr;
  {
    I18nState& s = state();
    std::shared_lock guard(s.lock);
    if (s.exists) current = s.table;
  }
  if (current) {
    if (auto it = current->find(k); it != current->end()) return it->second;
  }
  if (auto it = zh.find(k); it != zh.end()) return it->second;
  return k;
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
  const I18nTable& table = table_of(lang);
  I18nState& s = state();
  std::unique_lock guard(s.lock);
  s.exists = true;
  s.lang = lang;
  s.table = &table;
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
  // Tables never change, so each language's JSON is built once.
  static std::once_flag once[2];
  static std::string json[2];
  const Language lang = i18n_current_language();
  const int i = static_cast<int>(lang);
  std::call_once(once[i], [&] { json[i] = table_json(table_of(lang)); });
  return json[i];
}

}  // namespace quorel
