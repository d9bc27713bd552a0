// The viewer through the real binary without a display: start-up, the
// live-session file, following changes on disk, the second launch, ports,
// the HTML output and the stop signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "page_assembly.h"
#include "support/event_stream.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {


// One viewer process on a document inside an isolated per-user root.
struct Viewer {
  std::unique_ptr<BackgroundProcess> proc;
  int port = 0;
  std::string key;

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(scaled(std::chrono::seconds(30)));
    c.set_default_headers({page_key_header(port, key)});
    return c;
  }
  std::string preview_html() const {
    auto r = client().Get("/_preview/html");
    return r && r->status == 200 ? json::parse(r->body).value("html", "") : "";
  }
};

const std::regex kUrlLine(R"(http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]{64})\n)");

std::map<std::string, std::optional<std::string>> env_for(const fs::path& root,
                                                          std::map<std::string, std::optional<std::string>> extra) {
  auto env = isolated_env(root);
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["LANG"] = "C";
  env["LC_ALL"] = "C";
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// Starts the viewer and waits for its banner; port 0 in the result when no banner came.
Viewer start_viewer(const fs::path& root, const std::vector<std::string>& args,
                    std::map<std::string, std::optional<std::string>> extra = {}, const fs::path& cwd = {}) {
  RunOptions opts;
  opts.env = env_for(root, std::move(extra));
  opts.cwd = cwd;
  Viewer v;
  v.proc = start_quorel(args, opts);
  if (!v.proc->wait_for_output("\n\n", 20s)) return v;
  // The whole banner is written at once; wait for its last line too.
  v.proc->wait_for_output("exit\n\n", 20s);
  std::smatch m;
  std::string out = v.proc->out();
  if (std::regex_search(out, m, kUrlLine)) {
    v.port = std::stoi(m[1]);
    v.key = m[2];
  }
  return v;
}

fs::path live_dir(const fs::path& root) { return root / "local" / "quorel" / "live"; }

std::vector<fs::path> live_files(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(live_dir(root), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  return out;
}

json read_live(const fs::path& root, int port) { return json::parse(read_file(live_dir(root) / (std::to_string(port) + ".json"))); }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Another account on the machine can reach the port but not the page: GET /
// opens only with the key of the banner (the window loads it with the key), and
// the page, which carries the token, is never stored by a cache or framed.
TEST(ViewerStartup, ThePageOpensOnlyWithTheKey) {
  TempDir root;
  fs::path doc = root / "docs" / "doc.md";
  write_file(doc, "# Keyed\n");
  auto v = start_viewer(root.path(), {doc.string()});
  ASSERT_NE(v.port, 0) << v.proc->out() << v.proc->err();
  ASSERT_EQ(v.key.size(), 64u);
  httplib::Client bare("127.0.0.1", v.port);
  const std::string wrong(64, 'a');
  for (const std::string& path : std::vector<std::string>{"/", "/?edit-preview=1", "/?key=" + wrong, "/?key=", "/?KEY=" + v.key}) {
    auto r = bare.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body.find("__MD_TOKEN"), std::string::npos) << path;
  }
  // Another viewer's cookie name (another port) does not open this one.
  auto other = bare.Get("/", {{"Cookie", "quorel_key_1=" + v.key}});
  EXPECT_EQ(other->status, 403);

  auto keyed = bare.Get("/?key=" + v.key);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->status, 200);
  EXPECT_NE(keyed->body.find("Keyed"), std::string::npos);
  EXPECT_EQ(keyed->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(keyed->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(keyed->get_header_value("Content-Security-Policy").find("; frame-ancestors 'none'"), std::string::npos);
  std::string cookie = keyed->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "quorel_key_" + std::to_string(v.port) + "=" + v.key + "; Path=/; HttpOnly; SameSite=Strict");

  // The cookie opens reloads and the preview frame.
  for (const char* path : {"/", "/?edit-preview=1"}) {
    auto r = bare.Get(path, {{"Cookie", "theme=dark; " + cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << path;
    // Only the dual-pane editor's preview frame may be framed, and only by this origin.
    bool frame = std::string_view(path) != "/";
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), frame ? "SAMEORIGIN" : "DENY") << path;
    EXPECT_TRUE(r->get_header_value("Content-Security-Policy").ends_with(frame ? "; frame-ancestors 'self'" : "; frame-ancestors 'none'")) << path;
  }
  // Other replies cannot be framed either.
  EXPECT_EQ(bare.Get("/_title")->get_header_value("X-Frame-Options"), "DENY");
}

TEST(ViewerStartup, BannerAfterServerAnswersAndLiveSessionFileIsPrivate) {
  TempDir root;
  fs::path doc = root / "docs" / "doc.md";
  write_file(doc, "# Start Heading\n\nBody text.\n");
  int port = pick_free_port();
  auto v = start_viewer(root.path(), {doc.string()}, {{"PORT", "+" + std::to_string(port)}});
  ASSERT_EQ(v.port, port) << v.proc->out() << v.proc->err();

  // Printed only once the server answers: no retry here.
  auto title = v.client().Get("/_title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->status, 200);
  EXPECT_NE(v.proc->out().find("File: " + doc.string()), std::string::npos) << v.proc->out();

  auto page = v.client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Start Heading"), std::string::npos);

  fs::path file = live_dir(root.path()) / (std::to_string(port) + ".json");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(live_dir(root.path())), 0700u);
  EXPECT_EQ(live_files(root.path()).size(), 1u) << "no temporary file is left beside it";
  std::string text = read_file(file);
  json j = json::parse(text);
  EXPECT_EQ(text, j.dump()) << "compact, keys in ascending order";
  std::vector<std::string> keys;
  for (auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"md_file", "pid", "port", "token", "version"}));
  EXPECT_EQ(j["md_file"], doc.string());
  EXPECT_EQ(j["pid"], v.proc->pid());
  EXPECT_EQ(j["port"], port);
  EXPECT_TRUE(std::regex_match(j["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(j["version"], "0.0.0");

  auto ping = v.client().Get("/_live/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(json::parse(ping->body),
            (json{{"ok", true}, {"path", doc.string()}, {"pid", v.proc->pid()}, {"version", "0.0.0"}}));
}

// Compressing on the loopback interface only costs time: every reply is plain,
// whatever the client offers.
TEST(ViewerStartup, RepliesAreNeverCompressed) {
  TempDir root;
  fs::path doc = root / "doc.md";
  std::string text = "# Plain Reply\n\n";
  for (int i = 0; i < 2000; ++i) text += "A paragraph that compresses very well.\n\n";
  write_file(doc, text);
  auto v = start_viewer(root.path(), {doc.string()});
  ASSERT_NE(v.port, 0) << v.proc->out() << v.proc->err();
  auto c = v.client();
  c.set_decompress(false);
  for (const char* path : {"/", "/_preview/html", "/_i18n.js"}) {
    SCOPED_TRACE(path);
    auto r = c.Get(path, {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
    if (std::string(path) != "/_i18n.js") {
      EXPECT_NE(r->body.find("Plain Reply"), std::string::npos);
    }
  }
}

// A document's own "</body>" (raw HTML) gets no second copy of the page's
// scripts: each module and the page's globals stand once, and every inline
// script the page holds is in its policy.
TEST(ViewerPage, ADocumentsOwnBodyEndHoldsNoPageScripts) {
  TempDir root;
  fs::path doc = root / "doc.md";
  write_file(doc, "# Raw\n\n<div>\n</body>\n</div>\n\ntext\n");
  auto v = start_viewer(root.path(), {doc.string()});
  ASSERT_NE(v.port, 0) << v.proc->out() << v.proc->err();
  auto r = v.client().Get("/");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = r->body.find(what); at != std::string::npos; at = r->body.find(what, at + 1)) ++n;
    return n;
  };
  for (const char* once : {"/* mindmap.js", "/* live-reload.js", "window.__mdIsDefaultHandler=", "window.__mdTitle="}) {
    EXPECT_EQ(count(once), 1u) << once;
  }
  const std::string policy = r->get_header_value("Content-Security-Policy");
  for (std::size_t at = r->body.find("<script>"); at != std::string::npos; at = r->body.find("<script>", at + 1)) {
    std::size_t end = r->body.find("</script>", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(policy.find(script_hash_source(r->body.substr(at + 8, end - at - 8))), std::string::npos)
        << r->body.substr(at, 80);
  }
}

// The window libraries (GTK, WebKitGTK) live in a module loaded only for a
// window: neither a switch nor the headless viewer maps them.
bool maps_window_libraries(const std::string& maps) {
  for (const char* lib : {"libgtk-3", "libwebkit2gtk", "libgdk-3", "libquorel-window"}) {
    if (maps.find(lib) != std::string::npos) return true;
  }
  return false;
}

TEST(ViewerStartup, StartsWithoutTheWindowLibraries) {
  TempDir root;
  RunOptions opts;
  opts.env = env_for(root.path(), {{"LD_DEBUG", "files"}});
  RunResult help = run_quorel({"--help"}, opts);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.err.find("libc.so"), std::string::npos) << "the loader reports what it maps";
  EXPECT_FALSE(maps_window_libraries(help.err)) << help.err;
  // libcurl is loaded by the first HTTPS request only.
  EXPECT_EQ(help.err.find("libcurl"), std::string::npos) << help.err;

  fs::path doc = root / "doc.md";
  write_file(doc, "# Headless\n");
  auto v = start_viewer(root.path(), {doc.string()});
  ASSERT_NE(v.port, 0) << v.proc->out() << v.proc->err();
  auto page = v.client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  std::string maps = read_file("/proc/" + std::to_string(v.proc->pid()) + "/maps");
  EXPECT_NE(maps.find("libc.so"), std::string::npos);
  EXPECT_FALSE(maps_window_libraries(maps)) << maps;
}

TEST(ViewerStartup, StopSignalsRemoveOnlyOwnLiveSessionFileAndExitZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir root;
    fs::path doc = root / "docs" / "doc.md";
    write_file(doc, "# Doc\n");
    // A stale announcement of another process stays.
    write_file(live_dir(root.path()) / "1.json", R"({"md_file":"x","pid":1,"port":1,"token":"t","version":"0.0.0"})");
    auto v = start_viewer(root.path(), {doc.string()}, {{"PORT", std::to_string(pick_free_port())}});
    ASSERT_NE(v.port, 0) << v.proc->err();
    ASSERT_EQ(live_files(root.path()).size(), 2u);
    v.proc->send_signal(sig);
    EXPECT_EQ(v.proc->wait_exit(10s), std::optional<int>(0));
    auto left = live_files(root.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename(), "1.json");
    EXPECT_NE(read_file(root / "roaming" / "quorel" / "library.json").find(doc.string()), std::string::npos)
        << "the opening reaches the history";
  }
}

TEST(ViewerStartup, NoLiveSessionFileInTheWorkingFolder) {
  TempDir root;
  fs::path work = root / "work";
  write_file(work / "doc.md", "# Doc\n");
  std::map<std::string, std::optional<std::string>> no_user_folders = {
      {"APPDATA", std::nullopt},         {"LOCALAPPDATA", std::nullopt},   {"USERPROFILE", std::nullopt},
      {"HOME", std::nullopt},            {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
      {"PORT", std::to_string(pick_free_port())}};
  auto v = start_viewer(root.path(), {"doc.md"}, no_user_folders, work);
  ASSERT_NE(v.port, 0) << v.proc->err();
  EXPECT_FALSE(fs::exists(work / "quorel" / "live")) << "the token stays out of the working folder";
  auto ping = v.client().Get("/_live/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
}

TEST(ViewerStartup, SecondLaunchOnTheSameFileExitsAtOnce) {
  TempDir root;
  fs::path docs = root / "docs";
  write_file(docs / "doc.md", "# Doc\n");
  auto first = start_viewer(root.path(), {(docs / "doc.md").string()}, {{"PORT", std::to_string(pick_free_port())}});
  ASSERT_NE(first.port, 0) << first.proc->err();

  RunOptions opts;
  opts.env = env_for(root.path(), {{"PORT", std::to_string(pick_free_port())}});
  opts.cwd = docs;
  opts.timeout_ms = 10000;
  auto started = std::chrono::steady_clock::now();
  auto second = run_quorel({"./doc.md"}, opts);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_LT(took, scaled(5s)) << "a second viewer on the same file ends at once";
  EXPECT_EQ(second.out.find("http://"), std::string::npos) << second.out;
  EXPECT_EQ(live_files(root.path()).size(), 1u);
  // The first viewer still serves.
  auto r = first.client().Get("/_title");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// A listening socket that holds a port for the test.
struct PortHolder {
  int fd = -1;
  int port = 0;
  PortHolder() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~PortHolder() { close(fd); }
};

TEST(ViewerStartup, PortChoices) {
  PortHolder taken;
  {
    TempDir root;
    write_file(root / "doc.md", "# Doc\n");
    RunOptions opts;
    opts.env = env_for(root.path(), {{"PORT", std::to_string(taken.port)}});
    auto r = run_quorel({(root / "doc.md").string()}, opts);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("Error: ", 0) == 0 || r.err.find("\nError: ") != std::string::npos, true) << r.err;
    EXPECT_TRUE(live_files(root.path()).empty());
  }
  struct Case {
    std::string port_env;
    bool scan;  // else the system chooses (PORT=0)
  };
  for (const Case& c : {Case{"70000", true}, Case{"80a", true}, Case{"-1", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.port_env);
    TempDir root;
    write_file(root / "doc.md", "# Doc\n");
    auto v = start_viewer(root.path(), {(root / "doc.md").string()}, {{"PORT", c.port_env}});
    ASSERT_NE(v.port, 0) << v.proc->err();
    if (c.scan) {
      EXPECT_GE(v.port, 3456);
    }
    EXPECT_EQ(read_live(root.path(), v.port)["port"], v.port) << "file name and port key agree";
    auto r = v.client().Get("/_title");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

TEST(ViewerStartup, HtmlOutput) {
  struct Case {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    std::string doc_name;
    std::string expected_output;  // relative to the root; empty: none
  };
  const std::vector<Case> cases = {
      {"MD_HTML=1 writes beside the document", {{"MD_HTML", "1"}}, "doc.md", "docs/doc.html"},
      {"only 1 counts", {{"MD_HTML", "true"}}, "doc.md", ""},
      {"empty MD_HTML_OUTPUT is ignored", {{"MD_HTML", "1"}, {"MD_HTML_OUTPUT", ""}}, "doc.md", "docs/doc.html"},
      {"MD_HTML_OUTPUT names the file", {{"MD_HTML_OUTPUT", "@/out.html"}}, "doc.md", "out.html"},
      {"no extension gets one", {{"MD_HTML", "1"}}, "notes", "docs/notes.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::path doc = root / "docs" / c.doc_name;
    write_file(doc, "# Output Heading\n");
    auto env = c.env;
    for (auto& [k, v] : env)
      if (v && v->rfind("@/", 0) == 0) v = (root.path() / v->substr(2)).string();
    env["PORT"] = std::to_string(pick_free_port());
    auto v = start_viewer(root.path(), {doc.string()}, env);
    ASSERT_NE(v.port, 0) << v.proc->err();
    std::vector<fs::path> html_files;
    for (auto& e : fs::recursive_directory_iterator(root.path()))
      if (e.path().extension() == ".html") html_files.push_back(fs::relative(e.path(), root.path()));
    if (c.expected_output.empty()) {
      EXPECT_TRUE(html_files.empty()) << html_files[0];
      continue;
    }
    ASSERT_EQ(html_files, std::vector<fs::path>{fs::path(c.expected_output)});
    std::string page = read_file(root / c.expected_output);
    EXPECT_NE(page.find("Output Heading"), std::string::npos);
    EXPECT_NE(page.find("<html"), std::string::npos);
  }
}

TEST(ViewerStartup, HtmlOutputNamingTheDocumentNeverOverwritesIt) {
  for (bool by_md_html : {true, false}) {
    SCOPED_TRACE(by_md_html);
    TempDir root;
    fs::path doc = root / "docs" / "page.html";
    const std::string original = "# Kept As Written\n";
    write_file(doc, original);
    std::map<std::string, std::optional<std::string>> env{{"PORT", std::to_string(pick_free_port())}};
    if (by_md_html) env["MD_HTML"] = "1";
    else env["MD_HTML_OUTPUT"] = doc.string();
    auto v = start_viewer(root.path(), {doc.string()}, env);
    ASSERT_NE(v.port, 0) << v.proc->err();
    EventStream events(v.port);
    ASSERT_TRUE(events.connected());
    write_file(doc, original + "more\n");
    EXPECT_EQ(events.collect(), std::vector<std::string>{"reload"});
    EXPECT_EQ(read_file(doc), original + "more\n");
    EXPECT_NE(v.preview_html().find("Kept As Written"), std::string::npos);
  }
}

TEST(ViewerStartup, CleansTheUpdateFolder) {
  struct Case {
    std::string offered;  // update_available_version in the settings
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"1.0.154", {"quorel-setup-pro-1.0.154.exe", "readme.txt"}},
      {"", {"quorel-setup-pro-1.0.100.exe", "quorel-setup-pro-1.0.154.exe", "readme.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    TempDir root;
    fs::path update = root / "local" / "quorel" / "update";
    for (const char* name : {"quorel-setup-pro-1.0.154.exe.part", "quorel-setup-pro-1.0.100.exe",
                             "quorel-setup-pro-1.0.154.exe", "readme.txt"})
      write_file(update / name, "x");
    write_file(root / "roaming" / "quorel" / "config.json", json{{"update_available_version", c.offered}}.dump());
    write_file(root / "doc.md", "# Doc\n");
    auto v = start_viewer(root.path(), {(root / "doc.md").string()}, {{"PORT", std::to_string(pick_free_port())}});
    ASSERT_NE(v.port, 0) << v.proc->err();
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(update)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

TEST(ViewerWatch, ChangesOnDiskReachThePage) {
  TempDir root;
  // Markup in the folder name: the error page must show it as text.
  fs::path docs = root / "notes <i>&";
  fs::path doc = docs / "doc.md";
  fs::path config = root / "roaming" / "quorel";
  write_file(doc, "# First\n");
  auto v = start_viewer(root.path(), {doc.string()}, {{"PORT", std::to_string(pick_free_port())}});
  ASSERT_NE(v.port, 0) << v.proc->err();
  ASSERT_TRUE(fs::is_directory(config));
  EventStream events(v.port);
  ASSERT_TRUE(events.connected());

  auto append = [&](const std::string& text) {
    std::ofstream out(doc, std::ios::app | std::ios::binary);
    out << text;
  };
  struct Step {
    std::string name;
    std::function<void()> act;
    std::vector<std::string> events;
    std::string html_has;  // text the preview must hold afterwards
  };
  const std::vector<Step> steps = {
      {"append", [&] { append("\nappended words\n"); }, {"reload"}, "appended words"},
      {"vim-style save by rename",
       [&] {
         fs::rename(doc, docs / "doc.md~");
         write_file(doc, "# Vim Saved\n");
         fs::remove(docs / "doc.md~");
       },
       {"reload"},
       "Vim Saved"},
      {"sed -i",
       [&] { ASSERT_EQ(run_program("sed", {"-i", "s/Vim Saved/Sed Edited/", doc.string()}).exit_code, 0); },
       {"reload"},
       "Sed Edited"},
      {"two saves within 100 ms merge",
       [&] {
         write_file(doc, "# One\n");
         write_file(doc, "# Two\n");
       },
       {"reload"},
       "Two"},
      {"picture in capitals", [&] { write_file(docs / "pic.PNG", "x"); }, {"reload"}, ""},
      {"other picture types", [&] {
         write_file(docs / "pic.bmp", "x");
         write_file(docs / "pic.avif", "x");
       }, {}, ""},
      {"same name in a sub-folder", [&] { write_file(docs / "sub" / "doc.md", "# Sub\n"); }, {}, "Two"},
      {"custom.css beside the document", [&] { write_file(docs / "custom.css", "a{}"); }, {}, ""},
      {"custom.css in the configuration folder", [&] { write_file(config / "custom.css", "a{}"); }, {"custom-css"}, ""},
      {"burst keeps the order of first arrival",
       [&] {
         append("\nburst\n");
         write_file(config / "custom.css", "b{}");
         append("again\n");
       },
       {"reload", "custom-css"},
       "burst"},
      {"deleted document shows the error page", [&] { fs::remove(doc); }, {"reload"}, "Render Error"},
      {"restored document renders again", [&] { write_file(doc, "# Restored\n"); }, {"reload"}, "Restored"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    std::vector<std::string> got = s.events.empty() ? events.collect(800ms) : events.collect();
    // On a slow machine the last write of the burst can miss the merge window
    // and bring a reload of its own; the order of the first ones still holds.
    if (s.name.rfind("burst", 0) == 0 && got.size() == s.events.size() + 1 && got.back() == "reload") got.pop_back();
    EXPECT_EQ(got, s.events);
    if (!s.html_has.empty()) {
      EXPECT_NE(v.preview_html().find(s.html_has), std::string::npos) << v.preview_html();
    }
    if (s.name == "deleted document shows the error page") {
      std::string html = v.preview_html();
      EXPECT_NE(html.find("notes &lt;i&gt;&amp;"), std::string::npos) << html;
      EXPECT_EQ(html.find("<i>"), std::string::npos) << html;
    }
  }
}

TEST(ViewerWatch, DocumentInsideTheConfigurationFolder) {
  TempDir root;
  fs::path config = root / "roaming" / "quorel";
  fs::path doc = config / "doc.md";
  write_file(doc, "# In Config\n");
  auto v = start_viewer(root.path(), {doc.string()}, {{"PORT", std::to_string(pick_free_port())}});
  ASSERT_NE(v.port, 0) << v.proc->err();
  EXPECT_EQ(v.proc->err().find("监视 config 目录失败"), std::string::npos);
  EventStream events(v.port);
  ASSERT_TRUE(events.connected());
  // One watch for the folder: each change arrives once.
  write_file(config / "custom.css", "a{}");
  EXPECT_EQ(events.collect(), std::vector<std::string>{"custom-css"});
  write_file(doc, "# Changed\n");
  EXPECT_EQ(events.collect(), std::vector<std::string>{"reload"});
}

// Token-carrying JSON posts to the live routes.
httplib::Result post(const Viewer& v, const std::string& path, const json& body, const std::string& token) {
  httplib::Headers h;
  if (!token.empty()) h.emplace("x-quorel-token", token);
  return v.client().Post(path, h, body.dump(), "application/json");
}

TEST(ViewerLive, ExternalEditorSession) {
  TempDir root;
  fs::path doc = root / "docs" / "doc.md";
  write_file(doc, "# On Disk\n");
  auto v = start_viewer(root.path(), {doc.string()}, {{"PORT", std::to_string(pick_free_port())}});
  ASSERT_NE(v.port, 0) << v.proc->err();
  std::string token = read_live(root.path(), v.port)["token"];
  EventStream events(v.port);
  ASSERT_TRUE(events.connected());
  const std::string other_spelling = (root / "docs" / ".." / "docs" / "doc.md").string();
  auto push = [&](const std::string& path, const std::string& content) {
    auto r = post(v, "/_live/push", {{"path", path}, {"content", content}}, token);
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  };

  auto refused = post(v, "/_live/push", {{"path", doc.string()}, {"content", "x"}}, "");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  EXPECT_EQ(push(doc.string(), "# Pushed Text\n"), std::make_pair(200, std::string(R"({"ok":true})")));
  EXPECT_EQ(events.collect(), std::vector<std::string>{"live-push"});
  EXPECT_NE(v.preview_html().find("Pushed Text"), std::string::npos);
  EXPECT_EQ(read_file(doc), "# On Disk\n") << "a push never touches the file";

  EXPECT_EQ(push(other_spelling, "# Pushed Text\n"),
            std::make_pair(200, std::string(R"({"ok":true,"unchanged":true})")));
  EXPECT_EQ(events.collect(800ms), std::vector<std::string>{});

  // Differs in case and does not exist: refused, and the session ends.
  EXPECT_EQ(push((root / "docs" / "DOC.md").string(), "# Pushed Text\n"),
            std::make_pair(409, std::string(R"({"error":"path mismatch","ok":false})")));
  EXPECT_EQ(push(doc.string(), "# Pushed Text\n"), std::make_pair(200, std::string(R"({"ok":true})")));
  EXPECT_EQ(events.collect(), std::vector<std::string>{"live-push"});

  // A detach for another path keeps the session; one for this path ends it.
  auto d = post(v, "/_live/detach", {{"path", (root / "elsewhere.md").string()}}, token);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body, R"({"ok":true})");
  EXPECT_EQ(push(doc.string(), "# Pushed Text\n").second, R"({"ok":true,"unchanged":true})");
  d = post(v, "/_live/detach", {{"path", other_spelling}}, token);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body, R"({"ok":true})");
  EXPECT_EQ(push(doc.string(), "# Pushed Text\n").second, R"({"ok":true})");
  EXPECT_EQ(events.collect(), std::vector<std::string>{"live-push"});

  // The editor saves what it pushed (line ends aside): no event, session cleared.
  EXPECT_EQ(push(doc.string(), "# Saved Text\r\n").first, 200);
  EXPECT_EQ(events.collect(), std::vector<std::string>{"live-push"});
  write_file(doc, "# Saved Text\n");
  EXPECT_EQ(events.collect(1000ms), std::vector<std::string>{});
  EXPECT_NE(v.preview_html().find("Saved Text"), std::string::npos);
  EXPECT_EQ(push(doc.string(), "# Saved Text\r\n").second, R"({"ok":true})");
  EXPECT_EQ(events.collect(), std::vector<std::string>{"live-push"});

  struct EventCase {
    std::string route;
    json body;
    int status;
    std::vector<std::string> events;
  };
  const std::string long_text(8001, 'x');
  std::string accents;
  for (int i = 0; i < 8000; ++i) accents += "\xc3\xa9";
  const std::vector<EventCase> cases = {
      {"/_live/cursor", {{"path", doc.string()}, {"line", 0}}, 200, {"live-cursor:1"}},
      {"/_live/cursor", {{"path", other_spelling}, {"line", 12}}, 200, {"live-cursor:12"}},
      {"/_live/cursor", {{"path", (root / "x.md").string()}, {"line", 3}}, 409, {}},
      {"/_live/nav", {{"line", 0}}, 200, {"live-nav:1"}},
      {"/_live/nav", {{"line", 7}}, 200, {"live-nav:7"}},
      {"/_live/select", {{"line_start", 0}, {"line_end", 0}, {"text", "a\"b\n"}}, 200,
       {R"(live-select:{"a":1,"b":0,"t":"a\"b\n"})"}},
      {"/_live/select", {{"line_start", 2}, {"line_end", 4}}, 200, {R"(live-select:{"a":2,"b":4,"t":""})"}},
      {"/_live/select", {{"line_start", 2}, {"line_end", 4}, {"text", long_text}}, 200,
       {R"(live-select:{"a":2,"b":4,"t":""})"}},
      {"/_live/select", {{"line_start", 1}, {"line_end", 1}, {"text", accents}}, 200,
       {R"(live-select:{"a":1,"b":1,"t":")" + accents + "\"}"}},
      {"/_live/nav", {{"line", -1}}, 422, {}},
      {"/_live/push", {{"path", doc.string()}}, 422, {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body.dump().substr(0, 80));
    auto r = post(v, c.route, c.body, token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(events.collect(c.events.empty() ? 500ms : 30000ms, 300ms), c.events);
  }

  auto big = post(v, "/_live/push", {{"path", doc.string()}, {"content", std::string(3 * 1024 * 1024, 'a')}}, token);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

}  // namespace
}  // namespace quorel::test
