#include "explorer.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "app_icon.h"
#include "config.h"
#include "i18n.h"
#include "platform/desktop_entry.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The desktop integration against private XDG folders, judged by Debian's
// own tools: xdg-mime for the default application, desktop-file-validate for
// the entry.
class ExplorerTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv appdata{"APPDATA", (dir / "roaming").string()};
  ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv data_home{"XDG_DATA_HOME", (dir / "home/.local/share").string()};
  ScopedEnv config_home{"XDG_CONFIG_HOME", (dir / "home/.config").string()};
  ScopedEnv data_dirs{"XDG_DATA_DIRS", (dir / "system/share").string()};
  ScopedEnv config_dirs{"XDG_CONFIG_DIRS", (dir / "system/xdg").string()};
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
  ScopedEnv session{"DESKTOP_SESSION", std::nullopt};
  ScopedEnv notify{"QUOREL_SHELL_NOTIFY_LOG", (dir / "notify.log").string()};

  fs::path apps() const { return dir / "home/.local/share/applications"; }
  fs::path mimeapps() const { return dir / "home/.config/mimeapps.list"; }
  fs::path entry() const { return apps() / "quorel.desktop"; }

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

  // What xdg-mime reports as the default for Markdown files.
  std::string xdg_mime_default() const {
    auto r = platform::run_and_wait({"xdg-mime", "query", "default", "text/markdown"}, std::chrono::seconds(60));
    if (!r || r->exit_code != 0) return "<xdg-mime failed>";
    std::string out = r->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // Another Markdown application, installed in the user's folder.
  void install_other(const std::string& id) {
    write_file(apps() / id, "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n"
                            "MimeType=text/markdown;\n");
  }

  // The badge and xdg-mime agree.
  void expect_status_matches_xdg_mime() {
    const std::string reported = xdg_mime_default();
    EXPECT_EQ(is_md_default_handler(), reported == "quorel.desktop") << "xdg-mime says " << reported;
    EXPECT_EQ(platform::mime_default_app("text/markdown"), reported);
  }

  static void set_backup(const std::string& backup) {
    AppConfig cfg = config_load();
    cfg.md_backup = backup;
    ASSERT_TRUE(config_save(cfg));
  }

  void SetUp() override {
    if (!platform::find_on_path("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  }
};

TEST_F(ExplorerTest, InstallWritesAValidEntryWithIconsAndRepeatsCleanly) {
  const std::string expected = texts({"cli.ctxMenuInstalled", "cli.ctxMenuInstalledHint", "cli.ctxMenuExplorerHint"});
  EXPECT_FALSE(is_context_menu_installed());
  EXPECT_EQ(output_of([] { ASSERT_TRUE(install_context_menu()); }), expected);
  EXPECT_TRUE(is_context_menu_installed());

  const std::string text = read_file(entry());
  EXPECT_NE(text.find("\nMimeType=text/markdown;text/x-markdown;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=" + platform::current_executable()->string() + " %f\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=quorel\n"), std::string::npos) << text;
  if (platform::find_on_path("desktop-file-validate")) {
    auto v = platform::run_and_wait({"desktop-file-validate", entry().string()}, std::chrono::seconds(60));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->exit_code, 0) << v->out << v->err;
    EXPECT_EQ(v->out + v->err, "");
  }
  for (unsigned side : platform::DESKTOP_ICON_SIZES) {
    const std::string png = read_file(platform::desktop_icon_path(side));
    ASSERT_GT(png.size(), 24u) << side;
    auto image = decode_icon_image(png);
    ASSERT_TRUE(image) << side;
    EXPECT_EQ(image->width, side);
    EXPECT_EQ(image->height, side);
  }
  // The file managers' "Open with" list comes from this cache.
  if (platform::find_on_path("update-desktop-database")) {
    EXPECT_NE(read_file(apps() / "mimeinfo.cache").find("text/markdown=quorel.desktop;"), std::string::npos);
  }
  EXPECT_EQ(notices(), 1u);

  EXPECT_EQ(output_of([] { ASSERT_TRUE(install_context_menu()); }), expected);
  EXPECT_EQ(read_file(entry()), text);
  EXPECT_EQ(notices(), 2u);
}

TEST_F(ExplorerTest, UninstallRemovesTheEntryAndIconsAndSaysWhat) {
  EXPECT_EQ(output_of(uninstall_context_menu), texts({"cli.ctxMenuNotFound"}));

  ASSERT_TRUE(install_context_menu());
  EXPECT_EQ(output_of(uninstall_context_menu), texts({"cli.ctxMenuUninstalled", "cli.ctxMenuAllUninstalled"}));
  EXPECT_FALSE(fs::exists(entry()));
  for (unsigned side : platform::DESKTOP_ICON_SIZES) EXPECT_FALSE(fs::exists(platform::desktop_icon_path(side)));
  EXPECT_FALSE(is_context_menu_installed());
  EXPECT_EQ(output_of(uninstall_context_menu), texts({"cli.ctxMenuNotFound"}));

  // A default that named the entry is given back with it.
  install_other("other.desktop");
  write_file(mimeapps(), "[Default Applications]\ntext/markdown=other.desktop;\n");
  ASSERT_TRUE(set_md_default_handler());
  EXPECT_EQ(xdg_mime_default(), "quorel.desktop");
  uninstall_context_menu();
  EXPECT_EQ(xdg_mime_default(), "other.desktop");
  expect_status_matches_xdg_mime();
}

TEST_F(ExplorerTest, BindBacksUpThePreviousDefaultAndUnbindRestoresIt) {
  install_other("typora.desktop");
  const std::string other_groups = "[Added Associations]\nimage/png=viewer.desktop;\n\n";
  write_file(mimeapps(), other_groups + "[Default Applications]\ntext/markdown=typora.desktop;\ntext/html=web.desktop;\n");
  EXPECT_EQ(xdg_mime_default(), "typora.desktop");
  expect_status_matches_xdg_mime();

  EXPECT_EQ(output_of([] { ASSERT_TRUE(set_md_default_handler()); }), texts({"cli.autoBound"}));
  EXPECT_EQ(config_load().md_backup, "typora.desktop");
  EXPECT_EQ(xdg_mime_default(), "quorel.desktop");
  expect_status_matches_xdg_mime();
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_EQ(read_file(mimeapps()), other_groups +
                                       "[Default Applications]\ntext/markdown=quorel.desktop;\ntext/html=web.desktop;\n"
                                       "text/x-markdown=quorel.desktop;\n");
  EXPECT_EQ(notices(), 1u);

  EXPECT_EQ(output_of(unbind_md_default_handler), texts({"serverMsg.defaultRemoved"}));
  EXPECT_EQ(xdg_mime_default(), "typora.desktop");
  expect_status_matches_xdg_mime();
  EXPECT_EQ(read_file(mimeapps()), other_groups +
                                       "[Default Applications]\ntext/markdown=typora.desktop;\ntext/html=web.desktop;\n"
                                       "text/x-markdown=typora.desktop;\n");
  EXPECT_EQ(config_load().md_backup, "typora.desktop");
  // The "Open with" entry stays; only the default went back.
  EXPECT_TRUE(is_context_menu_installed());
  EXPECT_EQ(notices(), 2u);
}

TEST_F(ExplorerTest, APreviousDefaultThatIsGoneIsNotRestored) {
  write_file(mimeapps(), "[Default Applications]\ntext/markdown=gone.desktop;\n");
  set_backup("stale.desktop");
  ASSERT_TRUE(set_md_default_handler());
  EXPECT_EQ(config_load().md_backup, "");
  unbind_md_default_handler();
  EXPECT_EQ(read_file(mimeapps()), "[Default Applications]\n");
  expect_status_matches_xdg_mime();

  // A backup naming this program itself is never restored either.
  set_backup("quorel.desktop");
  ASSERT_TRUE(set_md_default_handler());
  unbind_md_default_handler();
  EXPECT_EQ(read_file(mimeapps()), "[Default Applications]\n");
}

TEST_F(ExplorerTest, BindingAgainWhenBoundWritesNothing) {
  install_other("mdfile.desktop");
  write_file(mimeapps(), "[Default Applications]\ntext/markdown=mdfile.desktop\n");
  ASSERT_TRUE(set_md_default_handler());
  const std::string list = read_file(mimeapps());
  const std::string config_bytes = read_file(config_path());
  const auto entry_time = fs::last_write_time(entry());
  const size_t before = notices();

  EXPECT_EQ(output_of([] { ASSERT_TRUE(set_md_default_handler()); }), texts({"cli.autoBound"}));
  EXPECT_EQ(read_file(mimeapps()), list);
  EXPECT_EQ(read_file(config_path()), config_bytes);
  EXPECT_EQ(fs::last_write_time(entry()), entry_time);
  EXPECT_EQ(notices(), before);
  EXPECT_EQ(config_load().md_backup, "mdfile.desktop");

  // A changed entry (an older program path) takes the full path again.
  write_file(entry(), "[Desktop Entry]\nType=Application\nName=quorel\nExec=/old/quorel %f\n");
  ASSERT_TRUE(set_md_default_handler());
  EXPECT_NE(read_file(entry()).find(platform::current_executable()->string()), std::string::npos);
  EXPECT_EQ(notices(), before + 1);
  EXPECT_EQ(config_load().md_backup, "mdfile.desktop");
}

TEST_F(ExplorerTest, DesktopSpecificListLosesItsEntryWhenBinding) {
  ScopedEnv de{"XDG_CURRENT_DESKTOP", "QuorelTest"};
  install_other("other.desktop");
  write_file(dir / "home/.config/quoreltest-mimeapps.list",
             "[Default Applications]\ntext/markdown=other.desktop;\nimage/png=other.desktop;\n");
  EXPECT_EQ(xdg_mime_default(), "other.desktop");
  ASSERT_TRUE(set_md_default_handler());
  EXPECT_EQ(read_file(dir / "home/.config/quoreltest-mimeapps.list"),
            "[Default Applications]\nimage/png=other.desktop;\n");
  EXPECT_EQ(xdg_mime_default(), "quorel.desktop");
  expect_status_matches_xdg_mime();
}

TEST_F(ExplorerTest, StatusFollowsTheDesktopsOwnFiles) {
  // Nothing anywhere, then a system default, then the user's choice over it.
  expect_status_matches_xdg_mime();
  install_other("sys.desktop");
  write_file(dir / "system/share/applications/sys.desktop", read_file(apps() / "sys.desktop"));
  write_file(dir / "system/share/applications/defaults.list", "[Default Applications]\ntext/markdown=sys.desktop\n");
  expect_status_matches_xdg_mime();
  ASSERT_TRUE(install_context_menu());
  write_file(mimeapps(), "[Default Applications]\ntext/markdown=missing.desktop;quorel.desktop;\n");
  expect_status_matches_xdg_mime();
  write_file(mimeapps(), "[Default Applications]\ntext/markdown=quorel.desktop;missing.desktop;\n");
  EXPECT_EQ(xdg_mime_default(), "quorel.desktop");
  expect_status_matches_xdg_mime();
  write_file(dir / "system/xdg/mimeapps.list", "[Default Applications]\ntext/markdown=sys.desktop\n");
  expect_status_matches_xdg_mime();
}

TEST(MimeappsList, SetsAndRemovesOneTypeKeepingEverythingElse) {
  struct Case {
    const char* name;
    std::string in;
    const char* id;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "q.desktop", "[Default Applications]\ntext/markdown=q.desktop;\n"},
      {"other group only", "[Added Associations]\na/b=x;\n", "q.desktop",
       "[Added Associations]\na/b=x;\n\n[Default Applications]\ntext/markdown=q.desktop;\n"},
      {"replaced in place", "# mine\n[Default Applications]\na/b=x;\ntext/markdown=old.desktop\nc/d=y;\n", "q.desktop",
       "# mine\n[Default Applications]\na/b=x;\ntext/markdown=q.desktop;\nc/d=y;\n"},
      {"added before the next group", "[Default Applications]\na/b=x;\n\n[Removed Associations]\ntext/markdown=z;\n",
       "q.desktop", "[Default Applications]\na/b=x;\ntext/markdown=q.desktop;\n\n[Removed Associations]\ntext/markdown=z;\n"},
      {"a repeated key goes", "[Default Applications]\ntext/markdown=a;\ntext/markdown=b;\n", "q.desktop",
       "[Default Applications]\ntext/markdown=q.desktop;\n"},
      {"removed", "[Default Applications]\na/b=x;\ntext/markdown=q.desktop;\n", "", "[Default Applications]\na/b=x;\n"},
      {"removed only from the defaults", "[Added Associations]\ntext/markdown=q.desktop;\n", "",
       "[Added Associations]\ntext/markdown=q.desktop;\n"},
      {"similar keys untouched", "[Default Applications]\ntext/markdown2=a;\ntext/x-markdown=b;\n", "",
       "[Default Applications]\ntext/markdown2=a;\ntext/x-markdown=b;\n"},
      {"no line end at the end", "[Default Applications]\na/b=x;", "q.desktop",
       "[Default Applications]\na/b=x;\ntext/markdown=q.desktop;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::mimeapps_with_default(c.in, "text/markdown", c.id), c.out) << c.name;

  EXPECT_EQ(platform::mimeapps_defaults("[Default Applications]\ntext/markdown = a.desktop; b.desktop ;\n", "text/markdown"),
            (std::vector<std::string>{"a.desktop", "b.desktop"}));
  EXPECT_TRUE(platform::mimeapps_defaults("[Added Associations]\ntext/markdown=a;\n", "text/markdown").empty());
}

TEST(DesktopEntry, ExecWordFollowsTheQuotingRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/quorel", "/usr/bin/quorel"},
      {"/opt/my apps/quorel", "\"/opt/my apps/quorel\""},
      {"/opt/a\"b$c`d/q", "\"/opt/a\\\\\"b\\\\$c\\\\`d/q\""},
      {"/opt/back\\slash/q", "\"/opt/back\\\\\\\\slash/q\""},
      {"/opt/100%/q", "/opt/100%%/q"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::desktop_exec_word(in), out) << in;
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
  EXPECT_FALSE(fs::exists(platform::desktop_entry_path()));
  EXPECT_FALSE(fs::exists(platform::user_mimeapps_path()));
}

TEST_F(ExplorerTest, ExecutablePathThatIsNotUnicodeIsRefused) {
  fs::path odd = dir / "bin\xff";
  fs::create_directories(odd);
  fs::path copy = odd / "explorer_test";
  std::error_code ec;
  fs::create_hard_link(*platform::current_executable(), copy, ec);
  if (ec) fs::copy_file(*platform::current_executable(), copy);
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
