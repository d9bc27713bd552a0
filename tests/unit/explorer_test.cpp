#include "explorer.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "app_icon.h"
#include "config.h"
#include "i18n.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/test_support.h"

namespace quorel {
namespace {

using platform::RegRoot;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

constexpr const char* kVerbKey = "Software\\Classes\\SystemFileAssociations\\.md\\shell\\quorel";
constexpr const char* kMdClass = "Software\\Classes\\.md";
constexpr const char* kProgKey = "Software\\Classes\\Quorel";
constexpr const char* kFileExts = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.md";

class ExplorerTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv registry{"QUOREL_REGISTRY_FILE", (dir / "registry.json").string()};
  ScopedEnv appdata{"APPDATA", (dir / "roaming").string()};
  ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv notify{"QUOREL_SHELL_NOTIFY_LOG", (dir / "notify.log").string()};

  // Runs `fn` and gives what it printed on standard output.
  static std::string output_of(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }

  static std::string texts(std::initializer_list<std::string> keys) {
    std::string out;
    for (const auto& k : keys) out += i18n_t(k) + "\n";
    return out;
  }

  size_t notices() const {
    std::string log = read_file(dir / "notify.log");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  std::string registry_bytes() const { return read_file(dir / "registry.json"); }

  static std::string exe() { return platform::current_executable()->string(); }
  static std::string command() { return "\"" + exe() + "\" \"%1\""; }

  static void put(RegRoot root, const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_TRUE(platform::reg_create_key(root, key));
    ASSERT_TRUE(platform::reg_set_string(root, key, name, value));
  }

  static std::string value(RegRoot root, const std::string& key, const std::string& name = "") {
    auto v = platform::reg_query_string(root, key, name);
    return v ? *v : "<missing>";
  }

  static void set_backup(const std::string& backup) {
    AppConfig cfg = config_load();
    cfg.md_backup = backup;
    ASSERT_TRUE(config_save(cfg));
  }
};

TEST_F(ExplorerTest, InstallWritesTheVerbAndRepeatsCleanly) {
  const std::string expected = texts({"cli.ctxMenuInstalled", "cli.ctxMenuInstalledHint", "cli.ctxMenuExplorerHint"});
  std::string first = output_of([] { ASSERT_TRUE(install_context_menu()); });
  EXPECT_EQ(first, expected);
  EXPECT_EQ(value(RegRoot::CurrentUser, kVerbKey), "quorel");
  EXPECT_EQ(value(RegRoot::CurrentUser, kVerbKey, "Icon"), registry_icon_ref());
  EXPECT_EQ(value(RegRoot::CurrentUser, std::string(kVerbKey) + "\\command"), command());
  EXPECT_EQ(notices(), 1u);

  const std::string bytes = registry_bytes();
  std::string second = output_of([] { ASSERT_TRUE(install_context_menu()); });
  EXPECT_EQ(second, expected);
  EXPECT_EQ(registry_bytes(), bytes);
  EXPECT_EQ(notices(), 2u);
}

TEST_F(ExplorerTest, UninstallReportsWhatItRemoved) {
  EXPECT_EQ(output_of(uninstall_context_menu), texts({"cli.ctxMenuNotFound"}));

  ASSERT_TRUE(install_context_menu());
  EXPECT_EQ(output_of(uninstall_context_menu), texts({"cli.ctxMenuUninstalled", "cli.ctxMenuAllUninstalled"}));
  EXPECT_FALSE(platform::reg_key_exists(RegRoot::CurrentUser, kVerbKey));
  EXPECT_TRUE(platform::reg_key_exists(RegRoot::CurrentUser, "Software\\Classes\\SystemFileAssociations\\.md\\shell"));
  EXPECT_EQ(output_of(uninstall_context_menu), texts({"cli.ctxMenuNotFound"}));
}

TEST_F(ExplorerTest, UninstallCleansVerbsOfOtherClasses) {
  // Only under "Markdown": named in the output.
  put(RegRoot::LocalMachine, "Software\\Classes\\Markdown\\shell\\quorel\\command", "", "old");
  put(RegRoot::LocalMachine, "Software\\Classes\\Markdown\\shell\\open", "", "keep");
  std::string out = output_of(uninstall_context_menu);
  EXPECT_EQ(out, i18n_t_args("cli.ctxMenuDeletedFrom", {{"id", "Markdown"}}) + "\n" +
                     texts({"cli.ctxMenuAllUninstalled"}));
  EXPECT_FALSE(platform::reg_key_exists(RegRoot::ClassesRoot, "Markdown\\shell\\quorel"));
  EXPECT_TRUE(platform::reg_key_exists(RegRoot::ClassesRoot, "Markdown\\shell\\open"));

  // Under .md itself and under the class .md names: removed without a line.
  put(RegRoot::LocalMachine, "Software\\Classes\\.md", "", "Other.md");
  put(RegRoot::CurrentUser, "Software\\Classes\\.md\\shell\\quorel", "", "x");
  put(RegRoot::LocalMachine, "Software\\Classes\\Other.md\\shell\\Quorel", "", "x");
  EXPECT_EQ(output_of(uninstall_context_menu), texts({"cli.ctxMenuAllUninstalled"}));
  EXPECT_FALSE(platform::reg_key_exists(RegRoot::ClassesRoot, ".md\\shell\\quorel"));
  EXPECT_FALSE(platform::reg_key_exists(RegRoot::ClassesRoot, "Other.md\\shell\\quorel"));
}

TEST_F(ExplorerTest, BindBacksUpThePreviousClassAndUnbindRestoresIt) {
  put(RegRoot::LocalMachine, "Software\\Classes\\Typora.md", "", "Typora");
  put(RegRoot::CurrentUser, kMdClass, "", "Typora.md");
  put(RegRoot::CurrentUser, std::string(kFileExts) + "\\UserChoice", "Progid", "Typora.md");
  EXPECT_FALSE(is_md_default_handler());

  EXPECT_EQ(output_of([] { ASSERT_TRUE(set_md_default_handler()); }), texts({"cli.autoBound"}));
  EXPECT_EQ(config_load().md_backup, "Typora.md");
  EXPECT_TRUE(is_md_default_handler());
  EXPECT_FALSE(platform::reg_key_exists(RegRoot::CurrentUser, kFileExts));
  EXPECT_EQ(value(RegRoot::CurrentUser, kMdClass), "Quorel");
  EXPECT_EQ(value(RegRoot::CurrentUser, kProgKey), i18n_t("native.markdownFile"));
  EXPECT_EQ(value(RegRoot::CurrentUser, std::string(kProgKey) + "\\DefaultIcon"), registry_icon_ref());
  EXPECT_EQ(value(RegRoot::CurrentUser, std::string(kProgKey) + "\\shell\\open"), i18n_t("native.openWithQuorel"));
  EXPECT_EQ(value(RegRoot::CurrentUser, std::string(kProgKey) + "\\shell\\open\\command"), command());
  EXPECT_EQ(notices(), 1u);

  EXPECT_EQ(output_of(unbind_md_default_handler), texts({"serverMsg.defaultRemoved"}));
  EXPECT_EQ(value(RegRoot::CurrentUser, kMdClass), "Typora.md");
  EXPECT_FALSE(platform::reg_key_exists(RegRoot::CurrentUser, kProgKey));
  EXPECT_FALSE(is_md_default_handler());
  EXPECT_EQ(config_load().md_backup, "Typora.md");
  EXPECT_EQ(notices(), 2u);
}

TEST_F(ExplorerTest, DeadPreviousClassIsNotRestored) {
  put(RegRoot::CurrentUser, kMdClass, "", "Gone.md");
  set_backup("Stale.md");
  ASSERT_TRUE(set_md_default_handler());
  EXPECT_EQ(config_load().md_backup, "");

  unbind_md_default_handler();
  EXPECT_TRUE(platform::reg_key_exists(RegRoot::CurrentUser, kMdClass));
  auto v = platform::reg_query_value(RegRoot::CurrentUser, kMdClass, "");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), platform::kRegNotFound);
}

