#include "platform/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace quorel::platform {
namespace {

using quorel::test::read_file;
using quorel::test::ScopedEnv;
using quorel::test::TempDir;
using quorel::test::write_file;

class RegistryTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir / "store/registry.json";
  ScopedEnv env{"QUOREL_REGISTRY_FILE", file.string()};
};

std::string str(RegRoot root, const std::string& key, const std::string& name) {
  auto v = reg_query_string(root, key, name);
  return v ? *v : "<" + v.error() + ">";
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndKeepIt) {
  ASSERT_TRUE(reg_create_key(RegRoot::CurrentUser, "Software\\MyApp\\Sub"));
  ASSERT_TRUE(reg_create_key(RegRoot::CurrentUser, "SOFTWARE\\myapp\\SUB\\Deeper"));
  EXPECT_TRUE(reg_key_exists(RegRoot::CurrentUser, "software\\MYAPP\\sub\\deeper"));
  EXPECT_FALSE(reg_key_exists(RegRoot::LocalMachine, "Software\\MyApp"));

  auto top = reg_list_subkeys(RegRoot::CurrentUser, "");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, std::vector<std::string>{"Software"});
  auto sub = reg_list_subkeys(RegRoot::CurrentUser, "software\\myapp\\sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(*sub, std::vector<std::string>{"Deeper"});

  ASSERT_TRUE(reg_set_string(RegRoot::CurrentUser, "Software\\MyApp", "Name", "one"));
  ASSERT_TRUE(reg_set_string(RegRoot::CurrentUser, "software\\myapp", "NAME", "two"));
  EXPECT_EQ(str(RegRoot::CurrentUser, "Software\\MyApp", "name"), "two");
  auto values = reg_list_values(RegRoot::CurrentUser, "Software\\MyApp");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, std::vector<std::string>{"Name"});

  // Letter case beyond ASCII folds as well.
  ASSERT_TRUE(reg_create_key(RegRoot::CurrentUser, "Software\\Ärger"));
  EXPECT_TRUE(reg_key_exists(RegRoot::CurrentUser, "software\\ärger"));

  // Empty path components are ignored, like a doubled separator.
  EXPECT_TRUE(reg_key_exists(RegRoot::CurrentUser, "Software\\\\MyApp\\"));
}

