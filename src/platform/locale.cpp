#include "platform/locale.h"

#include "platform/env.h"

namespace quorel::platform {

std::string system_ui_language_tag() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env_nonempty(name);
    if (!v) continue;
    // LANGUAGE may list several languages separated by colons.
    std::string first = v->substr(0, v->find(':'));
    if (!first.empty()) return first;
  }
  return {};
}

bool language_tag_is_chinese(const std::string& tag) {
  if (tag.size() < 2) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  if (lower(tag[0]) != 'z' || lower(tag[1]) != 'h') return false;
  // "zh" alone or followed by a separator; not some other code starting with "zh".
  return tag.size() == 2 || tag[2] == '_' || tag[2] == '-' || tag[2] == '.' || tag[2] == '@';
}

}  // namespace quorel::platform