TEST_F(ExplorerTest, BindingAgainWithSameValuesWritesNothing) {
  put(RegRoot::LocalMachine, "Software\\Classes\\mdfile", "", "Markdown");
  put(RegRoot::CurrentUser, kMdClass, "", "mdfile");
  ASSERT_TRUE(set_md_default_handler());
  const std::string bytes = registry_bytes();
  const std::string config_bytes = read_file(config_path());
  const size_t before = notices();

  EXPECT_EQ(output_of([] { ASSERT_TRUE(set_md_default_handler()); }), texts({"cli.autoBound"}));
  EXPECT_EQ(registry_bytes(), bytes);
  EXPECT_EQ(read_file(config_path()), config_bytes);
  EXPECT_EQ(notices(), before);
  EXPECT_EQ(config_load().md_backup, "mdfile");

  // A changed value (here the command) takes the full path again.
  put(RegRoot::CurrentUser, std::string(kProgKey) + "\\shell\\open\\command", "", "\"/old/quorel\" \"%1\"");
  ASSERT_TRUE(set_md_default_handler());
  EXPECT_EQ(value(RegRoot::CurrentUser, std::string(kProgKey) + "\\shell\\open\\command"), command());
  EXPECT_EQ(notices(), before + 1);
  EXPECT_EQ(config_load().md_backup, "mdfile");
}

