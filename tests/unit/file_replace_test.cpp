// Replacing files without ever losing the old content: the rename path, hard
// links and folders the user may not write into (rewritten in place only
// when the new content fits), a full file system, and the removal of the
// temporary siblings that interrupted writes leave behind.
#include "file_replace.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/small_fs.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorel::test {

#define REQUIRE_SMALL_FS(fsys)                                                         \
  if (!(fsys).mounted()) GTEST_SKIP() << "skipped: " << (fsys).why();

// Runs `fn` as a user without the power to write anywhere it likes (root
// writes into any folder): in a child process as nobody when this is root.
// True when `fn` gave true.
bool as_ordinary_user(const std::function<bool()>& fn) {
  if (::geteuid() != 0) return fn();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ReplaceFile, RenamesASiblingOverTheFileKeepingItsModeAndLinks) {
  TempDir dir;
  fs::path doc = dir / "doc.md";
  write_file(doc, "old");
  ::chmod(doc.c_str(), 0640);
  ASSERT_TRUE(replace_file(doc, "new text").ok());
  EXPECT_EQ(read_file(doc), "new text");
  EXPECT_EQ(mode_of(doc), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.md"}) << "no sibling stays behind";

  // A symbolic link stays a link; its target gets the text.
  fs::create_directories(dir / "real");
  write_file(dir / "real" / "t.md", "old");
  fs::create_symlink("real/t.md", dir / "link.md");
  ASSERT_TRUE(replace_file(dir / "link.md", "through").ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.md")));
  EXPECT_EQ(read_file(dir / "real" / "t.md"), "through");

  // A new file; the fixed-name sibling of the settings files.
  ReplaceOptions json_tmp;
  json_tmp.temp_extension = "json.tmp";
  json_tmp.new_mode = 0600;
  ASSERT_TRUE(replace_file(dir / "config.json", "{}", json_tmp).ok());
  EXPECT_EQ(read_file(dir / "config.json"), "{}");
  EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));

  // A folder in the file's place, a missing folder: errors, nothing written.
  fs::create_directories(dir / "taken.md" / "x");
  EXPECT_FALSE(replace_file(dir / "taken.md", "x").ok());
  EXPECT_FALSE(replace_file(dir / "missing" / "a.md", "x").ok());
}

TEST(ReplaceFile, HardLinkedFileIsRewrittenSoEveryNameSeesTheNewText) {
  TempDir dir;
  write_file(dir / "a.md", "first version, longer than the next");
  fs::create_hard_link(dir / "a.md", dir / "b.md");
  ASSERT_TRUE(replace_file(dir / "a.md", "second").ok());
  EXPECT_EQ(read_file(dir / "b.md"), "second");
  EXPECT_EQ(fs::hard_link_count(dir / "a.md"), 2u);
  ASSERT_TRUE(replace_file(dir / "b.md", "third, and longer than the second one").ok());
  EXPECT_EQ(read_file(dir / "a.md"), "third, and longer than the second one");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.md", "b.md"}));
}

TEST(ReplaceFile, FolderWithoutWriteAccessRewritesTheWritableFileInPlace) {
  TempDir dir;
  fs::path folder = dir / "locked";
  fs::create_directories(folder);
  write_file(folder / "doc.md", "old");
  ::chmod(dir.path().c_str(), 0755);
  ::chown(folder.c_str(), 0, 0);
  ::chmod(folder.c_str(), 0555);
  ::chmod((folder / "doc.md").c_str(), 0666);
  EXPECT_TRUE(as_ordinary_user([&] { return replace_file(folder / "doc.md", "new text").ok(); }));
  EXPECT_EQ(read_file(folder / "doc.md"), "new text");
  ::chmod(folder.c_str(), 0755);
}