TEST_F(RegistryTest, DefaultValueAndDwordTypes) {
  ASSERT_TRUE(reg_create_key(RegRoot::LocalMachine, "SOFTWARE\\Vendor"));
  ASSERT_TRUE(reg_set_string(RegRoot::LocalMachine, "SOFTWARE\\Vendor", "", "default text"));
  ASSERT_TRUE(reg_set_dword(RegRoot::LocalMachine, "SOFTWARE\\Vendor", "Count", 0xFFFFFFFFu));
  EXPECT_EQ(str(RegRoot::LocalMachine, "SOFTWARE\\Vendor", ""), "default text");
  auto n = reg_query_dword(RegRoot::LocalMachine, "SOFTWARE\\Vendor", "count");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0xFFFFFFFFu);

  auto wrong = reg_query_string(RegRoot::LocalMachine, "SOFTWARE\\Vendor", "Count");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), kRegBadType);
  EXPECT_FALSE(reg_query_dword(RegRoot::LocalMachine, "SOFTWARE\\Vendor", ""));

  auto missing = reg_query_value(RegRoot::LocalMachine, "SOFTWARE\\Vendor", "Other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kRegNotFound);

  // Values of a missing key cannot be set; invalid text is refused.
  Status st = reg_set_string(RegRoot::LocalMachine, "SOFTWARE\\Nobody", "", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), kRegNotFound);
  st = reg_set_string(RegRoot::LocalMachine, "SOFTWARE\\Vendor", "", "bad \xff byte");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), kRegBadParam);

  ASSERT_TRUE(reg_delete_value(RegRoot::LocalMachine, "SOFTWARE\\Vendor", ""));
  EXPECT_FALSE(reg_query_value(RegRoot::LocalMachine, "SOFTWARE\\Vendor", ""));
  EXPECT_TRUE(reg_key_exists(RegRoot::LocalMachine, "SOFTWARE\\Vendor"));
  EXPECT_FALSE(reg_delete_value(RegRoot::LocalMachine, "SOFTWARE\\Vendor", ""));

  // The stored file holds both types in readable JSON.
  auto j = nlohmann::json::parse(read_file(file));
  auto& v = j["HKEY_LOCAL_MACHINE"]["subkeys"]["SOFTWARE"]["subkeys"]["Vendor"]["values"]["Count"];
  EXPECT_EQ(v["type"], "REG_DWORD");
  EXPECT_EQ(v["data"], 0xFFFFFFFFu);
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  ASSERT_TRUE(reg_create_key(RegRoot::LocalMachine, "Software\\Classes\\.md\\OpenWithProgids"));
  ASSERT_TRUE(reg_set_string(RegRoot::LocalMachine, "Software\\Classes\\.md", "", "mdfile"));
  ASSERT_TRUE(reg_set_string(RegRoot::LocalMachine, "Software\\Classes\\.md", "Content Type", "text/markdown"));
  ASSERT_TRUE(reg_create_key(RegRoot::CurrentUser, "Software\\Classes\\.MD\\ShellNew"));

  EXPECT_TRUE(reg_key_exists(RegRoot::ClassesRoot, ".md"));
  EXPECT_EQ(str(RegRoot::ClassesRoot, ".md", ""), "mdfile");
  auto subs = reg_list_subkeys(RegRoot::ClassesRoot, ".md");
  ASSERT_TRUE(subs);
  EXPECT_EQ(*subs, (std::vector<std::string>{"ShellNew", "OpenWithProgids"}));

  // Writes land in the user's copy; the machine's stays.
  ASSERT_TRUE(reg_set_string(RegRoot::ClassesRoot, ".md", "", "Quorel"));
  EXPECT_EQ(str(RegRoot::ClassesRoot, ".md", ""), "Quorel");
  EXPECT_EQ(str(RegRoot::CurrentUser, "Software\\Classes\\.md", ""), "Quorel");
  EXPECT_EQ(str(RegRoot::LocalMachine, "Software\\Classes\\.md", ""), "mdfile");
  EXPECT_EQ(str(RegRoot::ClassesRoot, ".md", "content type"), "text/markdown");

  // A key only the machine has gets a user copy when written through the view.
  ASSERT_TRUE(reg_set_string(RegRoot::ClassesRoot, ".md\\OpenWithProgids", "Quorel", ""));
  EXPECT_TRUE(reg_key_exists(RegRoot::CurrentUser, "Software\\Classes\\.md\\OpenWithProgids"));
  ASSERT_TRUE(reg_create_key(RegRoot::ClassesRoot, "Quorel\\shell"));
  EXPECT_TRUE(reg_key_exists(RegRoot::CurrentUser, "Software\\Classes\\Quorel\\shell"));
  EXPECT_FALSE(reg_key_exists(RegRoot::LocalMachine, "Software\\Classes\\Quorel"));

  // Deletes remove the user's copy first, then the machine's.
  ASSERT_TRUE(reg_delete_value(RegRoot::ClassesRoot, ".md", ""));
  EXPECT_EQ(str(RegRoot::ClassesRoot, ".md", ""), "mdfile");
  ASSERT_TRUE(reg_delete_tree(RegRoot::ClassesRoot, ".md"));
  EXPECT_FALSE(reg_key_exists(RegRoot::CurrentUser, "Software\\Classes\\.md"));
  EXPECT_TRUE(reg_key_exists(RegRoot::ClassesRoot, ".md"));
  ASSERT_TRUE(reg_delete_tree(RegRoot::ClassesRoot, ".md"));
  EXPECT_FALSE(reg_key_exists(RegRoot::ClassesRoot, ".md"));
  EXPECT_FALSE(reg_delete_tree(RegRoot::ClassesRoot, ".md"));
  EXPECT_TRUE(reg_key_exists(RegRoot::LocalMachine, "Software\\Classes"));
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
  ASSERT_TRUE(reg_create_key(RegRoot::CurrentUser, "A\\B\\C\\D"));
  ASSERT_TRUE(reg_create_key(RegRoot::CurrentUser, "A\\Other"));
  ASSERT_TRUE(reg_set_string(RegRoot::CurrentUser, "A\\B\\C", "v", "x"));
  ASSERT_TRUE(reg_delete_tree(RegRoot::CurrentUser, "a\\b"));
  EXPECT_FALSE(reg_key_exists(RegRoot::CurrentUser, "A\\B"));
  EXPECT_FALSE(reg_key_exists(RegRoot::CurrentUser, "A\\B\\C\\D"));
  EXPECT_TRUE(reg_key_exists(RegRoot::CurrentUser, "A\\Other"));

  Status missing = reg_delete_tree(RegRoot::CurrentUser, "A\\B");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kRegNotFound);
  Status root = reg_delete_tree(RegRoot::CurrentUser, "");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), kRegBadParam);

  // Keys nest at most 512 deep.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "k\\";
  Status too_deep = reg_create_key(RegRoot::CurrentUser, deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), kRegBadParam);
}

