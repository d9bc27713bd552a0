// The command line, run as the real binary with isolated per-user folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "config.h"
#include "i18n.h"
#include "platform/registry.h"
#include "support/test_support.h"

using namespace quorel::test;
namespace fs = std::filesystem;

namespace {

class CliTest : public ::testing::Test {
 protected:
  TempDir root;
  RunOptions opts() const {
    RunOptions o;
    o.env = isolated_env(root.path());
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    o.env["LANGUAGE"] = "zh_CN";
    o.cwd = root.path();
    return o;
  }
  fs::path config_file() const { return root / "roaming/quorel/config.json"; }
};

std::string zh(const char* key) { return quorel::i18n_t(key); }

std::string in_language(quorel::Language lang, const char* key) {
  quorel::Language was = quorel::i18n_current_language();
  quorel::i18n_set_language(lang);
  std::string text = quorel::i18n_t(key);
  quorel::i18n_set_language(was);
  return text;
}

std::string expected_help(quorel::Language lang) {
  auto tr = [lang](const char* key) { return in_language(lang, key); };
  std::string s = "quorel\n\n";
  for (const char* key : {"cli.usage", "cli.usagePreview", "cli.usageInstall", "cli.usageUninstall",
                          "cli.usageSettings", "cli.usageUnbind", "cli.usageHelp"})
    s += tr(key) + "\n";
  s += "\n";
  for (const char* key : {"cli.envVars", "cli.envPort", "cli.envMdHtml", "cli.envMdHtmlOutput"}) s += tr(key) + "\n";
  s += "\n" + tr("cli.examples") + "\n    quorel demo.md\n    PORT=8080 quorel demo.md\n\n";
  return s;
}

}  // namespace

TEST_F(CliTest, HelpAndUnknownSwitches) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0}, {{"-h"}, 0}, {{"--HELP"}, 1}, {{"-x"}, 1}, {{"--help=1"}, 1}, {{"--hel"}, 1},
      {{"--help", "ignored.md"}, 0},
  };
  for (const auto& c : cases) {
    auto r = run_quorel(c.args, opts());
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out, expected_help(quorel::Language::ZhCN)) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  EXPECT_EQ(expected_help(quorel::Language::ZhCN).rfind("quorel\n\n", 0), 0u);
  EXPECT_NE(expected_help(quorel::Language::En), expected_help(quorel::Language::ZhCN));
}

TEST_F(CliTest, HelpFollowsTheSettingsThenTheSystemLanguage) {
  struct Case {
    const char* config;  // config.json text, or null for none
    const char* system;  // LANGUAGE
    quorel::Language want;
  };
  const std::vector<Case> cases = {
      {nullptr, "en_US", quorel::Language::En},
      {nullptr, "zh_CN", quorel::Language::ZhCN},
      {R"({"language":"zh-CN"})", "en_US", quorel::Language::ZhCN},
      {R"({"language":"en"})", "zh_CN", quorel::Language::En},
      {R"({"language":"fr"})", "zh_CN", quorel::Language::ZhCN},
      {"not json", "en_US", quorel::Language::En},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(config_file(), ec);
    if (c.config) write_file(config_file(), c.config);
    auto o = opts();
    o.env["LANGUAGE"] = c.system;
    auto r = run_quorel({"--help"}, o);
    EXPECT_EQ(r.out, expected_help(c.want)) << (c.config ? c.config : "none") << " " << c.system;
    // the help only reads the settings
    EXPECT_EQ(fs::exists(config_file()), c.config != nullptr);
    if (c.config) {
      EXPECT_EQ(read_file(config_file()), c.config);
    }
  }
}

TEST_F(CliTest, MissingDocument) {
  auto r = run_quorel({"nope.md"}, opts());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "错误: 文件 'nope.md' 不存在\n");
  auto en = opts();
  en.env["LANGUAGE"] = "en_US";
  EXPECT_EQ(run_quorel({"nope.md"}, en).err, "Error: file 'nope.md' does not exist\n");
  EXPECT_EQ(r.out, "");
  // A name starting with "-" is a switch, never a document.
  write_file(root / "-doc.md", "# x\n");
  EXPECT_EQ(run_quorel({"-doc.md"}, opts()).exit_code, 1);
}

