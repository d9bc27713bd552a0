// The in-page editors' routes over real HTTP: the real viewer for reading,
// rendering and saving the document and for the snippet table; the viewer
// router served in process where a test needs server state that the program
// cannot be brought into from outside (a relative document path, a live
// session on another document).
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/http_server.h"
#include "server/listener.h"
#include "server/routers.h"
#include "server/server_state.h"
#include "support/event_stream.h"
#include "support/headless_viewer.h"
#include "support/test_support.h"
#include "text_util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace quorel::test {
namespace {

// GB18030 bytes of "中文" and the same text in UTF-8.
const std::string GB_ZHONGWEN = "\xD6\xD0\xCE\xC4";
const std::string UTF8_ZHONGWEN = "\xE4\xB8\xAD\xE6\x96\x87";

class Client {
 public:
  Client(int port, std::string token) : port_(port), token_(std::move(token)) {}
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    return c;
  }
  httplib::Result get(const std::string& path) const { return client().Get(path); }
  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& type = "application/json", bool with_token = true) const {
    httplib::Headers h;
    if (with_token) h.emplace("x-quorel-token", token_);
    return client().Post(path, h, body, type);
  }
  httplib::Result post(const std::string& path, const json& body) const { return post(path, body.dump()); }
  httplib::Result save(const std::string& content) const { return post("/_edit/save", json{{"content", content}}); }

 private:
  int port_;
  std::string token_;
};

// One headless viewer on docs/doc.md inside an isolated per-user root;
// `wrapper` runs in front of the binary (a resource limit, say).
class Viewer : public Client {
 public:
  explicit Viewer(const std::string& doc_bytes = "# Doc\n", const std::optional<json>& config = std::nullopt,
                  const std::vector<std::string>& wrapper = {})
      : Client(0, "") {
    doc_ = root_ / "docs" / "doc.md";
    write_file(doc_, doc_bytes);
    if (config) write_file(config_dir() / "config.json", config->dump());
    RunOptions opts;
    opts.env = headless_env(root_.path());
    if (wrapper.empty()) {
      proc_ = start_quorel({doc_.string()}, opts);
    } else {
      std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
      args.push_back(QUOREL_BIN);
      args.push_back(doc_.string());
      proc_ = std::make_unique<BackgroundProcess>(wrapper.front(), args, opts);
    }
    if (!proc_->wait_for_output("exit\n\n", 20s)) return;
    int port = banner_port(proc_->out());
    if (port == 0) return;
    static_cast<Client&>(*this) = Client(port, live_token(root_.path(), port));
    port_ = port;
  }

  int port() const { return port_; }
  std::string err() const { return proc_->err(); }
  BackgroundProcess& process() { return *proc_; }
  const fs::path& doc() const { return doc_; }
  fs::path root() const { return root_.path(); }
  fs::path config_dir() const { return root_ / "roaming" / "quorel"; }
  json config() const { return json::parse(read_file(config_dir() / "config.json")); }
  void break_config_save() const { fs::create_directories(config_dir() / "config.json.tmp" / "x"); }

 private:
  TempDir root_;
  fs::path doc_;
  std::unique_ptr<BackgroundProcess> proc_;
  int port_ = 0;
};

json body_of(const httplib::Result& r) { return json::parse(r->body); }

#define ASSERT_VIEWER(v) ASSERT_NE((v).port(), 0) << (v).err()