TEST_F(RegistryTest, MissingFileReadsAsEmptyAndDefaultLocation) {
  EXPECT_FALSE(reg_key_exists(RegRoot::CurrentUser, "Software"));
  auto v = reg_query_value(RegRoot::CurrentUser, "Software", "");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), kRegNotFound);
  EXPECT_FALSE(std::filesystem::exists(file));

  ScopedEnv unset("QUOREL_REGISTRY_FILE", std::nullopt);
  ScopedEnv appdata("APPDATA", (dir / "roaming").string());
  EXPECT_EQ(registry_file_path(), dir / "roaming" / "quorel" / "registry.json");
}

TEST_F(RegistryTest, CorruptFileIsReportedAndNeverOverwritten) {
  const std::vector<std::string> bad = {
      "{\"HKEY_CURRENT_USER\": {\"subkeys\": {\"Software\": ",  // cut short
      "[1, 2, 3]",
      "{\"HKEY_CURRENT_USER\": {\"values\": {\"x\": {\"type\": \"REG_DWORD\", \"data\": \"text\"}}}}",
      "{\"HKEY_CURRENT_USER\": {\"values\": {\"x\": {\"type\": \"REG_DWORD\", \"data\": 4294967296}}}}",
      "{\"HKEY_CURRENT_USER\": {\"values\": {\"x\": {\"type\": \"REG_BINARY\", \"data\": \"00\"}}}}",
      "{\"HKEY_CURRENT_USER\": {\"subkeys\": {\"Dup\": {}, \"DUP\": {}}}}",
      "{\"HKEY_CURRENT_USER\": {\"subkeys\": {\"a\\\\b\": {}}}}",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    write_file(file, text);
    auto v = reg_query_value(RegRoot::CurrentUser, "Software", "");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().rfind(kRegCorrupt, 0), 0u) << v.error();
    EXPECT_FALSE(reg_key_exists(RegRoot::CurrentUser, "Dup"));
    Status st = reg_create_key(RegRoot::CurrentUser, "Software");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().rfind(kRegCorrupt, 0), 0u) << st.error();
    EXPECT_EQ(read_file(file), text);
  }
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kProcs = 4, kThreads = 4, kWrites = 25;
  ASSERT_TRUE(reg_create_key(RegRoot::CurrentUser, "Software\\Shared"));

  auto writer = [](const std::string& tag) {
    bool ok = true;
    for (int i = 0; i < kWrites; ++i) {
      std::string name = tag + "-" + std::to_string(i);
      ok = reg_set_string(RegRoot::CurrentUser, "Software\\Shared", name, name).ok() && ok;
      ok = reg_create_key(RegRoot::CurrentUser, "Software\\Shared\\" + name).ok() && ok;
    }
    return ok;
  };

  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(writer("proc" + std::to_string(p)) ? 0 : 1);
    pids.push_back(pid);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      if (!writer("thread" + std::to_string(t))) ++failures;
    });
  for (auto& th : threads) th.join();
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.load(), 0);

  auto values = reg_list_values(RegRoot::CurrentUser, "Software\\Shared");
  auto keys = reg_list_subkeys(RegRoot::CurrentUser, "Software\\Shared");
  ASSERT_TRUE(values);
  ASSERT_TRUE(keys);
  EXPECT_EQ(values->size(), size_t{(kProcs + kThreads) * kWrites});
  EXPECT_EQ(keys->size(), size_t{(kProcs + kThreads) * kWrites});
  EXPECT_EQ(str(RegRoot::CurrentUser, "Software\\Shared", "proc3-24"), "proc3-24");
  EXPECT_FALSE(nlohmann::json::parse(read_file(file), nullptr, false).is_discarded());
}

}  // namespace
}  // namespace quorel::platform