// The cases where the new content does not fit: the old one stays whole and
// the error tells why.
TEST(ReplaceFile, FullFileSystemLeavesTheOldContentWholeOnEveryPath) {
  TempDir dir;
  SmallFileSystem small(dir / "mnt");
  REQUIRE_SMALL_FS(small);
  ::chmod(dir.path().c_str(), 0755);
  const std::string old_text(200 * 1024, 'o');
  const std::string bigger(400 * 1024, 'n');
  const fs::path plain = small.path() / "plain.md";
  const fs::path linked = small.path() / "linked.md";
  const fs::path locked_dir = small.path() / "locked";
  fs::create_directories(locked_dir);
  write_file(plain, old_text);
  write_file(linked, old_text);
  fs::create_hard_link(linked, small.path() / "other-name.md");
  write_file(locked_dir / "doc.md", old_text);
  ::chmod((locked_dir / "doc.md").c_str(), 0666);
  ::chmod(locked_dir.c_str(), 0555);
  small.fill();

  Status st = replace_file(plain, bigger);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("No space left on device"), std::string::npos) << st.error();
  EXPECT_EQ(read_file(plain), old_text);

  st = replace_file(linked, bigger);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("No space left on device"), std::string::npos) << st.error();
  EXPECT_EQ(read_file(linked), old_text);
  EXPECT_EQ(read_file(small.path() / "other-name.md"), old_text);

  EXPECT_TRUE(as_ordinary_user([&] {
    Status s = replace_file(locked_dir / "doc.md", bigger);
    return !s.ok() && s.error().find("No space left on device") != std::string::npos;
  }));
  EXPECT_EQ(read_file(locked_dir / "doc.md"), old_text);

  // In place, content that fits in the file's own blocks is still written.
  const std::string same_size(old_text.size(), 's');
  ASSERT_TRUE(replace_file(linked, same_size).ok());
  EXPECT_EQ(read_file(small.path() / "other-name.md"), same_size);

  EXPECT_EQ(names_in(small.path()), (std::vector<std::string>{"filler", "linked.md", "locked", "other-name.md",
                                                               "plain.md"}))
      << "no sibling stays behind";
  ::chmod(locked_dir.c_str(), 0755);
}

TEST(ReplaceFile, StrayTemporarySiblingsOfGoneProcessesAreRemoved) {
  TempDir dir;
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = ".doc.md.quorel-" + std::to_string(gone) + "-AbC123.tmp";
  const std::string alive = ".doc.md.quorel-" + std::to_string(::getpid()) + "-XyZ789.tmp";
  for (const auto& name : {dead, alive, std::string(".doc.md.quorel-12-short.tmp"), std::string("doc.md")})
    write_file(dir / name, "x");
  fs::create_directories(dir / (".d.quorel-" + std::to_string(gone) + "-AbC123.tmp"));
  remove_stray_temp_files(dir.path());
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_TRUE(fs::exists(dir / alive)) << "a write in progress keeps its sibling";
  EXPECT_TRUE(fs::exists(dir / ".doc.md.quorel-12-short.tmp")) << "not a name of ours";
  EXPECT_TRUE(fs::exists(dir / "doc.md"));
  EXPECT_TRUE(fs::is_directory(dir / (".d.quorel-" + std::to_string(gone) + "-AbC123.tmp")));
}

TEST(ReplaceFile, RewriteInPlaceCutShortIsCompletedFromItsCopy) {
  TempDir dir;
  const fs::path journal = dir / "rewrites";
  set_rewrite_journal_folder(journal);
  write_file(dir / "a.md", "old text");
  fs::create_hard_link(dir / "a.md", dir / "b.md");
  // A rewrite that ends normally leaves no copy.
  ASSERT_TRUE(replace_file(dir / "a.md", "new text").ok());
  EXPECT_TRUE(fs::is_empty(journal));

  // One that was cut short: half new, half old, and its copy.
  write_file(dir / "a.md", "NEW Ttext");
  struct stat st {};
  ::stat((dir / "a.md").c_str(), &st);
  const std::string ids = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  auto entry = [&](const std::string& pid) { return journal / (ids.substr(0, ids.find(' ')) + "-" +
                                                               std::to_string(st.st_ino) + "." + pid + ".rewrite"); };
  write_file(entry(std::to_string(gone)), (dir / "a.md").string() + "\n" + ids + "\nNEW TEXT, whole\n");
  // A copy of a writer still running, and one for a file that is no longer there.
  write_file(entry(std::to_string(::getpid())), (dir / "a.md").string() + "\n" + ids + "\nnot yet");
  write_file(journal / ("1-2." + std::to_string(gone) + ".rewrite"), (dir / "c.md").string() + "\n1 2\nnever");
  finish_interrupted_rewrites();
  EXPECT_EQ(read_file(dir / "b.md"), "NEW TEXT, whole\n");
  EXPECT_FALSE(fs::exists(entry(std::to_string(gone))));
  EXPECT_TRUE(fs::exists(entry(std::to_string(::getpid()))));
  EXPECT_FALSE(fs::exists(dir / "c.md"));
  EXPECT_FALSE(fs::exists(journal / ("1-2." + std::to_string(gone) + ".rewrite")));
  set_rewrite_journal_folder({});
}

}  // namespace quorel::test
