// The external-editor routes over real HTTP: the real binary with a PATH of
// fake editors that record their arguments, never a real editor.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "support/fake_editor.h"
#include "support/headless_viewer.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

using Args = std::vector<std::string>;

// Where this desktop's editors are looked for beyond PATH; a machine that has
// one of them would make the "nothing installed" cases start a real editor.
bool real_editor_installed() {
  for (const char* p : {"/opt/sublime_text/sublime_text", "/opt/sublime_text_3/sublime_text", "/snap/bin/subl",
                        "/usr/local/bin/subl", "/usr/share/code/bin/code", "/snap/bin/code", "/usr/local/bin/code",
                        "/snap/bin/notepad-plus-plus"}) {
    std::error_code ec;
    if (fs::exists(p, ec)) return true;
  }
  return false;
}

#define SKIP_IF_REAL_EDITORS() \
  if (real_editor_installed()) GTEST_SKIP() << "an editor is installed in a fixed place"

struct ViewerSetup {
  std::string doc_name = "doc.md";
  std::string doc_text = "# Doc\n";
  // Fake editors to put in the PATH folder (each records to "<name>.args").
  std::vector<std::string> fakes;
  std::optional<std::string> md_editor;
  // Runs before the start, with the root folder.
  std::function<void(const fs::path& root)> prepare;
};

// One headless viewer whose PATH holds only the fake editors.
class Viewer {
 public:
  explicit Viewer(const ViewerSetup& setup) {
    fs::create_directories(bin());
    doc_ = root_ / "docs" / setup.doc_name;
    write_file(doc_, setup.doc_text);
    for (const auto& name : setup.fakes) write_recorder(bin() / name, log_of(name));
    if (setup.prepare) setup.prepare(root_.path());
    RunOptions opts;
    opts.env = headless_env(root_.path());
    opts.env["PATH"] = bin().string();
    opts.env["MD_EDITOR"] = setup.md_editor ? std::optional<std::string>(with_bin(*setup.md_editor)) : std::nullopt;
    proc_ = start_quorel({doc_.string()}, opts);
    if (!proc_->wait_for_output("exit\n\n", 20s)) return;
    port_ = banner_port(proc_->out());
    if (port_ == 0) return;
    token_ = live_token(root_.path(), port_);
    // Replies in one known language.
    post("/api/lang", json{{"lang", "en"}});
  }

  int port() const { return port_; }
  std::string err() const { return proc_->err(); }
  const fs::path& doc() const { return doc_; }
  fs::path root() const { return root_.path(); }
  fs::path bin() const { return root_ / "bin dir"; }
  // The text with every "$BIN" replaced by the fake folder.
  std::string with_bin(std::string text) const {
    const std::string dir = bin().string();
    for (auto at = text.find("$BIN"); at != std::string::npos; at = text.find("$BIN", at + dir.size()))
      text.replace(at, 4, dir);
    return text;
  }
  fs::path log_of(const std::string& fake) const { return root_ / (fake + ".args"); }
  fs::path config_dir() const { return root_ / "roaming" / "quorel"; }
  json config() const { return json::parse(read_file(config_dir() / "config.json")); }
  void break_config_save() const { fs::create_directories(config_dir() / "config.json.tmp" / "x"); }

  // Waits until standard error holds `text`.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout = 30s) const {
    auto until = std::chrono::steady_clock::now() + scaled(timeout);
    while (std::chrono::steady_clock::now() < until) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Result get(const std::string& path) const { return client().Get(path); }
  httplib::Result post(const std::string& path, const std::string& body) const {
    httplib::Headers h{{"x-quorel-token", token_}};
    return client().Post(path, h, body, "application/json");
  }
  httplib::Result post(const std::string& path, const json& body) const { return post(path, body.dump()); }
  httplib::Result open_source(const std::string& text) const { return post("/_open-source", json{{"text", text}}); }

 private:
  TempDir root_;
  fs::path doc_;
  std::unique_ptr<BackgroundProcess> proc_;
  int port_ = 0;
  std::string token_;
};

