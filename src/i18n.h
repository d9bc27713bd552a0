// Translations: the two built-in tables, the current language and lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel {

enum class Language { ZhCN = 0, En = 1 };

// "zh-CN" or "en" exactly; anything else gives none.
std::optional<Language> i18n_parse_language(std::string_view code);
// The user's UI language: Chinese of any variant gives zh-CN, else en.
Language i18n_system_language();
// The settings' language when it is a known code, else the system's.
Language i18n_choose_language(const std::optional<std::string>& configured);
void i18n_set_language(Language lang);
// zh-CN until a language is set.
Language i18n_current_language();
const char* i18n_current_code();
const char* i18n_language_code(Language lang);

using I18nArgs = std::vector<std::pair<std::string, std::string>>;
std::string i18n_t(std::string_view key);
std::string i18n_t_args(std::string_view key, const I18nArgs& args);
// The current language's whole table as one JSON object; "<" is written as \u003c.
std::string i18n_current_table_json();

}  // namespace quorel
