// Engine interface, references, entities and renderer cases, through the
// library and through the engine_cli test program.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "run_with_input.h"

namespace {

void append(const char* s, uint32_t n, void* ud) { ((std::string*)ud)->append(s, n); }

std::string render(const std::string& md, uint32_t pf = 0, uint32_t rf = 0, int* result = nullptr) {
  std::string out;
  int r = engine_render_html_no_options(md.data(), (uint32_t)md.size(), append, &out, pf, rf);
  if (result) *result = r;
  return out;
}

// Runs the test program with standard input from a file and returns its output.
std::string run_cli(const std::string& args, const std::string& input) {
  return run_with_input(std::string(ENGINE_CLI) + " " + args, input);
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
      if (((unsigned char)s[i + k] >> 6) != 2) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

struct Case {
  const char* name;
  const char* md;
  uint32_t pf, rf;
  const char* html;
};

const Case CASES[] = {
    {"first_definition_wins", "[Foo]: /a\n[FOO]: /b\n\n[foo]", 0, 0, "<p><a href=\"/a\">foo</a></p>\n"},
    {"inner_whitespace_matches", "[a  b]: /u\n\n[a b]", 0, 0, "<p><a href=\"/u\">a b</a></p>\n"},
    {"full_case_folding", "[Straße]: /u\n\n[STRASSE]", 0, 0, "<p><a href=\"/u\">STRASSE</a></p>\n"},
    {"trailing_blank_in_reference", "[foo]: /url\n\n[foo ]", 0, 0, "<p><a href=\"/url\">foo </a></p>\n"},
    {"entity_hex", "&#x41;", 0, 0, "<p>A</p>\n"},
    {"entity_zero_and_out_of_range", "&#0; &#x110000;", 0, 0, "<p>\xEF\xBF\xBD \xEF\xBF\xBD</p>\n"},
    {"entity_surrogates", "&#xD800; &#55296; &#xDFFF;", 0, 0,
     "<p>\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD</p>\n"},
    {"entity_surrogate_in_link", "[a](/&#xD800;)", 0, 0, "<p><a href=\"/%EF%BF%BD\">a</a></p>\n"},
    {"entity_eight_digits_as_typed", "&#12345678;", 0, 0, "<p>&amp;#12345678;</p>\n"},
    {"entity_named", "&amp; &ngE; &foo;", 0, 0, "<p>&amp; \xE2\x89\xA7\xCC\xB8 &amp;foo;</p>\n"},
    {"entity_verbatim", "&amp; &copy;", 0, RF_VERBATIM_ENTITIES, "<p>&amp; &copy;</p>\n"},
    {"nul_byte", "a", 0, 0, "<p>a</p>\n"},
    {"ordered_start", "3. a\n4. b", 0, 0, "<ol start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>\n"},
    {"ordered_start_one", "1. a", 0, 0, "<ol>\n<li>a</li>\n</ol>\n"},
    {"image_alt_plain", "![a *b*  \nc](/u \"t\")", 0, 0, "<p><img src=\"/u\" alt=\"a b c\" title=\"t\"></p>\n"},
    {"link_url_escaping", "[a](<b c>) [d](/\xC3\xA9?x=1&y=2)", 0, 0,
     "<p><a href=\"b%20c\">a</a> <a href=\"/%C3%A9?x=1&amp;y=2\">d</a></p>\n"},
    {"void_elements", "a  \nb\n\n---\n", 0, 0, "<p>a<br>\nb</p>\n<hr>\n"},
    {"full_document_empty", "", 0, RF_FULL_DOCUMENT,
     "<!DOCTYPE html>\n<html>\n<head>\n<title></title>\n<meta name=\"generator\" content=\"quorel\">\n"
     "<meta charset=\"UTF-8\">\n</head>\n<body>\n</body>\n</html>\n"},
    {"skip_bom", "\xEF\xBB\xBF# a", 0, RF_SKIP_BOM, "<h1>a</h1>\n"},
    {"bom_kept_without_flag", "\xEF\xBB\xBF# a", 0, 0, "<p>\xEF\xBB\xBF# a</p>\n"},
    {"code_lang_class", "```js&amp; x\ncode\n```", 0, 0, "<pre><code class=\"language-js&amp;\">code\n</code></pre>\n"},
    {"no_indented_code", "    a", PF_NO_INDENTED_CODE, 0, "<p>a</p>\n"},
    {"no_html_blocks", "<div>\n", PF_NO_HTML_BLOCKS, 0, "<p><div></p>\n"},
    {"no_html_spans", "a <b>", PF_NO_HTML_SPANS, 0, "<p>a &lt;b&gt;</p>\n"},
    {"loose_atx", "#a", PF_LOOSE_ATX_HEADINGS, 0, "<h1>a</h1>\n"},
    {"hard_soft_breaks", "a\nb", PF_HARD_SOFT_BREAKS, 0, "<p>a<br>\nb</p>\n"},
    {"crlf_lines", "a\r\nb\r\n\r\n- c\r- d\r", 0, 0, "<p>a\nb</p>\n<ul>\n<li>c</li>\n<li>d</li>\n</ul>\n"},
    {"code_span_over_lines", "`a\nb`", 0, 0, "<p><code>a b</code></p>\n"},
};

class RenderCase : public ::testing::TestWithParam<Case> {};

TEST_P(RenderCase, Html) {
  const Case& c = GetParam();
  std::string md = c.md;
  if (std::string(c.name) == "nul_byte") md = std::string("a\0b", 3);
  std::string html = c.html;
  if (std::string(c.name) == "nul_byte") html = "<p>a\xEF\xBF\xBD" "b</p>\n";
  int r = -2;
  std::string got = render(md, c.pf, c.rf, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(got, html);
  EXPECT_TRUE(valid_utf8(got));
}

INSTANTIATE_TEST_SUITE_P(Engine, RenderCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(EngineReferences, LongLabelIsNoDefinition) {
  std::string label(1000, 'a');
  EXPECT_EQ(render("[" + label + "]: /u\n\n[" + label + "]"),
            "<p>[" + label + "]: /u</p>\n<p>[" + label + "]</p>\n");
  std::string ok(999, 'a');
  EXPECT_EQ(render("[" + ok + "]: /u\n\n[" + ok + "]"), "<p><a href=\"/u\">" + ok + "</a></p>\n");
}

TEST(EngineReferences, ExpansionBudget) {
  // 100 bytes give a budget of 1600 bytes; each use of [a] costs 1 + 200 bytes.
  std::string doc = "[a]: /" + std::string(199, 'x') + "\n\n";
  std::string refs;
  for (int i = 0; i < 30; i++) refs += "[a] ";
  doc += refs;
  std::string out = run_cli("--events", doc);
  size_t links = 0, pos = 0;
  while ((pos = out.find("enter_span a", pos)) != std::string::npos) {
    links++;
    pos++;
  }
  // Budget 16 * size (well under 1 MiB): floor((16 * size - 1) / 201) references resolve.
  size_t budget = 16 * doc.size();
  EXPECT_EQ(links, (budget - 1) / 201);
  size_t msgs = 0;
  pos = 0;
  while ((pos = out.find("debug Too many link reference definition instantiations.", pos)) != std::string::npos) {
    msgs++;
    pos++;
  }
  EXPECT_EQ(msgs, 1u);
}

TEST(EngineInterface, UnsupportedAbi) {
  std::string out = run_cli("--events --abi 1", "# a");
  EXPECT_EQ(out, "debug Unsupported abi_version.\nresult -1\n");
}

TEST(EngineInterface, EmptyText) {
  EXPECT_EQ(run_cli("--events", ""), "enter_block document\nleave_block document\nresult 0\n");
}

TEST(EngineInterface, CallbackAborts) {
  struct Abort {
    const char* cb;
    const char* message;
  } aborts[] = {{"enter_block", "Aborted from enter_block() callback."},
                {"leave_block", "Aborted from leave_block() callback."},
                {"enter_span", "Aborted from enter_span() callback."},
                {"leave_span", "Aborted from leave_span() callback."},
                {"text", "Aborted from text() callback."}};
  for (const Abort& a : aborts) {
    std::string out = run_cli(std::string("--events --abort ") + a.cb + " 7", "a *b*\n");
    EXPECT_NE(out.find(std::string("debug ") + a.message + "\nresult 7\n"), std::string::npos) << a.cb << "\n" << out;
  }
  // Nothing runs after the refusal.
  EXPECT_EQ(run_cli("--events --abort enter_span 7", "a *b* c"),
            "enter_block document\nenter_block p\ntext normal \"a \"\nenter_span em\n"
            "debug Aborted from enter_span() callback.\nresult 7\n");
}

TEST(EngineInterface, TightListParagraphsNotReported) {
  EXPECT_EQ(run_cli("--events", "- a\n- b\n"),
            "enter_block document\nenter_block ul tight=1 mark=-\nenter_block li\ntext normal \"a\"\n"
            "leave_block li\nenter_block li\ntext normal \"b\"\nleave_block li\nleave_block ul\n"
            "leave_block document\nresult 0\n");
}

// "enter kind first-last" / "leave kind first-last" for every block, as the
// callbacks see the lines.
struct LineLog {
  BlockLines lines{};
  std::string out;
};
int log_block(const char* what, BlockKind k, void* u) {
  auto* l = static_cast<LineLog*>(u);
  l->out += std::string(what) + " " + std::to_string(k) + " " + std::to_string(l->lines.first) + "-" +
            std::to_string(l->lines.last) + "\n";
  return 0;
}
std::string block_lines(const std::string& md, uint32_t flags) {
  LineLog log;
  EngineParser p{};
  p.flags = flags;
  p.enter_block = [](BlockKind k, void*, void* u) { return log_block("enter", k, u); };
  p.leave_block = [](BlockKind k, void*, void* u) { return log_block("leave", k, u); };
  p.enter_span = [](SpanKind, void*, void*) { return 0; };
  p.leave_span = [](SpanKind, void*, void*) { return 0; };
  p.text = [](TextKind, const char*, uint32_t, void*) { return 0; };
  p.block_lines = &log.lines;
  EXPECT_EQ(engine_parse(md.data(), (uint32_t)md.size(), &p, &log), 0);
  return log.out;
}

TEST(EngineInterface, BlockLinesOnEnterAndLeave) {
  // A quote with a trailing mark line; a loose list whose first item holds a
  // setext heading and a fence and whose second ends with a lazy line; a
  // definition line between blocks; indented code; a table.
  std::string md =
      "> a\n>\n\n- one\n\n  Two\n  ---\n  ```\n  x\n  ```\n- b\nlazy\n\n[r]: /u\n\n    code\n\n\nh|i\n-|-\n1|2\n";
  EXPECT_EQ(block_lines(md, PF_TABLES),
            "enter 0 0-0\n"
            "enter 1 1-2\nenter 9 1-1\nleave 9 1-1\nleave 1 1-2\n"
            "enter 2 4-12\n"
            "enter 4 4-10\nenter 9 4-4\nleave 9 4-4\nenter 6 6-7\nleave 6 6-7\nenter 7 8-10\nleave 7 8-10\nleave 4 4-10\n"
            "enter 4 11-12\nenter 9 11-12\nleave 9 11-12\nleave 4 11-12\n"
            "leave 2 4-12\n"
            "enter 7 16-16\nleave 7 16-16\n"
            "enter 10 19-21\nenter 11 19-20\nenter 13 19-19\nenter 14 19-19\nleave 14 19-19\nenter 14 19-19\n"
            "leave 14 19-19\nleave 13 19-19\nleave 11 19-20\nenter 12 21-21\nenter 13 21-21\nenter 15 21-21\n"
            "leave 15 21-21\nenter 15 21-21\nleave 15 21-21\nleave 13 21-21\nleave 12 21-21\nleave 10 19-21\n"
            "leave 0 0-0\n");
  // Front matter with its delimiters; a paragraph after leading definitions starts after them.
  EXPECT_EQ(block_lines("---\nt: x\n---\n[a]: /b\n[c]: /d\ntext\n", PF_FRONT_MATTER),
            "enter 0 0-0\nenter 16 1-3\nleave 16 1-3\nenter 9 6-6\nleave 9 6-6\nleave 0 0-0\n");
}

TEST(EngineInterface, FencedCodeInfo) {
  std::string out = run_cli("--events", "```js [app.js] {1,3-5} run\nx\n```\n");
  EXPECT_NE(out.find("enter_block code fence=96 info=\"js [app.js] {1,3-5} run\" lang=\"js\" file=\"app.js\" "
                     "meta=\"run\" lines=1,3,4,5\n"),
            std::string::npos)
      << out;
}

TEST(EngineInterface, CodeMap) {
  std::string out = render("```js\nx\n```\n", 0, RF_CODE_MAP);
  std::string html = "<pre><code class=\"language-js\">x\n</code></pre>\n";
  ASSERT_EQ(out.substr(0, html.size()), html);
  EXPECT_EQ(out.substr(html.size()), std::string("\0[{\"s\":31,\"e\":33,\"l\":\"js\"}]", 27));
}

TEST(EngineInterface, RefusesFourGiB) {
  std::string out;
  static const char dummy[1] = {0};
  EXPECT_EQ(engine_render_html_checked(dummy, (size_t)1 << 32, append, &out, 0, 0, nullptr), -1);
  EXPECT_TRUE(out.empty());
}

TEST(EngineInterface, ReentrantAcrossThreads) {
  std::vector<std::string> docs;
  for (int d = 0; d < 4; d++) {
    std::string s;
    for (int i = 0; i < 300; i++)
      s += "# T" + std::to_string(d) + "\n\n- *a* [l" + std::to_string(i % 7) + "]\n- `c` &amp;\n\n> q **" +
           std::to_string(i) + "**\n\n[l" + std::to_string(i % 7) + "]: /u" + std::to_string(d) + "\n";
    docs.push_back(s);
  }
  std::vector<std::string> serial;
  for (auto& d : docs) serial.push_back(render(d));
  std::vector<std::string> parallel(docs.size() * 8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < parallel.size(); t++)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; k++) parallel[t] = render(docs[t % docs.size()]);
    });
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < parallel.size(); t++) EXPECT_EQ(parallel[t], serial[t % docs.size()]);
}

}  // namespace
