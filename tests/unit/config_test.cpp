#include "config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "hwid.h"
#include "support/test_support.h"

using namespace quorel;
using quorel::test::read_file;
using quorel::test::ScopedEnv;
using quorel::test::TempDir;
using quorel::test::write_file;

namespace {

const char* kDefaultFile = R"({
  "md_backup": "",
  "usage_count": 0,
  "device_id": "@DEV@",
  "editor": "",
  "editor_mode": {
    "snippets": {},
    "split_width": null
  },
  "window_width": 0,
  "window_height": 0,
  "window_x": 0,
  "window_y": 0,
  "window_maximized": false,
  "md_font": "",
  "hard_soft_breaks": false,
  "cfg_version": 0,
  "hw_device_id": "@HW@",
  "language": null,
  "theme": "",
  "last_update_check_ts": 0,
  "update_available_version": "",
  "update_url": "",
  "update_changelog": "",
  "update_setup_url": "",
  "update_setup_sha256": "",
  "ui": {
    "zoom_fs": null,
    "zoom_mw": null,
    "toc_width": null,
    "toc_tab": null,
    "toc_visible": null,
    "toc_gap": null,
    "toc_fs": null,
    "color_scheme": null,
    "live_edit_toolbar": null,
    "shortcut_live_edit": null,
    "shortcut_dual_edit": null,
    "shortcut_external_edit": null,
    "history_enabled": null,
    "favorites_enabled": null,
    "code_lineno": null,
    "code_wrap": null,
    "edit_swapped": null,
    "corner_style": null
  },
  "feedback_pending_threads": [],
  "feedback_seen_reply_ids": [],
  "feedback_reply_show_counts": {}
})";

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

bool looks_like_identifier(const std::string& id) {
  static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, shape);
}

class ConfigTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv appdata{"APPDATA", (dir / "roaming").string()};
  ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
  ScopedEnv registry{"QUOREL_REGISTRY_FILE", (dir / "registry.json").string()};
  std::filesystem::path file() const { return dir / "roaming/quorel/config.json"; }
};

}  // namespace

TEST_F(ConfigTest, FirstStartWritesTheDefaultFileWithNewIdentifiers) {
  AppConfig cfg = config_load();
  EXPECT_TRUE(looks_like_identifier(cfg.device_id)) << cfg.device_id;
  EXPECT_TRUE(looks_like_identifier(cfg.hw_device_id)) << cfg.hw_device_id;
  std::string expected = replace_all(replace_all(kDefaultFile, "@DEV@", cfg.device_id), "@HW@", cfg.hw_device_id);
  EXPECT_EQ(read_file(file()), expected);
  // A second load keeps the identifiers and the bytes.
  AppConfig again = config_load();
  EXPECT_EQ(again.device_id, cfg.device_id);
  EXPECT_EQ(read_file(file()), expected);
}

TEST_F(ConfigTest, BadFilesLoadAsDefaults) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text where a number belongs", R"({"window_x":"12","md_font":"Keep"})"},
      {"negative unsigned", R"({"window_width":-1,"md_font":"Keep"})"},
      {"unsigned out of range", R"({"usage_count":4294967296,"md_font":"Keep"})"},
      {"signed out of range", R"({"window_y":2147483648,"md_font":"Keep"})"},
      {"fraction for an integer", R"({"window_width":1.5,"md_font":"Keep"})"},
      {"wrong nested type", R"({"ui":{"toc_visible":1},"md_font":"Keep"})"},
      {"null record", R"({"ui":null,"md_font":"Keep"})"},
      {"wrong map value", R"({"feedback_reply_show_counts":{"a":"1"},"md_font":"Keep"})"},
      {"duplicate key", R"({"md_font":"Keep","md_font":"Again"})"},
      {"trailing text", R"({"md_font":"Keep"} x)"},
      {"not an object", R"(["md_font"])"},
      {"not UTF-8", "{\"md_font\":\"\xff\"}"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    write_file(file(), text);
    AppConfig cfg = config_load();
    EXPECT_EQ(cfg.md_font, "") << name;
    EXPECT_TRUE(looks_like_identifier(cfg.device_id)) << name;
    EXPECT_NE(read_file(file()).find("\"md_font\": \"\""), std::string::npos) << name;
  }
}

