#include "fonts.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/registry.h"
#include "support/test_support.h"

// fontconfig keeps its loaded configuration until FcFini, which a process
// that may host other fontconfig users never calls.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using namespace quorel;
using quorel::test::ScopedEnv;
using quorel::test::TempDir;

namespace {

using Names = std::vector<std::string>;

TEST(FontsClean, ValueNamesGiveFamilyNames) {
  struct Case {
    std::string value_name;
    Names expected;
  };
  const Case cases[] = {
      {"Arial (TrueType)", {"Arial"}},
      {"Microsoft YaHei & Microsoft YaHei UI (TrueType)", {"Microsoft YaHei", "Microsoft YaHei UI"}},
      {"  SimSun&NSimSun  (TrueType)", {"SimSun", "NSimSun"}},
      {"Cambria & Cambria Math (TrueType) (extra)", {"Cambria", "Cambria Math"}},
      {"Courier 10,12,15", {"Courier 10,12,15"}},
      {"Segoe UI(TrueType)", {"Segoe UI(TrueType)"}},  // no blank before the parenthesis
      {"A && B &", {"A", "B"}},
      {"\u3000宋体 & 新宋体\u00a0 (TrueType)\u3000", {"宋体", "新宋体"}},
      {"   ", {}},
      {"", {}},
      {" (TrueType)", {"(TrueType)"}},  // trimmed before the format is looked for
      {"X & (TrueType)", {"X"}},
      {"Bad\xff Font", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fonts_clean_value_name(c.value_name), c.expected) << c.value_name;
}

TEST(FontsOrder, PreferredFirstThenCaseInsensitive) {
  struct Case {
    const char* name;
    Names input;
    Names expected;
  };
  const Case cases[] = {
      {"preferred in table order whatever the input order",
       {"微软雅黑", "Arial", "SimSun", "Microsoft YaHei", "宋体"},
       {"Microsoft YaHei", "微软雅黑", "SimSun", "宋体", "Arial"}},
      {"no preferred font: case-insensitive order",
       {"consolas", "Arial", "Zapf", "bahnschrift", "Calibri"},
       {"Arial", "bahnschrift", "Calibri", "consolas", "Zapf"}},
      {"exact duplicates dropped, case variants kept upper case first",
       {"Arial", "arial", "Arial", "ARIAL", "Verdana", "Verdana"},
       {"ARIAL", "Arial", "arial", "Verdana"}},
      {"preferred match is exact", {"simsun", "SimSun", "Microsoft Yahei"},
       {"SimSun", "Microsoft Yahei", "simsun"}},
      {"non-ASCII sorted by lower case", {"Ärial", "Zeta", "ärial", "Beta"},
       {"Beta", "Zeta", "Ärial", "ärial"}},
      {"every preferred font",
       {"細明體", "MingLiU", "微軟正黑體", "Microsoft JhengHei", "等线", "DengXian", "新宋体", "NSimSun", "楷体",
        "KaiTi", "仿宋", "FangSong", "黑体", "SimHei", "宋体", "SimSun", "微软雅黑", "Microsoft YaHei", "Noto Sans"},
       {"Microsoft YaHei", "微软雅黑", "SimSun", "宋体", "SimHei", "黑体", "FangSong", "仿宋", "KaiTi", "楷体",
        "NSimSun", "新宋体", "DengXian", "等线", "Microsoft JhengHei", "微軟正黑體", "MingLiU", "細明體",
        "Noto Sans"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fonts_order(c.input), c.expected) << c.name;
}

class FontsRegistryTest : public ::testing::Test {
 protected:
  void add_fonts(platform::RegRoot root, const Names& value_names) {
    ASSERT_TRUE(platform::reg_create_key(root, FONTS_REGISTRY_KEY).ok());
    for (const auto& v : value_names)
      ASSERT_TRUE(platform::reg_set_string(root, FONTS_REGISTRY_KEY, v, v + ".ttf").ok());
  }

  TempDir tmp;
  ScopedEnv appdata{"APPDATA", (tmp / "roaming").string()};
  ScopedEnv local{"LOCALAPPDATA", (tmp / "local").string()};
  ScopedEnv registry{"QUOREL_REGISTRY_FILE", (tmp / "registry.json").string()};
};

TEST_F(FontsRegistryTest, EnumeratesOneRoot) {
  EXPECT_TRUE(fonts_enum_registry(platform::RegRoot::CurrentUser).empty());  // no key
  add_fonts(platform::RegRoot::CurrentUser, {"Fira Code & Fira Mono (TrueType)", "Zed (OpenType)"});
  EXPECT_EQ(fonts_enum_registry(platform::RegRoot::CurrentUser),
            (std::set<std::string>{"Fira Code", "Fira Mono", "Zed"}));
  EXPECT_TRUE(fonts_enum_registry(platform::RegRoot::LocalMachine).empty());
}

TEST_F(FontsRegistryTest, SystemListMergesUserMachineAndInstalledFonts) {
  add_fonts(platform::RegRoot::CurrentUser, {"QuorelTest Sans (TrueType)", "微软雅黑 & Microsoft YaHei (TrueType)"});
  add_fonts(platform::RegRoot::LocalMachine, {"QuorelTest Sans (TrueType)", "SimSun & NSimSun (TrueType)"});
  Names list = system_fonts_init();

  Names preferred;
  for (auto p : PREFERRED_CJK_FONTS)
    if (std::find(list.begin(), list.end(), p) != list.end()) preferred.emplace_back(p);
  ASSERT_GE(list.size(), preferred.size());
  EXPECT_EQ(Names(list.begin(), list.begin() + preferred.size()), preferred);
  for (auto want : {"Microsoft YaHei", "微软雅黑", "SimSun", "NSimSun"})
    EXPECT_NE(std::find(preferred.begin(), preferred.end(), want), preferred.end()) << want;
  EXPECT_LT(std::find(list.begin(), list.end(), "Microsoft YaHei"), std::find(list.begin(), list.end(), "微软雅黑"));
  EXPECT_EQ(std::count(list.begin(), list.end(), "QuorelTest Sans"), 1);
  for (const auto& f : fonts_enum_fontconfig())
    EXPECT_NE(std::find(list.begin(), list.end(), f), list.end()) << f;
  EXPECT_EQ(fonts_order(list), list);  // already ordered, no duplicates
}

TEST(FontsSystemList, BuiltOnceAndShared) {
  const std::vector<std::string>* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &SYSTEM_FONTS.get(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(fonts_order(*seen[0]), *seen[0]);
}

}  // namespace