// The viewer router in this process, on a state the test shapes itself.
class InProcessViewer : public Client {
 public:
  explicit InProcessViewer(const fs::path& md_file)
      : Client(0, ""), env_guards_(make_env()), state_(std::make_shared<ServerState>(
                                                     TOKEN, make_shared_path(md_file), "<p>x</p>", std::nullopt, false)),
        service_(build_viewer_router(state_)) {
    auto listener = bind_listener(0);
    if (!listener) return;
    port_ = listener->port();
    static_cast<Client&>(*this) = Client(port_, TOKEN);
    thread_ = std::thread([this, l = std::move(*listener)]() mutable { (void)service_.serve(std::move(l)); });
  }
  ~InProcessViewer() {
    service_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  ServerState& state() { return *state_; }
  const fs::path& root() const { return root_.path(); }

 private:
  static constexpr const char* TOKEN = "in-process-token";
  std::vector<std::unique_ptr<ScopedEnv>> make_env() {
    std::vector<std::unique_ptr<ScopedEnv>> out;
    for (auto& [k, v] : isolated_env(root_.path())) out.push_back(std::make_unique<ScopedEnv>(k, v));
    return out;
  }
  TempDir root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_guards_;
  std::shared_ptr<ServerState> state_;
  HttpService service_;
  std::thread thread_;
  int port_ = 0;
};

TEST(EditContentRoute, ReadsTheDocumentOrTheLiveSessionText) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"UTF-8 with CR LF kept", "# T\r\n\r\nline\r\n", "# T\r\n\r\nline\r\n"},
      {"one byte-order mark dropped", "\xEF\xBB\xBF# T\n", "# T\n"},
      {"GB18030 decoded", "# " + GB_ZHONGWEN + "\n", "# " + UTF8_ZHONGWEN + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(c.bytes);
    ASSERT_VIEWER(v);
    auto r = v.get("/_edit/content");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    json b = body_of(r);
    // The hash names the version on disk, byte for byte.
    EXPECT_EQ(b, (json{{"content", c.content}, {"hash", sha256_hex_of(c.bytes)}, {"path", fs::canonical(v.doc()).string()}}));
  }

  Viewer v("# saved\n");
  ASSERT_VIEWER(v);
  std::string path = fs::canonical(v.doc()).string();
  auto pushed = v.post("/_live/push", json{{"content", "# pushed\n"}, {"path", path}});
  ASSERT_TRUE(pushed);
  ASSERT_EQ(pushed->status, 200) << pushed->body;
  // The pushed text comes from memory: the file is not read.
  fs::remove(v.doc());
  auto r = v.get("/_edit/content");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r), (json{{"content", "# pushed\n"}, {"live", true}, {"path", path}}));
}

TEST(EditContentRoute, LiveSessionOfAnotherDocumentAndReadFailure) {
  TempDir docs;
  fs::path doc = docs / "doc.md";
  write_file(doc, "# on disk\n");
  InProcessViewer v(doc);
  ASSERT_NE(v.port(), 0);
  v.state().live_edit.set(LiveEdit{docs / "other.md", "# pushed for other\n"});
  auto r = v.get("/_edit/content");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r), (json{{"content", "# on disk\n"}, {"hash", sha256_hex_of("# on disk\n")}, {"path", doc.string()}}));

  fs::remove(doc);
  r = v.get("/_edit/content");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_of(r), (json{{"error", "读取文件失败: No such file or directory"}}));
}

