#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "support/test_support.h"

namespace quorel::platform {
namespace {

using namespace std::chrono_literals;
using quorel::test::read_file;
using quorel::test::ScopedEnv;
using quorel::test::TempDir;

// Tries the lock in a forked child: 0 acquired, 1 held elsewhere, 2 error.
int acquire_in_child(const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    auto r = try_acquire_named_lock(name);
    _exit(!r ? 2 : (*r ? 0 : 1));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NamedLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "run").string()};
};

TEST_F(NamedLockTest, HeldLockExcludesOtherProcessesUntilReleased) {
  const std::string name = "Local\\quorel-file-0123456789abcdef";
  auto first = try_acquire_named_lock(name);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(acquire_in_child(name), 1);
  EXPECT_EQ(acquire_in_child("Local\\quorel-inst-1"), 0);

  // A second holder inside this process is refused as well.
  auto again = try_acquire_named_lock(name);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());

  (*first)->release();
  EXPECT_FALSE((*first)->held());
  EXPECT_EQ(acquire_in_child(name), 0);
}

TEST_F(NamedLockTest, ChildProcessesDoNotInheritTheLock) {
  auto lock = try_acquire_named_lock("Local\\quorel-inst-2");
  ASSERT_TRUE(lock && lock->has_value());
  auto sleeper = spawn_detached({"sleep", "30"});
  ASSERT_TRUE(sleeper) << sleeper.error();
  (*lock)->release();
  EXPECT_EQ(acquire_in_child("Local\\quorel-inst-2"), 0);
  kill(*sleeper, SIGKILL);
}

TEST_F(NamedLockTest, NamesBecomeDistinctSafeFilesInAPrivateFolder) {
  EXPECT_EQ(named_lock_path("Local\\quorel-inst-3"), dir / "run" / "quorel" / "Local%5Cquorel-inst-3.lock");
  EXPECT_NE(named_lock_path("a/b"), named_lock_path("a_b"));
  for (const char* name : {"..", "../../x", "a/b", "", "\xff"}) {
    SCOPED_TRACE(name);
    auto path = named_lock_path(name);
    EXPECT_EQ(path.parent_path(), dir / "run" / "quorel");
    EXPECT_EQ(path.filename().string().find('/'), std::string::npos);
    EXPECT_NE(path.filename().string()[0], '.');
    auto lock = try_acquire_named_lock(name);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(lock->has_value());
  }
  struct stat st{};
  ASSERT_EQ(stat((dir / "run" / "quorel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without a runtime folder the locks live under the local data folder.
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  EXPECT_EQ(named_lock_dir(), dir / "local" / "quorel" / "locks");
  auto lock = try_acquire_named_lock("x");
  ASSERT_TRUE(lock && lock->has_value());
  ASSERT_EQ(stat((dir / "local" / "quorel" / "locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Process, RunAndWaitCapturesOutputAndStatus) {
  auto r = run_and_wait({"sh", "-c", "printf out; printf err >&2; exit 3"}, 10s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);

  // Arguments reach the program as they are, never through a shell.
  auto echo = run_and_wait({"printf", "%s|", "a b", "$HOME", "; rm -rf /"}, 10s);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->out, "a b|$HOME|; rm -rf /|");

  TempDir dir;
  SpawnOptions opts;
  opts.cwd = dir.path();
  opts.env = {{"QUOREL_PROBE", "set"}, {"HOME", std::nullopt}};
  auto env = run_and_wait({"sh", "-c", "pwd; echo \"$QUOREL_PROBE\"; echo \"${HOME-unset}\""}, 10s, opts);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->out, dir.path().string() + "\nset\nunset\n");

  auto missing = run_and_wait({"quorel-no-such-program"}, 10s);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("quorel-no-such-program"), std::string::npos);
}

TEST(Process, TimeoutKillsTheChildAndItsChildren) {
  auto start = std::chrono::steady_clock::now();
  auto r = run_and_wait({"sh", "-c", "sleep 30 & sleep 30"}, 300ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(Process, DetachedChildrenAreReaped) {
  auto pid = spawn_detached({"true"});
  ASSERT_TRUE(pid) << pid.error();
  // A zombie still answers kill(pid, 0); a reaped child does not.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = kill(*pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(spawn_detached({"quorel-no-such-program"}));
  EXPECT_FALSE(spawn_detached({}));
}

TEST(Shell, NoticesAreCountedAndLogged) {
  TempDir dir;
  ScopedEnv log("QUOREL_SHELL_NOTIFY_LOG", (dir / "notify.log").string());
  uint64_t before = shell_change_notify_count();
  shell_change_notify();
  shell_change_notify();
  EXPECT_EQ(shell_change_notify_count(), before + 2);
  EXPECT_EQ(read_file(dir / "notify.log"), "assoc-changed\nassoc-changed\n");

  ScopedEnv open_log("QUOREL_SHELL_OPEN_LOG", (dir / "open.log").string());
  shell_open_url("https://example.com/a b?c=1");
  EXPECT_EQ(read_file(dir / "open.log"), "https://example.com/a b?c=1\n");
}

TEST(Machine, IdentityFromRegistryFileAndOverrides) {
  TempDir dir;
  ScopedEnv reg("QUOREL_REGISTRY_FILE", (dir / "registry.json").string());
  {
    ScopedEnv guid("QUOREL_TEST_MACHINE_GUID", std::nullopt);
    ASSERT_TRUE(reg_create_key(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography"));
    ASSERT_TRUE(reg_set_string(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                               "  6f1c2a9e-0000-4000-8000-123456789abc\n"));
    EXPECT_EQ(machine_guid(), "6f1c2a9e-0000-4000-8000-123456789abc");

    // A blank value falls back to /etc/machine-id.
    ASSERT_TRUE(reg_set_string(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", " "));
    std::string id = read_file("/etc/machine-id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    EXPECT_EQ(machine_guid(), id);
  }
  {
    ScopedEnv guid("QUOREL_TEST_MACHINE_GUID", "none");
    EXPECT_EQ(machine_guid(), "");
  }
  {
    ScopedEnv guid("QUOREL_TEST_MACHINE_GUID", "abc");
    EXPECT_EQ(machine_guid(), "abc");
  }

  struct Case {
    std::optional<std::string> env;
    std::optional<uint32_t> expected;
  };
  for (const auto& c : std::vector<Case>{{"none", std::nullopt}, {"1a2b3c4d", 0x1a2b3c4du}, {"0", 0u},
                                          {"zz", std::nullopt}, {"100000000", std::nullopt}}) {
    ScopedEnv serial("QUOREL_TEST_VOLUME_SERIAL", c.env);
    EXPECT_EQ(volume_serial(), c.expected) << *c.env;
  }
  ScopedEnv serial("QUOREL_TEST_VOLUME_SERIAL", std::nullopt);
  EXPECT_TRUE(volume_serial().has_value());
  EXPECT_EQ(volume_serial(), volume_serial());
}

}  // namespace
}  // namespace quorel::platform