TEST_F(CliTest, FeedbackPrintsOnlyOnStandardError) {
  auto r = run_quorel({"--feedback"}, opts());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, zh("cli.feedbackOffline") + "\n");
}

TEST_F(CliTest, UnbindCreatesTheSettingsFile) {
  auto r = run_quorel({"--unbind"}, opts());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, zh("serverMsg.defaultRemoved") + "\n");
  auto cfg = quorel::config_from_text(read_file(config_file()));
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->device_id.size(), 36u);
  EXPECT_EQ(cfg->hw_device_id.size(), 36u);
  EXPECT_EQ(quorel::config_to_text(*cfg), read_file(config_file()));

  // A wrong-typed value resets the file; unknown keys vanish.
  write_file(config_file(), R"({"window_x":"left","md_font":"Serif","extra":1})");
  ASSERT_EQ(run_quorel({"--unbind"}, opts()).exit_code, 0);
  std::string text = read_file(config_file());
  EXPECT_NE(text.find("\"md_font\": \"\""), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);

  write_file(config_file(), R"({"md_font":"Serif","extra":1})");
  ASSERT_EQ(run_quorel({"--unbind"}, opts()).exit_code, 0);
  text = read_file(config_file());
  EXPECT_NE(text.find("\"md_font\": \"Serif\""), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST_F(CliTest, MissingWebViewRuntimeEndsQuietly) {
  auto o = opts();
  o.env["QUOREL_TEST_NO_WEBVIEW"] = "1";
  auto r = run_quorel({}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find(zh("native.webview2MissingTitle")), std::string::npos);
}

TEST_F(CliTest, PackagedAppDataFillsGapsNewestFirst) {
  fs::path pkgs = root / "local/Packages";
  auto roaming = [&](const char* e) { return pkgs / e / "LocalCache/Roaming/quorel"; };
  auto local = [&](const char* e) { return pkgs / e / "LocalCache/Local/quorel"; };
  write_file(roaming("Old") / "config.json", "{\"md_font\":\"old\"}");
  write_file(roaming("Old") / "only-old.txt", "old");
  write_file(local("Old") / "katex/katex.min.js", "old katex");
  write_file(roaming("New") / "config.json", "{\"md_font\":\"new\"}");
  write_file(roaming("New") / "custom.css", "new css");
  write_file(local("New") / "mermaid.min.js", "new mermaid");
  write_file(pkgs / "Unrelated/LocalCache/Local/quorel/other", "x");
  fs::last_write_time(roaming("Old") / "config.json", fs::file_time_type::clock::now() - std::chrono::hours(24));
  // An existing target is never replaced.
  write_file(root / "roaming/quorel/custom.css", "mine");

  auto r = run_quorel({"-x"}, opts());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(root / "roaming/quorel/config.json"), "{\"md_font\":\"new\"}");
  EXPECT_EQ(read_file(root / "roaming/quorel/custom.css"), "mine");
  EXPECT_EQ(read_file(root / "roaming/quorel/only-old.txt"), "old");
  EXPECT_EQ(read_file(root / "local/quorel/katex/katex.min.js"), "old katex");
  EXPECT_EQ(read_file(root / "local/quorel/mermaid.min.js"), "new mermaid");
  EXPECT_FALSE(fs::exists(root / "local/quorel/other"));
  std::string log = read_file(root / "local/quorel/logs/quorel-debug.log");
  EXPECT_NE(log.find("[migrate] " + (roaming("New") / "config.json").string() + " -> " +
                     (root / "roaming/quorel/config.json").string()),
            std::string::npos)
      << log;

  // Maintenance switches skip the copy.
  write_file(roaming("New") / "late.txt", "late");
  run_quorel({"--help"}, opts());
  EXPECT_FALSE(fs::exists(root / "roaming/quorel/late.txt"));
  run_quorel({"-x"}, opts());
  EXPECT_TRUE(fs::exists(root / "roaming/quorel/late.txt"));
}

