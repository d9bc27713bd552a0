// The user's interface language as the session environment states it.
#pragma once

#include <string>

namespace quorel::platform {

// First entry of the first non-empty of LANGUAGE, LC_ALL, LC_MESSAGES, LANG
// (e.g. "zh_TW.UTF-8"); empty when none is set.
std::string system_ui_language_tag();
// True when the tag names Chinese of any variant ("zh", "zh_CN", "zh-Hant-TW", ...).
bool language_tag_is_chinese(const std::string& tag);

}  // namespace quorel::platform
