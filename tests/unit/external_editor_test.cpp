// Editor commands: templates, placeholders, the configured-editor table, the
// auto-detect order, the App Paths print-out, and starting a recording fake.
#include "external_editor.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "support/fake_editor.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quorel::test {
namespace {

using Args = std::vector<std::string>;

EditorResolver none_found() {
  return [](const std::string&) { return std::optional<std::string>(); };
}

EditorResolver found_at(std::string prefix) {
  return [prefix](const std::string& name) { return std::optional<std::string>(prefix + name); };
}

TEST(EditorPlaceholders, FillEveryPlaceholderOnce) {
  struct Case {
    std::string word, path;
    std::uint64_t line;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"{file}", "/d/a b.md", 7, "/d/a b.md"},
      {"{file}:{line}", "/d/a.md", 12, "/d/a.md:12"},
      {"--goto={file}#{line}{line}", "/x.md", 3, "--goto=/x.md#33"},
      {"plain", "/x.md", 3, "plain"},
      {"{fil}{lin}{ file}", "/x.md", 3, "{fil}{lin}{ file}"},
      {"{{file}}", "/x.md", 3, "{/x.md}"},
      {"", "/x.md", 3, ""},
      {"{line}", "/x.md", 18446744073709551615ull, "18446744073709551615"},
      // Text that came from the path is not substituted again.
      {"{file}", "/d/notes{line}.md", 9, "/d/notes{line}.md"},
      {"{line}:{file}", "/d/{file}{line}.md", 2, "2:/d/{file}{line}.md"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill_editor_placeholders(c.word, c.path, c.line), c.want) << c.word << " / " << c.path;
}

TEST(EditorPlaceholders, HasFilePlaceholder) {
  EXPECT_TRUE(has_file_placeholder("ed {file}"));
  EXPECT_TRUE(has_file_placeholder("ed --x={file}:{line}"));
  EXPECT_FALSE(has_file_placeholder("ed {line}"));
  EXPECT_FALSE(has_file_placeholder("ed {FILE}"));
  EXPECT_FALSE(has_file_placeholder(""));
}

TEST(EditorTemplate, SplitsQuotesAndFillsEachWord) {
  struct Case {
    std::string tmpl;
    EditorCommand want;
  };
  const std::string path = "/home/u/my docs/it's \"x\"; rm -rf ~.md";
  const std::vector<Case> cases = {
      {R"("/opt/My Editor/ed" {file} {line})", {"/opt/My Editor/ed", {path, "5"}}},
      {"ed  --line {line}\t{file}  ", {"ed", {"--line", "5", path}}},
      {"ed {file}:{line}", {"ed", {path + ":5"}}},
      {R"(ed "--title=a b" "{file}")", {"ed", {"--title=a b", path}}},
      {R"(e"d x"y {file})", {"ed xy", {path}}},
      {R"(ed "" {file})", {"ed", {path}}},
      // An unclosed quote runs to the end.
      {R"(ed "{file} {line})", {"ed", {path + " 5"}}},
      {"ed\u3000{file}", {"ed", {path}}},
  };
  for (const auto& c : cases) {
    auto cmd = parse_editor_template(c.tmpl, path, 5);
    ASSERT_TRUE(cmd) << c.tmpl << ": " << cmd.error();
    EXPECT_EQ(*cmd, c.want) << c.tmpl;
  }
}

TEST(EditorTemplate, NoWordIsAnError) {
  for (std::string tmpl : {"", "   ", "\"\"", " \"\" \t \"\" "}) {
    auto cmd = parse_editor_template(tmpl, "/x.md", 1);
    ASSERT_FALSE(cmd) << tmpl;
    EXPECT_EQ(cmd.error(), "编辑器命令模板为空");
  }
}

TEST(MdEditorCommand, TemplateOrProgramWithPathAndLine) {
  auto tmpl = md_editor_command(R"("/opt/a b/ed" -l {line} {file})", "/d/x.md", 4);
  ASSERT_TRUE(tmpl);
  ASSERT_TRUE(*tmpl);
  EXPECT_EQ(**tmpl, (EditorCommand{"/opt/a b/ed", {"-l", "4", "/d/x.md"}}));

  // Without "{file}" the words are not unquoted; path and line follow them.
  auto words = md_editor_command("  ed --wait \"x\"  ", "/d/x y.md", 4);
  ASSERT_TRUE(words);
  ASSERT_TRUE(*words);
  EXPECT_EQ(**words, (EditorCommand{"ed", {"--wait", "\"x\"", "/d/x y.md", "4"}}));

  auto single = md_editor_command("ed", "/d/x.md", 9);
  ASSERT_TRUE(single);
  ASSERT_TRUE(*single);
  EXPECT_EQ(**single, (EditorCommand{"ed", {"/d/x.md", "9"}}));

  for (std::string blank : {"", "  ", "\t\n"}) {
    auto none = md_editor_command(blank, "/d/x.md", 1);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << "'" << blank << "'";
  }
}

TEST(ConfiguredEditor, TableOfSettings) {
  struct Case {
    std::string editor;
    EditorResolver resolve;
    EditorCommand want;
    std::string label;
  };
  const std::string p = "/d/a b.md";
  const std::string notepad = platform::plain_text_editor();
  const std::vector<Case> cases = {
      {"subl", found_at("/opt/"), {"/opt/subl", {p + ":8"}}, "subl"},
      {"subl", none_found(), {"subl", {p + ":8"}}, "subl"},
      {"code", found_at("/usr/share/"), {"/usr/share/code", {"--goto", p + ":8"}}, "code"},
      {"code", none_found(), {"code", {"--goto", p + ":8"}}, "code"},
      {"notepad++", none_found(), {"notepad++", {"-n8", p}}, "notepad++"},
      {"emeditor", found_at("/x/"), {"/x/emeditor", {"/l", "8", p}}, "emeditor"},
      {"notepad", found_at("/never/"), {notepad, {p}}, "notepad"},
      // Compared exactly as stored.
      {"Code", none_found(), {"Code", {p, "8"}}, "configured editor"},
      {" code", none_found(), {"code", {p, "8"}}, "configured editor"},
      {"gedit --new-window", none_found(), {"gedit", {"--new-window", p, "8"}}, "configured editor"},
      {"ed {file} +{line}", found_at("/never/"), {"ed", {p, "+8"}}, "configured editor template"},
      // A path to a program is never split.
      {"/opt/My Tools/EMEDITOR", none_found(), {"/opt/My Tools/EMEDITOR", {"/l", "8", p}}, "configured editor"},
      {"C:\\Tools\\EmEditor\\EmEditor.exe", none_found(),
       {"C:\\Tools\\EmEditor\\EmEditor.exe", {"/l", "8", p}}, "configured editor"},
      {"/opt/Notepad++/run", none_found(), {"/opt/Notepad++/run", {"-n8", p}}, "configured editor"},
      {"my editor.EXE", none_found(), {"my editor.EXE", {p, "8"}}, "configured editor"},
      {"/usr/bin/gedit", none_found(), {"/usr/bin/gedit", {p, "8"}}, "configured editor"},
  };
  for (const auto& c : cases) {
    auto got = configured_editor_command(c.editor, p, 8, c.resolve);
    ASSERT_TRUE(got) << c.editor;
    ASSERT_TRUE(*got) << c.editor;
    EXPECT_EQ((*got)->command, c.want) << c.editor;
    EXPECT_EQ((*got)->label, c.label) << c.editor;
  }
  for (std::string blank : {"", "   ", "\t"}) {
    auto none = configured_editor_command(blank, p, 8, found_at("/x/"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
}

TEST(AutoDetect, FirstAvailableWinsAndNotepadLast) {
  auto only = [](std::vector<std::string> names) -> EditorResolver {
    return [names](const std::string& name) -> std::optional<std::string> {
      for (const auto& n : names)
        if (n == name) return "/bin/" + name;
      return std::nullopt;
    };
  };
  const std::string p = "/d/x.md";
  EXPECT_EQ(auto_detect_command(p, 3, only({"subl", "code", "notepad++"}), "np"),
            (EditorCommand{"/bin/subl", {"/d/x.md:3"}}));
  EXPECT_EQ(auto_detect_command(p, 3, only({"code", "notepad++"}), "np"),
            (EditorCommand{"/bin/code", {"--goto", "/d/x.md:3"}}));
  EXPECT_EQ(auto_detect_command(p, 3, only({"notepad++"}), "np"), (EditorCommand{"/bin/notepad++", {"-n3", p}}));
  // EmEditor is never auto-detected.
  EXPECT_EQ(auto_detect_command(p, 3, only({"emeditor"}), "np"), (EditorCommand{"np", {p}}));
}

TEST(RegQuery, PrintOutReadLikeTheTool) {
  TempDir dir;
  ScopedEnv reg("QUOREL_REGISTRY_FILE", (dir / "registry.json").string());
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\EmEditor.exe";
  ASSERT_TRUE(platform::reg_create_key(platform::RegRoot::CurrentUser, key));
  ASSERT_TRUE(platform::reg_set_string(platform::RegRoot::CurrentUser, key, "", "/opt/em/EmEditor"));

  auto out = reg_query_default("HKCU\\" + key);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("REG_SZ    /opt/em/EmEditor\r\n"), std::string::npos) << *out;
  auto any = [](const std::string&) { return true; };
  EXPECT_EQ(reg_sz_candidate(*out, any), "/opt/em/EmEditor");

  auto missing = reg_query_default("HKLM\\" + key);
  ASSERT_TRUE(missing);
  EXPECT_EQ(reg_sz_candidate(*missing, any), std::nullopt);
  EXPECT_EQ(reg_query_default("HKXX\\" + key), std::nullopt);
}

TEST(RegQuery, CandidateIsFirstAcceptedRegSzData) {
  auto any = [](const std::string&) { return true; };
  struct Case {
    std::string output;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"\r\nHKEY_LOCAL_MACHINE\\X\r\n    (Default)    REG_SZ    C:\\a b\\ed.exe  \r\n\r\n", "C:\\a b\\ed.exe"},
      {"    (Default)    REG_SZ\r\n    (Default)    REG_SZ    second\r\n", "second"},
      {"    Path    REG_EXPAND_SZ    x\n", std::nullopt},
      {"", std::nullopt},
      {"a REG_SZ b REG_SZ c", "b REG_SZ c"},
  };
  for (const auto& c : cases) EXPECT_EQ(reg_sz_candidate(c.output, any), c.want) << c.output;
  auto not_first = [](const std::string& s) { return s != "first"; };
  EXPECT_EQ(reg_sz_candidate("REG_SZ first\nREG_SZ other\n", not_first), "other");
}

TEST(ProgramFiles, ExecutableRegularFilesOnly) {
  TempDir dir;
  write_file(dir / "run", "#!/bin/sh\n");
  make_executable(dir / "run");
  write_file(dir / "plain.exe", "MZ");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "run", dir / "link");
  EXPECT_TRUE(is_exe_file(dir / "run"));
  EXPECT_TRUE(is_exe_file(dir / "link"));
  EXPECT_FALSE(is_exe_file(dir / "plain.exe"));
  EXPECT_FALSE(is_exe_file(dir / "folder"));
  EXPECT_FALSE(is_exe_file(dir / "missing"));
}

TEST(ProgramFiles, PathSearchAndPlainTextEditor) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  write_file(dir / "b" / "gedit", "#!/bin/sh\n");
  make_executable(dir / "b" / "gedit");
  write_file(dir / "a" / "notepad", "not runnable");
  {
    ScopedEnv path("PATH", (dir / "a").string() + ":" + (dir / "b").string());
    EXPECT_EQ(platform::find_on_path("gedit"), dir / "b" / "gedit");
    EXPECT_EQ(platform::find_on_path("notepad"), std::nullopt);
    EXPECT_EQ(platform::find_on_path("b/gedit"), std::nullopt);
    EXPECT_EQ(platform::plain_text_editor(), "gedit");
    make_executable(dir / "a" / "notepad");
    EXPECT_EQ(platform::plain_text_editor(), "notepad");
  }
  ScopedEnv path("PATH", (dir / "none").string());
  EXPECT_EQ(platform::plain_text_editor(), "notepad");
}