TEST_F(ExplorerTest, OwnClassInOtherLetterCaseIsNeverABackup) {
  // An older install left ".md" = "QUOREL" and its class; the key exists, yet
  // it is ours and unbinding deletes it, so it must not become the backup.
  put(RegRoot::CurrentUser, kMdClass, "", "QUOREL");
  put(RegRoot::CurrentUser, kProgKey, "", "old");
  EXPECT_TRUE(is_md_default_handler());  // bound, but the class holds other values
  ASSERT_TRUE(set_md_default_handler());
  EXPECT_EQ(config_load().md_backup, "");

  unbind_md_default_handler();
  EXPECT_FALSE(platform::reg_query_value(RegRoot::CurrentUser, kMdClass, ""));

  // A backup of "quorel" kept by an older version is treated the same way.
  set_backup("quorel");
  ASSERT_TRUE(set_md_default_handler());
  unbind_md_default_handler();
  EXPECT_FALSE(platform::reg_query_value(RegRoot::CurrentUser, kMdClass, ""));
}

TEST_F(ExplorerTest, DefaultHandlerCheck) {
  struct Case {
    const char* md_default;  // nullptr: no key
    const char* user_choice;  // nullptr: none
    bool expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},      {"Quorel", nullptr, true},       {"quorel", nullptr, true},
      {"mdfile", nullptr, false},     {"Quorel", "Quorel", true},      {"Quorel", "QUOREL", true},
      {"Quorel", "Typora.md", false}, {"", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.md_default ? c.md_default : "(none)") + " / " +
                 (c.user_choice ? c.user_choice : "(none)"));
    (void)platform::reg_delete_tree(RegRoot::CurrentUser, kMdClass);
    (void)platform::reg_delete_tree(RegRoot::CurrentUser, kFileExts);
    if (c.md_default) put(RegRoot::CurrentUser, kMdClass, "", c.md_default);
    if (c.user_choice) put(RegRoot::CurrentUser, std::string(kFileExts) + "\\UserChoice", "Progid", c.user_choice);
    EXPECT_EQ(is_md_default_handler(), c.expected);
  }
}

TEST_F(ExplorerTest, DefaultValueEquals) {
  EXPECT_FALSE(reg_default_value_equals(kMdClass, ""));
  ASSERT_TRUE(platform::reg_create_key(RegRoot::CurrentUser, kMdClass));
  EXPECT_FALSE(reg_default_value_equals(kMdClass, ""));
  put(RegRoot::CurrentUser, kMdClass, "", "Quorel");
  EXPECT_TRUE(reg_default_value_equals(kMdClass, "Quorel"));
  EXPECT_FALSE(reg_default_value_equals(kMdClass, "quorel"));
  // Only the user's own keys count.
  put(RegRoot::LocalMachine, "Software\\Classes\\X", "", "v");
  EXPECT_FALSE(reg_default_value_equals("Software\\Classes\\X", "v"));
}

TEST(ToWideNul, ConvertsUtf8ToUtf16) {
  EXPECT_EQ(to_wide_nul(""), std::vector<char16_t>{0});
  EXPECT_EQ(to_wide_nul("a\xe2\x82\xac\xf0\x9f\x98\x80"), (std::vector<char16_t>{u'a', 0x20AC, 0xD83D, 0xDE00, 0}));
  EXPECT_EQ(to_wide_nul("x\xffy"), (std::vector<char16_t>{u'x', 0xFFFD, u'y', 0}));
}

// Runs inside a copy of this program placed under a folder whose name is not
// valid UTF-8 (started by the test below).
TEST(ExplorerOddPath, ChildInstallAndBindFail) {
  if (!std::getenv("QUOREL_EXPLORER_ODD_PATH_CHILD")) GTEST_SKIP() << "runs only as a child";
  Status install = install_context_menu();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "无效的可执行文件路径");
  Status bind = set_md_default_handler();
  ASSERT_FALSE(bind);
  EXPECT_EQ(bind.error(), "无效的可执行文件路径");
  EXPECT_FALSE(platform::reg_key_exists(RegRoot::CurrentUser, kVerbKey));
  EXPECT_FALSE(platform::reg_key_exists(RegRoot::CurrentUser, kProgKey));
}

TEST_F(ExplorerTest, ExecutablePathThatIsNotUnicodeIsRefused) {
  namespace fs = std::filesystem;
  fs::path odd = dir / "bin\xff";
  fs::create_directories(odd);
  fs::path copy = odd / "explorer_test";
  std::error_code ec;
  fs::create_hard_link(exe(), copy, ec);
  if (ec) fs::copy_file(exe(), copy);
  auto env = test::isolated_env(dir.path());
  env["QUOREL_EXPLORER_ODD_PATH_CHILD"] = "1";
  test::RunOptions opts;
  opts.env = env;
  auto r = test::run_program(copy.string(), {"--gtest_filter=ExplorerOddPath.*"}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quorel