TEST(EditRenderRoute, RendersTheBodyWithImageAddressesAndTouchesNothing) {
  Viewer v("# On disk\n");
  ASSERT_VIEWER(v);
  auto before = v.get("/_preview/html");
  ASSERT_TRUE(before);
  EventStream events(v.port());
  ASSERT_TRUE(events.connected());

  auto r = v.post("/_edit/render", json{{"content", "# Draft\n\n![pic](<img/a b.png>)\n\n![web](https://x.test/p.png)\n"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json b = body_of(r);
  EXPECT_EQ(b.at("ok"), true);
  std::string html = b.at("html");
  EXPECT_NE(html.find("Draft</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"/_img?src=img%2Fa%20b.png\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"https://x.test/p.png\""), std::string::npos) << html;
  for (const char* outer : {"<body", "</body>", "<head", "<html"}) EXPECT_EQ(html.find(outer), std::string::npos) << outer;
  EXPECT_EQ(html, std::string(html.c_str() + html.find_first_not_of(" \n")));

  // A "</body>" inside the text: the inner part runs to the last one, the document's own.
  r = v.post("/_edit/render", json{{"content", "a\n\n<div>\n</body>\n</div>\n\nz\n"}});
  ASSERT_TRUE(r);
  html = body_of(r).at("html");
  EXPECT_NE(html.find("</body>"), std::string::npos) << html;
  EXPECT_NE(html.find("z</p>"), std::string::npos) << html;

  auto after = v.get("/_preview/html");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, before->body);
  EXPECT_EQ(read_file(v.doc()), "# On disk\n");
  EXPECT_EQ(events.collect(500ms, 300ms), std::vector<std::string>{});
}

TEST(EditSaveRoute, WritesUtf8BytesAndTheWatcherSendsOnePreviewUpdate) {
  Viewer v("# " + GB_ZHONGWEN + "\r\n");
  ASSERT_VIEWER(v);
  EventStream events(v.port());
  ASSERT_TRUE(events.connected());
  // The mode change is a change of the file too: its refresh is over before the save.
  ::chmod(v.doc().c_str(), 0640);
  (void)events.collect(10s, 800ms);
  std::string text = "# " + UTF8_ZHONGWEN + " saved\r\n\r\nline two\n";
  auto r = v.save(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r), (json{{"hash", sha256_hex_of(text)}, {"ok", true}}));
  EXPECT_EQ(read_file(v.doc()), text);
  struct stat st {};
  ASSERT_EQ(::stat(v.doc().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(events.collect(10s, 800ms), std::vector<std::string>{"preview-update"});
  // The saved text reaches the preview through the watcher's refresh.
  auto html = v.get("/_preview/html");
  ASSERT_TRUE(html);
  EXPECT_NE(html->body.find("saved</h1>"), std::string::npos);
  // Nothing is left beside the document.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(v.doc().parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"doc.md"});

  // A change from another program afterwards is a plain "reload" again.
  write_file(v.doc(), "# outside\n");
  EXPECT_EQ(events.collect(10s, 800ms), std::vector<std::string>{"reload"});
}

TEST(EditSaveRoute, SymbolicLinkKeepsTheLinkAndWritesItsTarget) {
  Viewer v;
  ASSERT_VIEWER(v);
  fs::path real = v.root() / "elsewhere" / "real.md";
  write_file(real, "# real\n");
  fs::remove(v.doc());
  fs::create_symlink("../elsewhere/real.md", v.doc());
  auto r = v.save("# through the link\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(v.doc())));
  EXPECT_EQ(fs::read_symlink(v.doc()), "../elsewhere/real.md");
  EXPECT_EQ(read_file(real), "# through the link\n");
}

TEST(EditSaveRoute, AnInterruptedWriteLeavesTheDocumentWhole) {
  // Files over 64 KiB cannot be written by the viewer: a larger save stops
  // part way (the process is ended by the kernel, or the write fails).
  std::string old_text = "# keep me\n\nold text\n";
  Viewer v(old_text, std::nullopt, {"prlimit", "--fsize=65536", "--"});
  ASSERT_VIEWER(v);
  auto r = v.save(std::string(200000, 'x'));
  if (r) {
    EXPECT_EQ(r->status, 500) << r->body;
  }
  EXPECT_EQ(read_file(v.doc()), old_text);
}

TEST(EditSaveRoute, Refusals) {
  Viewer v("# keep\n");
  ASSERT_VIEWER(v);
  struct Case {
    std::string name;
    std::string body;
    std::string type;
    bool token;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", R"({"content":"x"})", "application/json", false, 403},
      {"not JSON content type", R"({"content":"x"})", "text/plain", true, 415},
      {"bad JSON", R"({"content":)", "application/json", true, 400},
      {"missing content", R"({"text":"x"})", "application/json", true, 422},
      {"content not text", R"({"content":5})", "application/json", true, 422},
      {"array form", R"(["x"])", "application/json", true, 422},
      {"over 50 MiB", json{{"content", std::string((50 << 20) + 1, 'x')}}.dump(), "application/json", true, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = v.post("/_edit/save", c.body, c.type, c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
  }
  EXPECT_EQ(read_file(v.doc()), "# keep\n");

  // The document became a folder: the write fails and the folder stays.
  fs::remove(v.doc());
  fs::create_directories(v.doc() / "inside");
  auto r = v.save("# x\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_of(r), (json{{"detail", "Is a directory"}, {"error", "保存失败: Is a directory"}, {"ok", false}}));
  EXPECT_TRUE(fs::is_directory(v.doc() / "inside"));
}

TEST(EditSaveRoute, KeepsTheFilesByteOrderMarkAndCrLfLineEnds) {
  struct Case {
    std::string name;
    std::string on_disk;
    std::string content;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"mark kept", "\xEF\xBB\xBF# a\n", "# b\n", "\xEF\xBB\xBF# b\n"},
      {"mark not doubled", "\xEF\xBB\xBF# a\n", "\xEF\xBB\xBF# b\n", "\xEF\xBB\xBF# b\n"},
      {"text area LF into a CR LF file", "# a\r\n\r\nb\r\n", "# a\n\nc\n", "# a\r\n\r\nc\r\n"},
      {"mark and CR LF", "\xEF\xBB\xBF# a\r\n", "# a\nb\n", "\xEF\xBB\xBF# a\r\nb\r\n"},
      {"text with its own CRs as it is", "# a\r\nb\r\n", "# a\r\nb\nc\n", "# a\r\nb\nc\n"},
      {"mixed file as it is", "# a\r\nb\n", "# a\nc\n", "# a\nc\n"},
      {"LF file as it is", "# a\n", "# a\r\n", "# a\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(c.on_disk);
    ASSERT_VIEWER(v);
    auto r = v.save(c.content);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(read_file(v.doc()), c.written);
    EXPECT_EQ(body_of(r)["hash"], sha256_hex_of(c.written));
  }
}

TEST(EditSaveRoute, ASaveOntoAnotherVersionIsRefusedWithTheCurrentText) {
  Viewer v("# start\n");
  ASSERT_VIEWER(v);
  auto first = v.get("/_edit/content");
  ASSERT_TRUE(first);
  std::string base = body_of(first)["hash"];
  // Saved from the version read: written, and the answer names the new version.
  auto r = v.post("/_edit/save", json{{"content", "# mine\n"}, {"base_hash", base}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string mine = body_of(r)["hash"];
  EXPECT_EQ(mine, sha256_hex_of("# mine\n"));
  // Another program writes; a save from the older version is refused and the file stays.
  write_file(v.doc(), "# theirs\n");
  r = v.post("/_edit/save", json{{"content", "# mine again\n"}, {"base_hash", mine}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  json b = body_of(r);
  EXPECT_EQ(b["ok"], false);
  EXPECT_EQ(b["conflict"], true);
  EXPECT_EQ(b["current"], "# theirs\n");
  EXPECT_EQ(b["hash"], sha256_hex_of("# theirs\n"));
  EXPECT_EQ(read_file(v.doc()), "# theirs\n");
  // Kept after the user chose to: saved onto the version the refusal named.
  r = v.post("/_edit/save", json{{"content", "# mine again\n"}, {"base_hash", b["hash"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(read_file(v.doc()), "# mine again\n");
  // A save without a base hash is not checked.
  write_file(v.doc(), "# outside\n");
  r = v.save("# plain\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(read_file(v.doc()), "# plain\n");
  // A file that cannot be read cannot be checked: refused, and left alone.
  ::chmod(v.doc().c_str(), 0);
  if (::access(v.doc().c_str(), R_OK) != 0) {
    r = v.post("/_edit/save", json{{"content", "# blind\n"}, {"base_hash", sha256_hex_of("# plain\n")}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    ::chmod(v.doc().c_str(), 0644);
    EXPECT_EQ(read_file(v.doc()), "# plain\n");
  }
  ::chmod(v.doc().c_str(), 0644);
}

TEST(EditSaveRoute, SavesAndRendersDocumentsOverTwoMebibytes) {
  Viewer v("# big\n");
  ASSERT_VIEWER(v);
  std::string big = "# big\n\n";
  while (big.size() < (3u << 20)) big += "A line of text that makes the document large.\n\n";
  auto r = v.save(big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
  EXPECT_EQ(read_file(v.doc()), big);
  r = v.post("/_edit/render", json{{"content", big}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r)["ok"], true);
}

TEST(EditSaveRoute, DocumentPathMustBeAbsoluteWithoutParentSteps) {
  TempDir work;
  write_file(work / "doc.md", "# keep\n");
  for (const fs::path& md_file : {fs::path("doc.md"), work / "sub" / ".." / "doc.md"}) {
    SCOPED_TRACE(md_file.string());
    fs::create_directories(work / "sub");
    InProcessViewer v(md_file);
    ASSERT_NE(v.port(), 0);
    auto r = v.save("# replaced\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(body_of(r), (json{{"error", "非法文件路径"}, {"ok", false}}));
    EXPECT_FALSE(v.state().editor_saved.load());
    EXPECT_EQ(read_file(work / "doc.md"), "# keep\n");
  }
}

TEST(EditConfigRoute, ReplacesTheSnippetTableWholeAndKeepsTheSplitWidth) {
  Viewer v("# Doc\n", json{{"editor_mode", {{"snippets", {{"old", "gone"}}}, {"split_width", 420}}}});
  ASSERT_VIEWER(v);
  auto r = v.get("/_edit/config");
  ASSERT_TRUE(r);
  EXPECT_EQ(body_of(r), (json{{"snippets", {{"old", "gone"}}}}));

  json table = {{"sig", "-- \n${1:名字}"}, {"Table", "| a |"}, {"空", ""}};
  r = v.post("/_edit/config", json{{"snippets", table}, {"unknown", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  r = v.get("/_edit/config");
  ASSERT_TRUE(r);
  EXPECT_EQ(body_of(r), (json{{"snippets", table}}));
  EXPECT_EQ(v.config().at("editor_mode").at("split_width"), 420);

  r = v.post("/_edit/config", json{{"snippets", json::object()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(v.config().at("editor_mode"), (json{{"snippets", json::object()}, {"split_width", 420}}));

  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  const std::vector<Case> refusals = {
      {"missing snippets", R"({})", 422},
      {"a value that is not text", R"({"snippets":{"a":1}})", 422},
      {"not a map", R"({"snippets":["a"]})", 422},
      {"array form", R"([{"a":"b"}])", 422},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto rr = v.post("/_edit/config", c.body);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->status, c.status) << rr->body;
  }

  v.break_config_save();
  r = v.post("/_edit/config", json{{"snippets", {{"a", "b"}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  json b = body_of(r);
  EXPECT_EQ(b.at("ok"), false);
  EXPECT_TRUE(b.at("error").get<std::string>().starts_with("保存配置失败: ")) << b;
}

}  // namespace
}  // namespace quorel::test
