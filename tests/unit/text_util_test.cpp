#include "text_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorel {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The debug log of this test program lives in a private local data folder.
class LogFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    env_ = std::make_unique<ScopedEnv>("LOCALAPPDATA", dir_->path().string());
  }
  void TearDown() override {
    env_.reset();
    dir_.reset();
  }
  static fs::path log_path() { return dir_->path() / "quorel" / "logs" / "quorel-debug.log"; }

 private:
  static inline std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedEnv> env_;
};
[[maybe_unused]] auto* const kLogEnv = ::testing::AddGlobalTestEnvironment(new LogFolderEnv);

std::vector<std::string> log_messages() {
  std::vector<std::string> out;
  std::string text = read_file(LogFolderEnv::log_path());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    std::size_t msg = line.find("] ");
    out.push_back(msg == std::string::npos ? line : line.substr(msg + 2));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

// The log messages from the last read of `file` on.
std::vector<std::string> log_of_read(const fs::path& file) {
  auto all = log_messages();
  std::string head = "[DEBUG][encoding] read_text_fallback path=" + file.string();
  for (std::size_t i = all.size(); i-- > 0;)
    if (all[i] == head) return {all.begin() + static_cast<std::ptrdiff_t>(i), all.end()};
  return {};
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::string text;
  const char* how;  // "UTF-8" or "GB18030 fallback"
};

TEST(ReadTextFallback, DecodesAndLogsEachStep) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<ReadCase> cases = {
      {"utf8", "# 标题\n正文\n", "# 标题\n正文\n", "UTF-8"},
      {"utf8_bom", "\xEF\xBB\xBF# 标题\n", "# 标题\n", "UTF-8"},
      {"utf8_two_boms", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "UTF-8"},
      {"empty", "", "", "UTF-8"},
      {"gbk", "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\n", "你好，世界\n", "GB18030 fallback"},
      {"gb18030_four_byte", "\xD6\xD0\x95\x32\x82\x36\x81\x30\x84\x36", "中\xF0\xA0\x80\x80\xC2\xA5",
       "GB18030 fallback"},
      {"utf16le_bom", std::string("\xFF\xFE#\0 \0\x2D\x4E\n\0", 10), "# 中\n", "GB18030 fallback"},
      {"utf16be_bom", std::string("\xFE\xFF\0#\x4E\x2D", 6), "#中", "GB18030 fallback"},
      {"utf8_bom_malformed", "\xEF\xBB\xBF" "A\xFF", "A" + R, "GB18030 fallback"},
      {"gb18030_malformed", "\xC4\xE3\xFF\x81", "你" + R + R, "GB18030 fallback"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / (std::string(c.name) + ".md");
    write_file(file, c.bytes);
    auto r = read_text_fallback(file);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.text);
    std::vector<std::string> want = {
        "[DEBUG][encoding] read_text_fallback path=" + file.string(),
        "[DEBUG][encoding] file size=" + std::to_string(c.bytes.size()) + " bytes",
        std::string("[DEBUG][encoding] decoded as ") + c.how + ", result_len=" + std::to_string(c.text.size()),
    };
    EXPECT_EQ(log_of_read(file), want);
  }
}

TEST(ReadTextFallback, MissingFileGivesTheErrorAndLogsOnlyThePath) {
  TempDir dir;
  fs::path file = dir / "missing.md";
  auto r = read_text_fallback(file);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
  EXPECT_EQ(log_of_read(file),
            std::vector<std::string>{"[DEBUG][encoding] read_text_fallback path=" + file.string()});

  auto d = read_text_fallback(dir.path());
  EXPECT_FALSE(d.ok());
}