json body_of(const httplib::Result& r) { return json::parse(r->body); }

#define ASSERT_VIEWER(v) ASSERT_NE((v).port(), 0) << (v).err()

TEST(EditorRoute, GetListsCurrentAndAvailable) {
  SKIP_IF_REAL_EDITORS();
  {
    Viewer v({});
    ASSERT_VIEWER(v);
    auto r = v.post("/_editor/available", json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body,
              R"({"available":{"code":false,"emeditor":false,"notepad":true,"notepad++":false,"subl":false},)"
              R"("current":""})");
  }
  // On PATH, or through an App Paths entry (machine or user) naming a program file.
  ViewerSetup setup;
  setup.fakes = {"subl", "notepad++"};
  setup.prepare = [](const fs::path& root) {
    ScopedEnv reg("QUOREL_REGISTRY_FILE", (root / "registry.json").string());
    const std::string app_paths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    fs::path em = root / "em" / "EmEditor";
    write_recorder(em, root / "em.args");
    ASSERT_TRUE(platform::reg_create_key(platform::RegRoot::CurrentUser, app_paths + "EmEditor.exe"));
    ASSERT_TRUE(platform::reg_set_string(platform::RegRoot::CurrentUser, app_paths + "EmEditor.exe", "", em.string()));
    // Not a program file: does not count.
    write_file(root / "code.txt", "x");
    ASSERT_TRUE(platform::reg_create_key(platform::RegRoot::LocalMachine, app_paths + "code.exe"));
    ASSERT_TRUE(platform::reg_set_string(platform::RegRoot::LocalMachine, app_paths + "code.exe", "",
                                         (root / "code-missing").string()));
  };
  Viewer v(setup);
  ASSERT_VIEWER(v);
  ASSERT_TRUE(v.post("/_editor", json{{"editor", "subl"}}));
  // A GET (which any page can send) starts no editor probe: nothing is known yet.
  auto before = v.get("/_editor");
  ASSERT_TRUE(before);
  EXPECT_EQ(body_of(before), json::parse(R"({"available":{"code":false,"emeditor":false,"notepad":true,)"
                                         R"("notepad++":false,"subl":false},"current":"subl"})"));
  // The lookup is a POST with the token; without it nothing runs.
  EXPECT_EQ(v.client().Post("/_editor/available", "{}", "application/json")->status, 403);
  auto r = v.post("/_editor/available", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(body_of(r), json::parse(R"({"available":{"code":false,"emeditor":true,"notepad":true,)"
                                    R"("notepad++":true,"subl":true},"current":"subl"})"));
  // Afterwards GET reports what the lookup found.
  EXPECT_EQ(body_of(v.get("/_editor")), body_of(r));
}

TEST(EditorRoute, PostStoresTheTextUnchanged) {
  Viewer v({});
  ASSERT_VIEWER(v);
  for (std::string value : {"  code  ", "\"/opt/x y/ed\" {file}:{line}", "", "emeditor"}) {
    auto r = v.post("/_editor", json{{"editor", value}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":true})");
    EXPECT_EQ(v.config().at("editor"), value);
    auto g = v.get("/_editor");
    ASSERT_TRUE(g);
    EXPECT_EQ(body_of(g).at("current"), value);
  }
  struct Refused {
    std::string body;
    int status;
  };
  for (const auto& c : std::vector<Refused>{{"{}", 422}, {R"({"editor":5})", 422}, {"{", 400}}) {
    auto r = v.post("/_editor", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
  }
  EXPECT_EQ(v.config().at("editor"), "emeditor");

  v.break_config_save();
  auto r = v.post("/_editor", json{{"editor", "subl"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  auto b = body_of(r);
  EXPECT_EQ(b.at("ok"), false);
  EXPECT_TRUE(b.at("error").get<std::string>().starts_with("Failed to save config: ")) << r->body;
}

// Which editor starts, with which arguments, down the fall-back chain.
TEST(OpenSourceRoute, FallBackChain) {
  SKIP_IF_REAL_EDITORS();
  struct Case {
    std::string name;
    std::vector<std::string> fakes;
    std::optional<std::string> md_editor;  // "$BIN" stands for the fake folder
    std::string editor;                    // the setting, "$BIN" as above
    std::string started;                   // fake whose log gets the arguments
    std::function<Args(const std::string& path)> want;
    std::vector<std::string> err_lines;
  };
  const std::vector<Case> cases = {
      {"MD_EDITOR template with a quoted program path",
       {"my ed"}, "\"$BIN/my ed\" +{line} \"{file}\"", "code", "my ed",
       [](const std::string& p) { return Args{"+3", p}; }, {}},
      {"MD_EDITOR program name gets path and line",
       {"ed", "subl"}, "ed --wait", "subl", "ed",
       [](const std::string& p) { return Args{"--wait", p, "3"}; }, {}},
      {"MD_EDITOR that cannot start falls to the configured editor",
       {"subl"}, "no-such-ed", "subl", "subl",
       [](const std::string& p) { return Args{p + ":3"}; },
       {"MD_EDITOR spawn failed: no-such-ed: No such file or directory, falling back to auto-detect\n"}},
      {"blank MD_EDITOR is skipped",
       {"notepad++"}, "   ", "notepad++", "notepad++",
       [](const std::string& p) { return Args{"-n3", p}; }, {}},
      {"configured code not installed: auto-detect starts notepad",
       {"notepad"}, std::nullopt, "code", "notepad",
       [](const std::string& p) { return Args{p}; },
       {"code spawn failed: code: No such file or directory, falling back to auto-detect\n"}},
      {"auto-detect prefers VS Code over Notepad++",
       {"code", "notepad++", "notepad"}, std::nullopt, "", "code",
       [](const std::string& p) { return Args{"--goto", p + ":3"}; }, {}},
      {"EmEditor by full path in any letter case",
       {"EMEDITOR"}, std::nullopt, "$BIN/EMEDITOR", "EMEDITOR",
       [](const std::string& p) { return Args{"/l", "3", p}; }, {}},
      {"configured template",
       {"ed"}, std::nullopt, "ed --line={line} {file}", "ed",
       [](const std::string& p) { return Args{"--line=3", p}; }, {}},
      {"configured program with words",
       {"gedit"}, std::nullopt, "gedit -s", "gedit",
       [](const std::string& p) { return Args{"-s", p, "3"}; }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerSetup setup;
    setup.doc_text = "# Title\nfirst\nsecond\n";
    setup.fakes = c.fakes;
    setup.md_editor = c.md_editor;
    Viewer v(setup);
    ASSERT_VIEWER(v);
    ASSERT_EQ(v.post("/_editor", json{{"editor", v.with_bin(c.editor)}})->status, 200);
    auto r = v.open_source("second");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, R"({"line":3,"ok":true})");
    auto args = wait_for_args(v.log_of(c.started));
    ASSERT_TRUE(args) << v.err();
    EXPECT_EQ(*args, c.want(v.doc().string()));
    for (const auto& line : c.err_lines) EXPECT_NE(v.err().find(line), std::string::npos) << v.err();
    // Only the one editor started.
    for (const auto& other : c.fakes) {
      if (other == c.started) continue;
      EXPECT_FALSE(fs::exists(v.log_of(other))) << other;
    }
  }
}

// The line of the selection: the first line holding it, or lying wholly inside it.
TEST(OpenSourceRoute, LineOfTheSelection) {
  ViewerSetup setup;
  setup.fakes = {"ed"};
  setup.md_editor = "ed";
  setup.doc_text =
      "# The **word** heading\r\n"
      "\r\n"
      "Some *text* here\r\n"
      "and a word again\r\n"
      "\r\n"
      "- item   one\r\n"
      "中文内容一二三四五六七八九十甲乙丙丁戊己庚辛\r\n";
  Viewer v(setup);
  ASSERT_VIEWER(v);
  struct Case {
    std::string text;
    std::uint64_t line;
  };
  const std::vector<Case> cases = {
      {"word", 1},                              // heading first, though it occurs later too
      {"text here", 3},                         // emphasis marks do not count
      {"here\nand a word again\n\n- item", 4},  // spans lines: the first wholly inside
      {"item one", 6},                          // runs of blanks are one
      {"nowhere at all", 1},
      {"戊己庚", 7},
  };
  for (const auto& c : cases) {
    fs::remove(v.log_of("ed"));
    auto r = v.open_source(c.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << c.text << ": " << r->body;
    EXPECT_EQ(body_of(r).value("line", 0), c.line) << c.text;
    auto args = wait_for_args(v.log_of("ed"));
    ASSERT_TRUE(args) << c.text;
    EXPECT_EQ(*args, (Args{v.doc().string(), std::to_string(c.line)})) << c.text;
  }
  std::string path = v.doc().string();
  EXPECT_TRUE(v.wait_for_err("[编辑] 打开 " + path + ":1 (搜索: word)\n")) << v.err();

  // An excerpt of at most 50 bytes, cut on a character boundary: 16 characters.
  std::string long_cn = "中文内容一二三四五六七八九十甲乙丙丁戊己庚辛";
  auto r = v.open_source(long_cn);
  ASSERT_TRUE(r);
  EXPECT_EQ(body_of(r).value("line", 0), 7u);
  EXPECT_TRUE(v.wait_for_err("[编辑] 打开 " + path + ":7 (搜索: " + long_cn.substr(0, 48) + ")\n")) << v.err();
}

TEST(OpenSourceRoute, EmptySelectionDoesNotReadTheFile) {
  ViewerSetup setup;
  setup.fakes = {"ed"};
  setup.md_editor = "ed";
  Viewer v(setup);
  ASSERT_VIEWER(v);
  fs::remove(v.doc());
  auto r = v.open_source("");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"line":1,"ok":true})");
  auto args = wait_for_args(v.log_of("ed"));
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (Args{v.doc().string(), "1"}));
  EXPECT_TRUE(v.wait_for_err("[编辑] 打开 " + v.doc().string() + ":1 (无选中文字)\n")) << v.err();

  fs::remove(v.log_of("ed"));
  r = v.open_source("some words");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  auto b = body_of(r);
  EXPECT_EQ(b.at("ok"), false);
  EXPECT_TRUE(b.at("error").get<std::string>().starts_with("Failed to read the file: ")) << r->body;
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(v.log_of("ed")));

  for (std::string bad : {"{}", R"({"text":null})", R"({"text":["a"]})"}) {
    auto refused = v.post("/_open-source", bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422) << bad;
  }
}

TEST(OpenSourceRoute, NothingStartsGivesTheError) {
  SKIP_IF_REAL_EDITORS();
  Viewer v({});
  ASSERT_VIEWER(v);
  auto r = v.open_source("");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_of(r), (json{{"error", "Failed to open the editor: notepad: No such file or directory"},
                              {"ok", false}}));
}

// A document name with blanks, quotes, ";", "$(...)" and placeholders stays
// one argument and runs nothing.
TEST(OpenSourceRoute, DocumentNameIsOneArgument) {
  ViewerSetup setup;
  setup.fakes = {"ed"};
  setup.doc_name = "a b 'c' \"d\"; touch PWNED $(touch PWNED2) {line} {file}.md";
  setup.doc_text = "one\ntwo\n";
  setup.md_editor = "ed --at={line} {file}";
  Viewer v(setup);
  ASSERT_VIEWER(v);
  auto r = v.open_source("two");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"line":2,"ok":true})");
  auto args = wait_for_args(v.log_of("ed"));
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (Args{"--at=2", v.doc().string()}));
  for (const auto& entry : fs::recursive_directory_iterator(v.root())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "PWNED" && name != "PWNED2") << entry.path();
  }
  EXPECT_FALSE(fs::exists("PWNED"));
  EXPECT_FALSE(fs::exists("PWNED2"));
}

}  // namespace
}  // namespace quorel::test
