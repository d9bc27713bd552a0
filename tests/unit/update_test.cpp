// The update check and the installer download: version rules and the feed
// document in process; the viewer's update routes and start-up check through
// the real binary against a local HTTPS server standing in for the maker's site.

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer_download.h"
#include "support/headless_viewer.h"
#include "support/https_test_server.h"
#include "support/test_support.h"
#include "text_util.h"
#include "update_check.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

TEST(UpdateVersions, TripletsAndOrder) {
  struct Case {
    std::string text;
    std::array<std::uint64_t, 3> want;
  };
  const std::vector<Case> triplets = {
      {"1.0.153", {1, 0, 153}},   {"1.2", {1, 2, 0}},          {"1.2.3-beta", {1, 2, 0}},
      {"v1.2.3", {0, 2, 3}},      {" 1.0.153 ", {1, 0, 153}},  {"+1.+2.3", {1, 2, 3}},
      {"1..3", {1, 0, 3}},        {"1.2.3.4", {1, 2, 3}},      {"", {0, 0, 0}},
      {"1. 2.3", {1, 0, 3}},      {"18446744073709551616.1.1", {0, 1, 1}},
  };
  for (const auto& c : triplets) EXPECT_EQ(parse_version_triplet(c.text), c.want) << c.text;

  struct Order {
    std::string current, latest;
    bool newer;
  };
  const std::vector<Order> orders = {
      {"1.0.153", "1.0.154", true}, {"1.0.153", "1.0.153", false}, {"1.0.153", "1.0.153 ", false},
      {"1.9.9", "2", true},         {"1.0.153", "1.0.99", false},  {"1.0.153", "", false},
  };
  for (const auto& o : orders) EXPECT_EQ(is_newer_version(o.current, o.latest), o.newer) << o.latest;
}

TEST(UpdateFeed, DocumentsGiveResultsOrTheParseError) {
  ScopedEnv base("QUOREL_DOWNLOAD_BASE", "https://example.test/download");
  ScopedEnv home("QUOREL_HOME_PAGE", "https://example.test");
  auto only_version = update_result_from_feed(R"({"version":"1.0.154"})");
  ASSERT_TRUE(only_version) << only_version.error();
  EXPECT_TRUE(only_version->has_update);
  EXPECT_EQ(only_version->current_version, APP_VERSION);
  EXPECT_EQ(only_version->latest_version, "1.0.154");
  EXPECT_EQ(only_version->url, "https://example.test");
  EXPECT_EQ(only_version->setup_url, "https://example.test/download/quorel-setup-pro-1.0.154.exe");
  EXPECT_EQ(only_version->setup_sha256, "");

  auto pro = update_result_from_feed(
      R"({"version":"1.0.200","pro_version":"1.1.0","url":"https://r","changelog":"c","sha256_pro":"ab","extra":5})");
  ASSERT_TRUE(pro) << pro.error();
  EXPECT_EQ(pro->latest_version, "1.1.0");
  EXPECT_EQ(pro->url, "https://r");
  EXPECT_EQ(pro->changelog, "c");
  EXPECT_EQ(pro->setup_sha256, "ab");

  auto same = update_result_from_feed(R"({"version":")" + std::string(APP_VERSION) + R"("})");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_update);

  for (const std::string bad : {R"({"pro_version":"2.0.0"})", "<html>502</html>", R"({"version":null})",
                                R"({"version":"1.0.154","version":"1.0.155"})", R"(["1.0.154"])",
                                R"({"version":"1.0.154","url":5})"}) {
    auto r = update_result_from_feed(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("响应解析失败: ", 0), 0u) << r.error();
  }
}

