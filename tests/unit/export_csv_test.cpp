#include "export_csv.h"

#include <httplib.h>

#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/file_dialogs.h"
#include "server/http_server.h"
#include "server/listener.h"
#include "server/routers.h"
#include "server/server_state.h"
#include "support/test_support.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

const std::string BOM = "\xEF\xBB\xBF";

TEST(CsvText, BytesOfTables) {
  struct Case {
    const char* name;
    CsvRows rows;
    std::string want;
  } cases[] = {
      {"two rows", {{"a", "b"}, {"c", "d"}}, "a,b\r\nc,d"},
      {"comma", {{"1,5", "x"}}, "\"1,5\",x"},
      {"double quote", {{"say \"hi\""}}, "\"say \"\"hi\"\"\""},
      {"line feed kept inside quotes", {{"one\ntwo", "z"}}, "\"one\ntwo\",z"},
      {"carriage return", {{"a\rb"}}, "\"a\rb\""},
      {"quote alone", {{"\""}}, "\"\"\"\""},
      {"ragged rows are not padded", {{"a"}, {"b", "c", "d"}, {}}, "a\r\nb,c,d\r\n"},
      {"empty cells", {{"", ""}}, ","},
      {"blanks and semicolons stay bare", {{" a ;b"}}, " a ;b"},
      {"no rows", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_text(c.rows), c.want) << c.name;
    EXPECT_EQ(csv_file_bytes(c.rows), BOM + c.want) << c.name;
  }
}

TEST(CsvText, ProposedNamesFollowTheDocument) {
  using platform::proposed_save_name;
  EXPECT_EQ(proposed_save_name("/docs/notes.md", "csv"), "notes.csv");
  EXPECT_EQ(proposed_save_name("/docs/notes.md", "pdf"), "notes.pdf");
  EXPECT_EQ(proposed_save_name("/docs/archive.tar.md", "html"), "archive.tar.html");
  EXPECT_EQ(proposed_save_name("/docs/README", "csv"), "README.csv");
  EXPECT_EQ(proposed_save_name("", "csv"), "export.csv");
  EXPECT_EQ(proposed_save_name("/", "csv"), "export.csv");
  EXPECT_EQ(proposed_save_name("/docs/笔记.md", "csv"), "笔记.csv");
}

TEST(CsvText, LongNamesAreCutWithoutSplittingASurrogatePair) {
  using platform::cut_to_utf16_units;
  using platform::proposed_save_name;
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  // 4094 units before the emoji: its pair would end past unit 4095, so it goes whole.
  EXPECT_EQ(proposed_save_name("/d/" + std::string(4094, 'a') + emoji + ".md", "csv"), std::string(4094, 'a'));
  // 4093 units before it: the pair fits exactly.
  EXPECT_EQ(proposed_save_name("/d/" + std::string(4093, 'a') + emoji + ".md", "csv"), std::string(4093, 'a') + emoji);
  // Three-byte characters count one unit each.
  std::string han;
  for (int i = 0; i < 5000; ++i) han += "\xE4\xB8\xAD";
  EXPECT_EQ(proposed_save_name("/d/" + han + ".md", "csv").size(), 4095u * 3);

  EXPECT_EQ(cut_to_utf16_units(emoji + emoji, 3), emoji);
  EXPECT_EQ(cut_to_utf16_units(emoji, 1), "");
  EXPECT_EQ(cut_to_utf16_units("ab", 5), "ab");
  // A stray byte counts as one unit and is never merged with its neighbours.
  EXPECT_EQ(cut_to_utf16_units("a\xF0" "bc", 2), "a\xF0");
}

class CsvExportTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path doc = dir / "notes.md";
  fs::path script = dir / "answers.txt";
  fs::path log = dir / "dialogs.jsonl";
  ScopedEnv script_env{"QUOREL_TEST_DIALOG_SCRIPT", script.string()};
  ScopedEnv log_env{"QUOREL_TEST_DIALOG_LOG", log.string()};

  void SetUp() override { write_file(doc, "# notes\n"); }
  void answer(const std::string& lines) { write_file(script, lines); }
};