// Whole contents whatever the size the file system reports: exact, empty,
// none (a /proc file reports 0 bytes and has more), and a large file.
TEST(ReadTextFallback, ReadsWholeFilesOfEverySize) {
  TempDir dir;
  std::string big(3 * 65536 + 17, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  for (const std::string& text : {std::string(), std::string("a"), big}) {
    write_file(dir / "doc.md", text);
    auto r = read_text_fallback(dir / "doc.md");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, text);
  }
  auto status = read_text_fallback("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_NE(status->find("VmRSS"), std::string::npos);
}

TEST(PercentDecodePath, Table) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a%20b", "a b"},
      {"%2", "%2"},
      {"x%4", "x%4"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%2g", "%2g"},
      {"%g2", "%g2"},
      {"%E4%B8%AD", "中"},
      {"%e4%b8%ad.png", "中.png"},
      {"%FF", R},
      {"%E4%B8", R},
      {"a+b", "a+b"},
      {"%%41", "%A"},
      {"%41%", "A%"},
      {"%u4E2D", "%u4E2D"},
      {"C:%5Cdocs%2Fa.md", "C:\\docs/a.md"},
      {"%00", std::string("\0", 1)},
      {"raw 中文 stays", "raw 中文 stays"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_path(c.in), c.out) << c.in;
}

TEST(PercentDecodePath, CheckedFormRefusesControlBytes) {
  EXPECT_EQ(percent_decode_path_checked("img/%E5%9B%BE 1.png"), "img/图 1.png");
  for (const char* bad : {"a%00b", "%0A", "a%0d", "%7F", "%1F", "tab\there"})
    EXPECT_EQ(percent_decode_path_checked(bad), std::nullopt) << bad;
  EXPECT_TRUE(path_text_is_safe("normal/路径 name.md"));
  EXPECT_FALSE(path_text_is_safe(std::string("a\0b", 3)));
  EXPECT_FALSE(path_text_is_safe("a\x01"));
}

TEST(Sha256Hex, DigitsAndDigests) {
  std::array<unsigned char, 32> seq{};
  for (int i = 0; i < 32; ++i) seq[i] = static_cast<unsigned char>(i * 8 + 7);
  EXPECT_EQ(sha256_hex(seq), "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
  EXPECT_EQ(sha256_hex_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class CopyMissing : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path src = dir / "src";
  fs::path dst = dir / "dst";
};

TEST_F(CopyMissing, CopiesTreeOnceAndNeverOverwrites) {
  write_file(src / "a.txt", "A");
  write_file(src / "sub" / "b.txt", "B");
  write_file(src / "sub" / "deeper" / "c.txt", "C");
  fs::create_directories(src / "empty");
  write_file(dst / "sub" / "b.txt", "kept");

  auto first = copy_missing_recursive(src, dst);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_EQ(read_file(dst / "a.txt"), "A");
  EXPECT_EQ(read_file(dst / "sub" / "b.txt"), "kept");
  EXPECT_EQ(read_file(dst / "sub" / "deeper" / "c.txt"), "C");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));

  auto second = copy_missing_recursive(src, dst);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_file(dst / "sub" / "b.txt"), "kept");
}

TEST_F(CopyMissing, FileSourcesAndMissingSources) {
  write_file(src / "one.json", "{}");
  auto r = copy_missing_recursive(src / "one.json", dst / "new" / "parents" / "one.json");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_file(dst / "new" / "parents" / "one.json"), "{}");

  auto again = copy_missing_recursive(src / "one.json", dst / "new" / "parents" / "one.json");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);

  auto missing = copy_missing_recursive(src / "nothing", dst / "nothing");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(fs::exists(dst / "nothing"));

  // A file onto an existing folder of that name is not copied.
  fs::create_directories(dst / "taken");
  auto taken = copy_missing_recursive(src / "one.json", dst / "taken");
  ASSERT_TRUE(taken.ok());
  EXPECT_FALSE(*taken);
}

TEST_F(CopyMissing, SymlinksAreNotFollowedIntoFolders) {
  write_file(src / "f.txt", "F");
  write_file(dir / "outside" / "secret.txt", "S");
  fs::create_directory_symlink(src, src / "loop");
  fs::create_directory_symlink(dir / "outside", src / "out");
  fs::create_symlink(src / "f.txt", src / "link.txt");
  fs::create_symlink(dir / "nowhere", src / "dangling");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

  auto r = copy_missing_recursive(src, dst);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_file(dst / "f.txt"), "F");
  // A link to a file is copied as a plain file with the target's bytes.
  EXPECT_FALSE(fs::is_symlink(dst / "link.txt"));
  EXPECT_EQ(read_file(dst / "link.txt"), "F");
  for (const char* skipped : {"loop", "out", "dangling", "pipe"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / skipped))) << skipped;

  // The source itself being a link to a folder is skipped too.
  auto via_link = copy_missing_recursive(src / "loop", dir / "dst2");
  ASSERT_TRUE(via_link.ok());
  EXPECT_FALSE(*via_link);
}

TEST_F(CopyMissing, DanglingLinkInDestinationIsNotWrittenThrough) {
  write_file(src / "a.txt", "A");
  fs::create_directories(dst);
  fs::create_symlink(dir / "target.txt", dst / "a.txt");
  auto r = copy_missing_recursive(src, dst);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(dir / "target.txt"));
}

TEST(ConfigMtimeIn, TimeOfConfigJsonOrNone) {
  TempDir dir;
  EXPECT_EQ(config_mtime_in(dir.path()), std::nullopt);
  EXPECT_EQ(config_mtime_in(dir / "no-such-folder"), std::nullopt);
  write_file(dir / "config.json", "{}");
  auto t = fs::last_write_time(dir / "config.json") - std::chrono::hours(48);
  fs::last_write_time(dir / "config.json", t);
  EXPECT_EQ(config_mtime_in(dir.path()), t);
}

}  // namespace
}  // namespace quorel