// The maker's site: a feed and a download folder over HTTPS.
class MakerSite {
 public:
  bool ready() const { return server_.ok(); }
  std::string base() const { return server_.base(); }
  // The settings that point the program here.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"QUOREL_UPDATE_FEED", base() + "/api/latest.json"},
            {"QUOREL_DOWNLOAD_BASE", base() + "/download"},
            {"QUOREL_HOME_PAGE", base()},
            {"QUOREL_CA_FILE", server_.ca_file().string()}};
  }
  void set_feed(std::string body, int status = 200) { server_.serve("/api/latest.json", std::move(body), status); }
  void add_file(const std::string& name, std::string bytes, bool chunked = false) {
    if (chunked) server_.serve_chunked("/download/" + name, std::move(bytes));
    else server_.serve("/download/" + name, std::move(bytes));
  }
  int feed_hits() const { return server_.hits("/api/latest.json"); }
  int download_hits() const {
    int n = 0;
    for (const auto& p : server_.requests()) n += p.rfind("/download/", 0) == 0;
    return n;
  }

 private:
  HttpsTestServer server_;
};

json body_of(const httplib::Result& r) { return json::parse(r->body); }

HeadlessViewerOptions with_site(const MakerSite& site, std::optional<json> config = json{{"last_update_check_ts", 0}}) {
  HeadlessViewerOptions o;
  o.env = site.env();
  o.config = std::move(config);
  return o;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  auto end = std::chrono::steady_clock::now() + scaled(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string next_version() {
  auto t = parse_version_triplet(APP_VERSION);
  return std::to_string(t[0]) + "." + std::to_string(t[1]) + "." + std::to_string(t[2] + 1);
}

#define REQUIRE_SITE(site) \
  if (!(site).ready()) GTEST_SKIP() << "no local HTTPS server (openssl missing?)"

TEST(UpdateCheckRoute, StoresAFoundUpdateAndEmptiesItWhenCurrent) {
  MakerSite site;
  REQUIRE_SITE(site);
  std::string v = next_version();
  site.set_feed(R"({"version":")" + v + R"(","changelog":"fixes","sha256_pro":"abc"})", 404);
  // A recent check: the start-up task skips, the route still checks.
  HeadlessViewer viewer(with_site(site, json{{"last_update_check_ts", system_time_secs() - 3600}}));
  ASSERT_NE(viewer.port(), 0) << viewer.err();
  ASSERT_TRUE(viewer.process().wait_for_err("[update] 距上次检查不足 24h，跳过\n", 10s)) << viewer.err();
  EXPECT_EQ(site.feed_hits(), 0);

  auto r = viewer.post("/_update/check", "", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json got = body_of(r);
  EXPECT_EQ(got, (json{{"has_update", true},
                       {"current_version", APP_VERSION},
                       {"latest_version", v},
                       {"url", site.base()},
                       {"changelog", "fixes"},
                       {"setup_url", site.base() + "/download/quorel-setup-pro-" + v + ".exe"},
                       {"setup_sha256", "abc"},
                       {"installer_runs_here", false},
                       {"download_page", site.base()}}));
  json cfg = viewer.config();
  EXPECT_EQ(cfg.at("update_available_version"), v);
  EXPECT_EQ(cfg.at("update_setup_sha256"), "abc");
  EXPECT_GE(cfg.at("last_update_check_ts").get<std::uint64_t>(), system_time_secs() - 60);
  // The page offers it.
  auto page = viewer.get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(v), std::string::npos);
  EXPECT_NE(page->body.find("window.__mdInstallerRunsHere=false;window.__mdUpdatePage='"), std::string::npos);

  site.set_feed(R"({"version":")" + std::string(APP_VERSION) + R"("})");
  got = body_of(viewer.post("/_update/check", "", ""));
  EXPECT_EQ(got.at("has_update"), false);
  EXPECT_EQ(got.at("latest_version"), APP_VERSION);
  cfg = viewer.config();
  for (const char* field : {"update_available_version", "update_url", "update_changelog", "update_setup_url",
                            "update_setup_sha256"})
    EXPECT_EQ(cfg.at(field), "") << field;

  site.set_feed("<html>bad gateway</html>", 502);
  json before = viewer.config();
  got = body_of(viewer.post("/_update/check", "", ""));
  EXPECT_EQ(got.at("has_update"), false);
  EXPECT_EQ(got.at("error").get<std::string>().rfind("响应解析失败: ", 0), 0u) << got.dump();
  EXPECT_EQ(viewer.config(), before);
}

TEST(UpdateCheckTask, ChecksAtStartUpOnceADayAndLogs) {
  MakerSite site;
  REQUIRE_SITE(site);
  std::string v = next_version();
  site.set_feed(R"({"version":")" + v + R"("})");
  HeadlessViewer viewer(with_site(site));
  ASSERT_NE(viewer.port(), 0) << viewer.err();
  ASSERT_TRUE(viewer.process().wait_for_err(std::string("[update] 发现新版本: ") + APP_VERSION + " → " + v + "\n", 15s))
      << viewer.err();
  EXPECT_EQ(viewer.config().at("update_available_version"), v);
}

TEST(UpdateCheckTask, AFailedCheckStoresNothing) {
  TempDir dir;
  HeadlessViewerOptions o;
  o.config = json{{"last_update_check_ts", 0}};
  o.env["QUOREL_UPDATE_FEED"] = "https://127.0.0.1:9/api/latest.json";
  HeadlessViewer viewer(o);
  ASSERT_NE(viewer.port(), 0) << viewer.err();
  ASSERT_TRUE(viewer.process().wait_for_err("[update] 检查失败: 请求失败: ", 15s)) << viewer.err();
  EXPECT_EQ(viewer.config().at("last_update_check_ts"), 0);
}

json wait_for_phase(const HeadlessViewer& viewer, const std::string& phase) {
  json status;
  wait_until([&] {
    auto r = viewer.get("/_update/status");
    if (!r) return false;
    status = body_of(r);
    return status.at("phase") == phase;
  });
  return status;
}

const std::string kWindowsOnly =
    "This update comes as a Windows installer only; get the version for this system from the download page";

TEST(InstallerDownload, FetchesChecksAndReusesTheInstaller) {
  MakerSite site;
  REQUIRE_SITE(site);
  std::string v = next_version();
  std::string installer(300000, 'x');
  std::string digest = sha256_hex_of(installer);
  std::string name = "quorel-setup-pro-" + v + ".exe";
  // The feed offers the Windows installer, which this system cannot run; an
  // installer it can run is fetched and stored under the same name.
  std::string runnable = "quorel-" + v + ".run";
  site.add_file(name, installer);
  site.add_file(runnable, installer);
  site.set_feed(R"({"version":")" + v + R"(","sha256_pro":")" + digest + R"("})");
  HeadlessViewer viewer(with_site(site, json{{"last_update_check_ts", system_time_secs()}, {"language", "en"}}));
  ASSERT_NE(viewer.port(), 0) << viewer.err();
  EXPECT_EQ(body_of(viewer.get("/_update/status")).at("phase"), "idle");
  json check = body_of(viewer.post("/_update/check", "", ""));
  ASSERT_EQ(check.at("has_update"), true);
  EXPECT_EQ(check.at("installer_runs_here"), false);
  EXPECT_EQ(check.at("download_page"), site.base());

  // An empty body means what the last check found: a Windows installer, not fetched.
  auto r = viewer.post("/_update/download", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(body_of(r), (json{{"ok", false}, {"error", kWindowsOnly}}));
  EXPECT_EQ(body_of(viewer.get("/_update/status")).at("phase"), "idle");
  EXPECT_EQ(site.download_hits(), 0);

  r = viewer.post("/_update/download", json{{"url", site.base() + "/download/" + runnable}, {"version", v}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  json status = wait_for_phase(viewer, "downloaded");
  fs::path path = viewer.local_dir() / "update" / name;
  EXPECT_EQ(status.at("path"), path.string());
  EXPECT_EQ(status.at("received"), installer.size());
  EXPECT_EQ(status.at("total"), installer.size());
  EXPECT_EQ(status.at("version"), v);
  EXPECT_EQ(read_file(path), installer);
  EXPECT_FALSE(fs::exists(path.string() + ".part"));
  EXPECT_TRUE(viewer.process().wait_for_err("[update] 下载完成: v" + v + "（300000 字节）\n", 30s)) << viewer.err();

  // With its digest it is reused without a request.
  int hits = site.download_hits();
  r = viewer.post("/_update/download", json{{"url", site.base() + "/download/" + runnable}, {"version", v}, {"sha256", digest}});
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(body_of(viewer.get("/_update/status")).at("phase"), "downloaded");
  EXPECT_EQ(site.download_hits(), hits);

  // Upper case never matches the reuse test, but the download's own check passes.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r = viewer.post("/_update/download", json{{"url", site.base() + "/download/" + runnable}, {"version", v}, {"sha256", upper}});
  EXPECT_EQ(r->body, R"({"ok":true})");
  wait_until([&] { return site.download_hits() > hits; });
  EXPECT_EQ(wait_for_phase(viewer, "downloaded").at("received"), installer.size());
}

TEST(InstallerDownload, FailuresLeaveNoFiles) {
  MakerSite site;
  REQUIRE_SITE(site);
  std::string v = next_version();
  site.add_file("quorel-" + v + ".run", std::string(5000, 'y'));
  HeadlessViewer viewer(with_site(site, json{{"last_update_check_ts", system_time_secs()}}));
  ASSERT_NE(viewer.port(), 0) << viewer.err();
  fs::path dir = viewer.local_dir() / "update";

  // A digest that does not match.
  auto r = viewer.post("/_update/download", json{{"url", site.base() + "/download/quorel-" + v + ".run"},
                                                  {"version", v},
                                                  {"sha256", std::string(64, '0')}});
  EXPECT_EQ(r->body, R"({"ok":true})");
  json status = wait_for_phase(viewer, "failed");
  std::string actual = sha256_hex_of(std::string(5000, 'y')).substr(0, 8);
  EXPECT_EQ(status.at("error"), "sha256 校验失败（期望 00000000…，实际 " + actual + "…）");
  EXPECT_FALSE(fs::exists(dir / ("quorel-setup-pro-" + v + ".exe")));
  EXPECT_FALSE(fs::exists(dir / ("quorel-setup-pro-" + v + ".exe.part")));

  // Not on the server.
  r = viewer.post("/_update/download", json{{"url", site.base() + "/download/quorel-9.9.9.run"},
                                             {"version", "9.9.9"},
                                             {"sha256", std::string(64, '1')}});
  status = wait_for_phase(viewer, "failed");
  EXPECT_EQ(status.at("version"), "9.9.9");
  EXPECT_EQ(status.at("error"), "服务器返回错误: HTTP status 404 Not Found");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(InstallerDownload, ALengthlessAnswerStillCompletes) {
  MakerSite site;
  REQUIRE_SITE(site);
  std::string bytes(200000, 'z');
  site.add_file("quorel-3.0.0.run", bytes, true);
  HeadlessViewer viewer(with_site(site, json{{"last_update_check_ts", system_time_secs()}}));
  ASSERT_NE(viewer.port(), 0) << viewer.err();
  auto r = viewer.post("/_update/download", json{{"url", site.base() + "/download/quorel-3.0.0.run"},
                                                  {"version", "3.0.0"},
                                                  {"sha256", sha256_hex_of(bytes)}});
  EXPECT_EQ(r->body, R"({"ok":true})");
  json status = wait_for_phase(viewer, "downloaded");
  EXPECT_EQ(status.at("total"), 0);
  EXPECT_EQ(status.at("received"), bytes.size());
}

TEST(InstallerDownload, RefusedRequests) {
  MakerSite site;
  REQUIRE_SITE(site);
  HeadlessViewer viewer(with_site(site, json{{"last_update_check_ts", system_time_secs()}, {"language", "en"}}));
  ASSERT_NE(viewer.port(), 0) << viewer.err();
  std::string base = site.base() + "/download/";
  struct Case {
    std::string name;
    json body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty body, nothing stored", json::object(), "下载地址不在允许列表内"},
      {"another host", json{{"url", "https://elsewhere.test/download/x.exe"}, {"version", "2.0.0"}}, "下载地址不在允许列表内"},
      {"prefix in another case", json{{"url", "HTTPS://127.0.0.1" + base.substr(17) + "x.exe"}, {"version", "2.0.0"}},
       "下载地址不在允许列表内"},
      {"plain http", json{{"url", "http" + base.substr(5) + "x.exe"}, {"version", "2.0.0"}}, "下载地址不在允许列表内"},
      {"no version", json{{"url", base + "x.run"}}, "缺少 url 或 version"},
      {"version leaving the folder", json{{"url", base + "x.run"}, {"version", "../../evil"}}, "非法版本号"},
      {"a Windows installer", json{{"url", base + "x.exe"}, {"version", "2.0.0"}}, kWindowsOnly},
      {"a Windows package", json{{"url", base + "x.MSI?dl=1"}, {"version", "2.0.0"}}, kWindowsOnly},
      // The path is resolved before the allow-list: these leave the download folder.
      {"dot segments", json{{"url", base + "../evil.run"}, {"version", "2.0.0"}}, "下载地址不在允许列表内"},
      {"escaped dot segments", json{{"url", base + "%2e%2E/evil.run"}, {"version", "2.0.0"}}, "下载地址不在允许列表内"},
      {"backslash", json{{"url", base + "..\\evil.run"}, {"version", "2.0.0"}}, "下载地址不在允许列表内"},
      // Nothing that could not be checked is fetched.
      {"no digest", json{{"url", base + "x.run"}, {"version", "2.0.0"}}, "缺少 sha256 校验值，不下载"},
  };
  for (const auto& c : cases) {
    auto r = viewer.post("/_update/download", c.body);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(body_of(r), (json{{"ok", false}, {"error", c.error}})) << c.name;
  }
  EXPECT_EQ(body_of(viewer.get("/_update/status")).at("phase"), "idle");
  // POST without the token is refused by the guard.
  auto r = viewer.post("/_update/download", "{}", "application/json", false);
  EXPECT_EQ(r->status, 403);
}

// With none of the per-user folder variables set, the update folder is still a
// per-user one: the start-up clean never touches the working folder's files.
TEST(UpdateFolder, NeverTheWorkingFolder) {
  TempDir root;
  fs::path work = root.path() / "work";
  fs::create_directories(work / "quorel" / "update");
  write_file(work / "quorel" / "update" / "mine.part", "user data");
  write_file(work / "quorel" / "update" / "other.exe", "user program");
  write_file(root.path() / "doc.md", "# d\n");
  RunOptions opts;
  opts.env = isolated_env(root.path());
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "DISPLAY", "WAYLAND_DISPLAY"}) opts.env[name] = std::nullopt;
  opts.env["PORT"] = "0";
  opts.env["LANG"] = "C";
  opts.cwd = work;
  write_file(root.path() / "home" / ".config" / "quorel" / "config.json", R"({"update_available_version":"9.0.0"})");
  auto proc = start_quorel({(root.path() / "doc.md").string()}, opts);
  ASSERT_TRUE(proc->wait_for_output("exit\n\n", 20s)) << proc->err();
  proc->send_signal(SIGTERM);
  proc->wait_exit(10s);
  EXPECT_EQ(read_file(work / "quorel" / "update" / "mine.part"), "user data");
  EXPECT_EQ(read_file(work / "quorel" / "update" / "other.exe"), "user program");
}

TEST(UpdateFolder, DownloadAddressesAreNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/download/a.exe", "https://h/download/a.exe"},
      {"https://h/download/../x", "https://h/x"},
      {"https://h/download/%2E%2e/x?q=../y", "https://h/x?q=../y"},
      {"https://h/download/./a/../b.exe", "https://h/download/b.exe"},
      {"https://h/../../x", "https://h/x"},
      {"https://h", "https://h"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_download_url(in), out) << in;
}

}  // namespace
}  // namespace quorel::test