TEST_F(CsvExportTest, SavesCancelsAndReportsWriteErrors) {
  CsvRows rows{{"a", "b"}, {"1,5", "x"}};
  write_file(dir / "old.csv", "something much longer than the new table, to be replaced");
  answer("saved.csv\ncancel\n" + (dir / "missing" / "t.csv").string() + "\n" + (dir / "typed").string() + "\n" +
         (dir / "old.csv").string() + "\n");

  auto saved = export_csv_task(rows, doc);
  ASSERT_EQ(saved.kind, CsvExportOutcome::Kind::Saved);
  EXPECT_EQ(saved.path, dir / "saved.csv");  // a bare name lands in the document's folder
  EXPECT_EQ(read_file(saved.path), BOM + "a,b\r\n\"1,5\",x");

  EXPECT_EQ(export_csv_task(rows, doc).kind, CsvExportOutcome::Kind::Cancelled);

  auto failed = export_csv_task(rows, doc);
  ASSERT_EQ(failed.kind, CsvExportOutcome::Kind::Failed);
  EXPECT_EQ(failed.error, "写入文件失败: No such file or directory");

  auto typed = export_csv_task(rows, doc);
  ASSERT_EQ(typed.kind, CsvExportOutcome::Kind::Saved);
  EXPECT_EQ(typed.path, dir / "typed.csv");

  auto replaced = export_csv_task({}, doc);
  ASSERT_EQ(replaced.kind, CsvExportOutcome::Kind::Saved);
  EXPECT_EQ(read_file(dir / "old.csv"), BOM);

  // No answers left: cancelled.
  EXPECT_EQ(export_csv_task(rows, doc).kind, CsvExportOutcome::Kind::Cancelled);

  std::ifstream in(log);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  auto entry = json::parse(first);
  EXPECT_EQ(entry["kind"], "save");
  EXPECT_EQ(entry["name"], "notes.csv");
  EXPECT_EQ(entry["folder"], dir.path().string());
  EXPECT_EQ(entry["filters"], json::parse(R"j([["CSV Files (*.csv)", "*.csv"]])j"));
  EXPECT_EQ(entry["default_extension"], "csv");
}

// The route over real HTTP, behind the viewer's guard.
TEST_F(CsvExportTest, RouteRepliesForEachOutcome) {
  auto state = std::make_shared<ServerState>("tok", make_shared_path(doc), "", std::nullopt, false);
  auto listener = bind_listener(0);
  ASSERT_TRUE(listener) << listener.error();
  uint16_t port = listener->port();
  auto service = std::make_shared<HttpService>(build_viewer_router(state));
  std::thread server([&service, l = std::move(*listener)]() mutable { (void)service->serve(std::move(l)); });

  httplib::Client client("127.0.0.1", port);
  httplib::Headers headers{{"x-quorel-token", "tok"}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  const std::string table = R"({"rows":[["a","b"],["c","d"]]})";
  answer("out.csv\ncancel\n" + (dir / "no" / "x.csv").string() + "\n");

  auto saved = client.Post("/_export_csv", headers, table, "application/json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(json::parse(saved->body), (json{{"ok", true}, {"path", (dir / "out.csv").string()}}));
  EXPECT_EQ(read_file(dir / "out.csv"), BOM + "a,b\r\nc,d");

  auto cancelled = client.Post("/_export_csv", headers, table, "application/json");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 200);
  EXPECT_EQ(cancelled->body, R"({"cancelled":true,"ok":true})");

  auto failed = client.Post("/_export_csv", headers, table, "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, R"({"error":"写入文件失败: No such file or directory","ok":false})");

  // Cells must be strings; the dialog is not shown for a refused body.
  answer("never.csv\n");
  auto wrong = client.Post("/_export_csv", headers, R"({"rows":[[1]]})", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 422);
  auto no_token = client.Post("/_export_csv", table, "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  EXPECT_EQ(read_file(script), "never.csv\n");

  service->stop();
  server.join();
}

}  // namespace
}  // namespace quorel
