// The installed font families, listed once per process with the common
// Chinese fonts first.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace quorel {

inline constexpr std::array<std::string_view, 18> PREFERRED_CJK_FONTS = {
    "Microsoft YaHei", "微软雅黑", "SimSun",     "宋体",     "SimHei",
    "黑体",            "FangSong", "仿宋",       "KaiTi",    "楷体",
    "NSimSun",         "新宋体",   "DengXian",   "等线",     "Microsoft JhengHei",
    "微軟正黑體",      "MingLiU",  "細明體"};

inline constexpr std::string_view FONTS_REGISTRY_KEY =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// Family names in one registry value name such as "A & B (TrueType)":
// trimmed, the parenthesised format cut, split on "&", empty pieces dropped.
// Invalid UTF-8 gives nothing.
std::vector<std::string> fonts_clean_value_name(std::string_view value_name);

// Sorted, without exact duplicates: the preferred names in table order, then
// the rest by lower-cased text (byte order breaking ties).
std::vector<std::string> fonts_order(std::vector<std::string> names);

// The family names of the Fonts key under one root; empty when it cannot be read.
std::set<std::string> fonts_enum_registry(platform::RegRoot root);
// The family names fontconfig knows (the machine's installed fonts).
std::set<std::string> fonts_enum_fontconfig();

// Builds the list afresh from every source.
std::vector<std::string> system_fonts_init();

// Built once, at the first get(); concurrent first callers wait for it.
class SystemFontList {
 public:
  const std::vector<std::string>& get() const;
};

extern const SystemFontList SYSTEM_FONTS;

}  // namespace quorel