TEST_F(ConfigTest, ReadsEveryKindOfValueAndWritesItBack) {
  write_file(file(), R"({
    "md_backup": "Typora.md", "usage_count": 7, "device_id": "d", "hw_device_id": "h",
    "editor": "code", "editor_mode": {"snippets": {";d": "2026"}, "split_width": 480},
    "window_width": 1200, "window_height": 800, "window_x": -8, "window_y": -2147483648,
    "window_maximized": true, "window_mon_x": -1920, "md_code_font": "Fira Code",
    "hard_soft_breaks": true, "cfg_version": 3, "language": "en", "theme": "dark",
    "last_update_check_ts": 18446744073709551615, "ui": {"zoom_fs": 1.25, "toc_gap": -4,
    "files_enabled": false, "history_enabled": null, "color_scheme": "mint"},
    "feedback_pending_threads": [{"id": 1, "replies": []}], "feedback_seen_reply_ids": ["r1"],
    "feedback_reply_show_counts": {"r2": 3}, "unknown_key": {"nested": true}
  })");
  AppConfig cfg = config_load();
  EXPECT_EQ(cfg.md_backup, "Typora.md");
  EXPECT_EQ(cfg.usage_count, 7u);
  EXPECT_EQ(cfg.device_id, "d");
  EXPECT_EQ(cfg.editor_mode.snippets.at(";d"), "2026");
  EXPECT_EQ(cfg.editor_mode.split_width, 480u);
  EXPECT_EQ(cfg.window_x, -8);
  EXPECT_EQ(cfg.window_y, INT32_MIN);
  EXPECT_EQ(cfg.window_mon_x, -1920);
  EXPECT_FALSE(cfg.window_mon_y.has_value());
  EXPECT_EQ(cfg.language, "en");
  EXPECT_EQ(cfg.last_update_check_ts, UINT64_MAX);
  EXPECT_EQ(cfg.ui.zoom_fs, 1.25);
  EXPECT_EQ(cfg.ui.files_enabled, false);
  EXPECT_FALSE(cfg.ui.history_enabled.has_value());
  EXPECT_EQ(cfg.feedback_pending_threads.at(0)["id"], 1);
  EXPECT_EQ(cfg.feedback_reply_show_counts.at("r2"), 3u);

  ASSERT_TRUE(config_save(cfg).ok());
  std::string text = read_file(file());
  EXPECT_EQ(text.find("unknown_key"), std::string::npos);
  EXPECT_NE(text.find("\"window_mon_x\": -1920,\n  \"md_font\""), std::string::npos);
  EXPECT_EQ(text.find("window_mon_y"), std::string::npos);
  EXPECT_NE(text.find("\"md_code_font\": \"Fira Code\""), std::string::npos);
  EXPECT_NE(text.find("\"files_enabled\": false"), std::string::npos);
  EXPECT_EQ(text.find("wordcount_enabled"), std::string::npos);
  EXPECT_NE(text.find("\"history_enabled\": null"), std::string::npos);
  EXPECT_NE(text.find("\"language\": \"en\""), std::string::npos);
  auto round = config_from_text(text);
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(*round, cfg);
}

TEST_F(ConfigTest, LanguageNullAndAbsentBothFollowTheSystem) {
  for (const char* text : {R"({"language":null})", R"({})"}) {
    write_file(file(), text);
    EXPECT_FALSE(config_load().language.has_value()) << text;
    EXPECT_NE(read_file(file()).find("\"language\": null"), std::string::npos);
  }
}

TEST_F(ConfigTest, FolderChains) {
  {
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    ScopedEnv profile("USERPROFILE", (dir / "profile").string());
    EXPECT_EQ(config_path(), dir / "profile/quorel/config.json");
    EXPECT_EQ(local_data_dir(), dir / "local/quorel");
    ScopedEnv empty_local("LOCALAPPDATA", "");
    EXPECT_EQ(local_data_dir(), dir / "profile/quorel");
  }
  {
    ScopedEnv a("APPDATA", std::nullopt), u("USERPROFILE", std::nullopt), l("LOCALAPPDATA", std::nullopt);
    ScopedEnv home("HOME", (dir / "home").string());
    ScopedEnv xc("XDG_CONFIG_HOME", std::nullopt), xd("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(config_dir(), dir / "home/.config/quorel");
    EXPECT_EQ(local_data_dir(), dir / "data/quorel");
  }
  EXPECT_EQ(custom_css_path(), dir / "roaming/quorel/custom.css");
}

TEST_F(ConfigTest, OverlappingSavesNeverLeaveABrokenFile) {
  AppConfig base = config_load();
  // Threads of this process and two other processes save at once.
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      AppConfig c = base;
      for (int i = 0; i < 200; ++i) {
        c.usage_count = static_cast<uint32_t>(1000 * (p + 1) + i);
        c.update_changelog = std::string(static_cast<size_t>(i % 7) * 500, 'x');
        (void)config_save(c);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      AppConfig c = base;
      for (int i = 0; i < 200; ++i) {
        c.usage_count = static_cast<uint32_t>(t * 100 + i);
        c.md_font = std::string(static_cast<size_t>((i + t) % 5) * 700, 'f');
        (void)config_save(c);
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(config_from_text(read_file(file())).has_value()) << "broken file at read " << i;
  }
  for (auto& t : threads) t.join();
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  auto last = config_from_text(read_file(file()));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->device_id, base.device_id);
}

TEST(Identifiers, ShapeAndStability) {
  for (int i = 0; i < 20; ++i) {
    std::string id = new_device_id();
    EXPECT_TRUE(looks_like_identifier(id)) << id;
    EXPECT_EQ(id[14], '4');
  }
  EXPECT_NE(new_device_id(), new_device_id());
  EXPECT_EQ(hardware_id(), hardware_id());
  // Machines without either value all share the identifier of "|".
  EXPECT_EQ(hardware_id_from("", ""), hardware_id_from("", ""));
  EXPECT_NE(hardware_id_from("", ""), hardware_id_from("guid", ""));
  EXPECT_TRUE(looks_like_identifier(hardware_id_from("", "")));
}
