#include <gtest/gtest.h>

#include "platform/instance_profile.h"
#include "platform/named_lock.h"
#include "platform/webview.h"
#include "support/test_support.h"

namespace quorel::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(WebViewOptions, DevtoolsSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  } cases[] = {{"1", true},       {"true", true},  {"TRUE", true}, {"True", true}, {std::nullopt, false},
               {"", false},       {"yes", false},  {"0", false},   {"on", false},  {" true", false},
               {"truex", false}};
  for (const auto& c : cases) {
    ScopedEnv env("QUOREL_DEVTOOLS", c.value);
    EXPECT_EQ(devtools_enabled(), c.want) << c.value.value_or("(unset)");
  }
}

TEST(WebViewOptions, DebugPortTakesDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<uint16_t> want;
  } cases[] = {{"9222", 9222},         {"1", 1},
               {"65535", 65535},       {"00080", 80},
               {"0", std::nullopt},    {"65536", std::nullopt},
               {"", std::nullopt},     {"+9222", std::nullopt},
               {"-1", std::nullopt},   {"9222 ", std::nullopt},
               {"9222 --inspect", std::nullopt}, {"0x10", std::nullopt},
               {"999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_debug_port(c.text), c.want) << c.text;

  ScopedEnv env("QUOREL_DEBUG_PORT", "9333");
  EXPECT_EQ(debug_port_from_env(), 9333);
}

TEST(WebViewOptions, ThemeTexts) {
  EXPECT_EQ(color_scheme_from_theme("dark"), ColorScheme::Dark);
  EXPECT_EQ(color_scheme_from_theme("light"), ColorScheme::Light);
  EXPECT_EQ(color_scheme_from_theme(""), ColorScheme::Auto);
  EXPECT_EQ(color_scheme_from_theme("Dark"), ColorScheme::Auto);
  EXPECT_TRUE(theme_is_dark("dark"));
  EXPECT_FALSE(theme_is_dark("light"));
  ScopedEnv theme("GTK_THEME", "Adwaita:dark");
  EXPECT_TRUE(system_prefers_dark());
  EXPECT_TRUE(theme_is_dark("system"));
}

// Eight slots, then a temporary folder; later start-ups delete only the
// temporary folders that no running instance holds.
TEST(InstanceProfile, SlotsThenTemporaryFolder) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  fs::path base = dir / "WebView2";
  fs::create_directories(base / "temp-4242" / "data");
  write_file(base / "temp-4242" / "data" / "x", "left over");
  write_file(base / "template.txt", "not an instance folder");

  auto first = resolve_instance_profile_dir(base, 100);
  EXPECT_EQ(first.dir, base);
  EXPECT_EQ(first.slot, 1);
  EXPECT_FALSE(fs::exists(base / "temp-4242"));
  EXPECT_TRUE(fs::exists(base / "template.txt"));
  for (int n = 2; n <= INSTANCE_SLOT_COUNT; ++n) {
    auto p = resolve_instance_profile_dir(base, 100 + n);
    EXPECT_EQ(p.dir, base / "instances" / std::to_string(n));
    EXPECT_EQ(p.slot, n);
  }
  auto ninth = resolve_instance_profile_dir(base, 109);
  EXPECT_EQ(ninth.dir, base / "temp-109");
  EXPECT_EQ(ninth.slot, 0);

  // The ninth instance is still running: its folder stays. A stale one goes.
  fs::create_directories(base / "temp-109");
  fs::create_directories(base / "temp-555");
  auto tenth = resolve_instance_profile_dir(base, 110);
  EXPECT_EQ(tenth.dir, base / "temp-110");
  EXPECT_TRUE(fs::exists(base / "temp-109"));
  EXPECT_FALSE(fs::exists(base / "temp-555"));

  // The slot locks are the named locks other processes see.
  auto slot3 = try_acquire_named_lock("Local\\quorel-inst-3");
  ASSERT_TRUE(slot3);
  EXPECT_FALSE(slot3->has_value());
}

TEST(InstanceProfile, BaseFolderIsInTheLocalDataFolder) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  EXPECT_EQ(instance_profile_base_dir(), dir / "quorel" / "WebView2");
}

}  // namespace
}  // namespace quorel::platform