TEST_F(CliTest, PackagedAppDataGoesToTheLocalFolderWithoutAppData) {
  write_file(root / "local/Packages/P/LocalCache/Roaming/quorel/config.json", "{}");
  auto o = opts();
  o.env["APPDATA"] = std::nullopt;
  run_quorel({"-x"}, o);
  EXPECT_TRUE(fs::exists(root / "local/quorel/config.json"));
}

TEST_F(CliTest, InstallUninstallAndUnbindTwice) {
  const fs::path entry = root / "home/.local/share/applications/quorel.desktop";
  const fs::path mimeapps = root / "home/.config/mimeapps.list";
  const std::string exe = fs::canonical(QUOREL_BIN).string();
  const std::string install_out =
      zh("cli.ctxMenuInstalled") + "\n" + zh("cli.ctxMenuInstalledHint") + "\n" + zh("cli.ctxMenuExplorerHint") + "\n";
  for (int round = 0; round < 2; ++round) {
    auto r = run_quorel({"--install"}, opts());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, install_out);
    const std::string text = read_file(entry);
    EXPECT_NE(text.find("\nExec=" + exe + " %f\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=text/markdown;text/x-markdown;\n"), std::string::npos) << text;
  }
  auto r = run_quorel({"-u"}, opts());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, zh("cli.ctxMenuUninstalled") + "\n" + zh("cli.ctxMenuAllUninstalled") + "\n");
  EXPECT_FALSE(fs::exists(entry));
  r = run_quorel({"--uninstall"}, opts());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, zh("cli.ctxMenuNotFound") + "\n");

  // Unbinding gives back the previous default and is safe to repeat.
  write_file(root / "home/.local/share/applications/typora.desktop",
             "[Desktop Entry]\nType=Application\nName=Typora\nExec=/bin/true %f\nMimeType=text/markdown;\n");
  write_file(mimeapps, "[Default Applications]\ntext/markdown=quorel.desktop;\n");
  write_file(config_file(), R"({"md_backup":"typora.desktop"})");
  for (int round = 0; round < 2; ++round) {
    r = run_quorel({"--unbind"}, opts());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, zh("serverMsg.defaultRemoved") + "\n");
    EXPECT_EQ(read_file(mimeapps), "[Default Applications]\ntext/markdown=typora.desktop;\n");
  }
}

TEST_F(CliTest, ViewerTakesItsLanguageFromTheSettingsElseTheSystem) {
  struct Case {
    const char* config;
    const char* system;
    quorel::Language expected;
  };
  const std::vector<Case> cases = {
      {R"({"language":"en"})", "zh_CN.UTF-8", quorel::Language::En},
      {R"({"language":"zh-CN"})", "en_US.UTF-8", quorel::Language::ZhCN},
      {R"({"language":"EN"})", "zh_TW", quorel::Language::ZhCN},
      {R"({})", "en_GB", quorel::Language::En},
  };
  write_file(root / "doc.md", "# x\n");
  for (const auto& c : cases) {
    write_file(config_file(), c.config);
    auto o = opts();
    o.env["LANGUAGE"] = c.system;
    o.env["PORT"] = "0";
    auto viewer = start_quorel({"doc.md"}, o);
    quorel::i18n_set_language(c.expected);
    std::string label = quorel::i18n_t_args("cli.fileLabel", {{"path", ""}});
    quorel::i18n_set_language(quorel::Language::ZhCN);
    EXPECT_TRUE(viewer->wait_for_output(label, std::chrono::seconds(10))) << c.config << " " << viewer->out();
    viewer->send_signal(SIGTERM);
    EXPECT_EQ(viewer->wait_exit(std::chrono::seconds(10)), 0);
  }
}