TEST(SpawnEditor, StartsWithExactArgumentsOrReportsFallBack) {
  TempDir dir;
  write_recorder(dir / "rec", dir / "args");
  const std::string tricky = "/d/a \"b\" 'c'; touch " + (dir / "pwned").string() + " $(id) `id`.md";
  ASSERT_TRUE(spawn_editor({(dir / "rec").string(), {tricky, "--", "", "{line}"}}, "MD_EDITOR"));
  auto args = wait_for_args(dir / "args");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (Args{tricky, "--", "", "{line}"}));
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  testing::internal::CaptureStderr();
  bool started = spawn_editor({(dir / "missing").string(), {"x"}}, "code");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(started);
  EXPECT_EQ(err, "code spawn failed: " + (dir / "missing").string() +
                     ": No such file or directory, falling back to auto-detect\n");
}

TEST(ResolveEditor, ProbesOnceAndRemembers) {
  TempDir dir;
  const std::string name = "quorel-fake-editor-" + std::to_string(::getpid());
  write_file(dir / name, "#!/bin/sh\necho probe >> '" + (dir / "probes").string() + "'\n");
  make_executable(dir / name);
  ScopedEnv path("PATH", dir.path().string());
  EXPECT_TRUE(probe_command_version(name));
  EXPECT_FALSE(probe_command_version(name + "-absent"));
  fs::remove(dir / "probes");

  EXPECT_EQ(resolve_editor(name), name);
  EXPECT_TRUE(editor_available(name));
  // Removed after the first answer: still remembered.
  fs::remove(dir / name);
  EXPECT_EQ(resolve_editor(name), name);
  EXPECT_EQ(read_file(dir / "probes"), "probe\n");

  EXPECT_EQ(resolve_editor(name + "-absent"), std::nullopt);
  write_file(dir / (name + "-absent"), "#!/bin/sh\n");
  make_executable(dir / (name + "-absent"));
  EXPECT_FALSE(editor_available(name + "-absent"));
}

TEST(OpenInEditor, MdEditorTemplateKeepsTheDocumentOneArgument) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", (dir / "roaming").string());
  fs::create_directories(dir / "my tools");
  write_recorder(dir / "my tools" / "ed", dir / "args");
  ScopedEnv md("MD_EDITOR", "\"" + (dir / "my tools" / "ed").string() + "\" --line={line} {file}");
  const fs::path doc = dir / "a; b \"c\" {line}.md";
  ASSERT_TRUE(open_in_editor(doc, 42));
  auto args = wait_for_args(dir / "args");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (Args{"--line=42", doc.string()}));
}

TEST(OpenInEditor, PathThatIsNotUtf8Fails) {
  EXPECT_FALSE(open_in_editor(fs::path("/tmp/\xff\xfe.md"), 1));
}

}  // namespace
}  // namespace quorel::test
