// Extension and pipeline behaviour through the test program over standard
// input: each case lists texts the output must hold and texts it must not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include "run_with_input.h"

namespace {

// Runs the test program with standard input from a file; stderr joins stdout.
std::string run_cli(const std::string& args, const std::string& input) {
  return run_with_input(args.rfind("APPDATA=", 0) == 0 ? args : std::string(ENGINE_CLI) + " " + args, input, true);
}

// Settings folder of the preview runs: its own, with the given line-break switch.
std::string settings_env(bool hard_soft_breaks) {
  std::string dir = std::string("/tmp/engine_cases_cfg_") + std::to_string(getpid()) + (hard_soft_breaks ? "_h" : "_s");
  std::string cmd = "mkdir -p " + dir + "/quorel && printf '%s' '{\"hard_soft_breaks\":" +
                    (hard_soft_breaks ? "true" : "false") + "}' > " + dir + "/quorel/config.json";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return "APPDATA=" + dir + " HOME=" + dir;
}

struct Case {
  const char* name;
  const char* args;
  std::string input;
  std::vector<std::string> has;
  std::vector<std::string> lacks;
};

const char* const PF = "--pf 0x1f7f0c";

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += unit;
  return s;
}

std::vector<Case> engine_cases() {
  std::string cols129 = repeat("a|", 128) + "a\n" + repeat("-|", 128) + "-\n";
  return {
      {"table_align", "--pf 0x100", "| a | b | c |\n|:-|:-:|-:|\n| 1 | 2 | 3 |\n",
       {"<th align=\"left\">a</th>", "<th align=\"center\">b</th>", "<td align=\"right\">3</td>", "<tbody>"}, {}},
      {"table_no_body", "--pf 0x100", "a|b\n-|-\n", {"<table>", "<thead>"}, {"<tbody>"}},
      {"table_adjacent_pipes", "--pf 0x100", "x|y|z\n-|-|-\na||b\n", {"<td>a</td>\n<td>b</td>\n<td></td>"}, {}},
      {"table_escaped_pipe_and_code", "--pf 0x100", "a|b\n-|-\n`x|y`|c\\|d\n",
       {"<td><code>x|y</code></td>", "<td>c|d</td>"}, {}},
      {"table_heading_like_row", "--pf 0x100", "a|b\n-|-\n# x|y\n", {"<td># x</td>"}, {"<h1>"}},
      {"table_129_columns", "--pf 0x100 --rf 1", cols129, {"Suppressing table (column_count >128)"}, {"<table>"}},
      {"table_128_columns", "--pf 0x100", repeat("a|", 127) + "a\n" + repeat("-|", 127) + "-\n", {"<table>"}, {}},
      {"table_needs_flag", "", "a|b\n-|-\n", {"<p>a|b"}, {"<table>"}},
      {"strikethrough", "--pf 0x200", "~a~ ~~b~~ ~c~~ 中~~删除~~文 a~~b~~c",
       {"<del>a</del>", "<del>b</del>", "~c~~", "中<del>删除</del>文", "a~~b~~c"}, {}},
      {"highlight", "--pf 0x100000", "==a== =b= ===c===", {"<mark>a</mark>", "=b=", "===c==="}, {}},
      {"underline", "--pf 0x4000", "_a_ __b__ *c* **d**",
       {"<u>a</u>", "<u><u>b</u></u>", "<em>c</em>", "<strong>d</strong>"}, {}},
      {"math", "--pf 0x1000", "$x$ $$y$$ $z$$ $a*b*_c_$ $5 and $6",
       {"<x-equation>x</x-equation>", "<x-equation type=\"display\">y</x-equation>", "$z$$",
        "<x-equation>a*b*_c_</x-equation>", "$5 and $6"},
       {}},
      {"math_setext", "--pf 0x1000", "a $$ b\n---\n\nc $$\n===\n", {"<p>a $$ b</p>\n<hr>", "<p>c $$\n===</p>"}, {}},
      {"wiki_links", "--pf 0x2000", "[[Page|Label]] [[Page]] [[" + std::string(101, 'x') + "]]",
       {"<x-wikilink data-target=\"Page\">Label</x-wikilink>", "<x-wikilink data-target=\"Page\">Page</x-wikilink>",
        "[[" + std::string(101, 'x') + "]]"},
       {}},
      {"attributes", "--pf 0x40000", "[text]{.note} [t](u){#id} *e*{.c} `k`{#i} {x}",
       {"<span class=\"note\">text</span>", "<a href=\"u\" id=\"id\">t</a>", "<em class=\"c\">e</em>",
        "<code id=\"i\">k</code>", " {x}"},
       {}},
      {"attribute_items", "--pf 0x40000", "*a*{#x .b #y .c key=v .d}", {"<em id=\"y\" key=\"v\" class=\"b c d\">"}, {}},
      {"inline_components", "--pf 0x20000", ":badge[New]{color=red} :badge and :icon{n=1} a:b[c]",
       {"<badge color=\"red\">New</badge>", ":badge and", "<icon n=\"1\"></icon>", "a:b[c]"}, {}},
      {"www_autolink", "--pf 0x400", "see www.example.com. now", {"<a href=\"http://www.example.com\">www.example.com</a>."},
       {}},
      {"url_autolink", "--pf 0x4", "(http://a.com/b?x=1#f) xhttp://b.com",
       {"(<a href=\"http://a.com/b?x=1#f\">http://a.com/b?x=1#f</a>)", "xhttp://b.com"}, {"href=\"http://b.com"}},
      {"email_autolink", "--pf 0x8", "mail foo_bar@x.com now", {"<a href=\"mailto:foo_bar@x.com\">foo_bar@x.com</a>"}, {}},
      {"hard_breaks", "", "a  \nb\nc", {"a<br>\nb\nc"}, {}},
      {"hard_soft_breaks", "--pf 0x8000", "a\nb", {"a<br>\nb"}, {}},
      {"collapse_whitespace", "--pf 0x1", "a \t  b", {"<p>a b</p>"}, {}},
      {"long_backtick_runs", "", std::string(33, '`') + "x" + std::string(33, '`'), {std::string(33, '`') + "x"},
       {"<code>"}},
      {"task_lists", "--pf 0x800", "- [ ] a\n- [X] b\n- [y] c\n",
       {"<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled>a</li>",
        "disabled checked>b", "<li>[y] c</li>"},
       {}},
      {"front_matter", "--pf 0x10000 --rf 8", "---\ntitle: \"A <b>\"\ndescription: d\nx: [1, {a: b}]\n---\n# H",
       {"<title>A &lt;b&gt;</title>", "<meta name=\"description\" content=\"d\">", "<h1>H</h1>"}, {"<hr>", "title:"}},
      {"front_matter_not_first", "--pf 0x10000", "\n---\ntitle: x\n---\n", {"<hr>"}, {}},
      {"front_matter_bad_yaml", "--pf 0x10000 --rf 8", "---\n: : [\n---\nx", {"<title></title>", "<p>x</p>"}, {}},
      {"front_matter_alias", "--pf 0x10000 --rf 8", "---\na: &x [1, 2]\ntitle: *x\ndescription: ok\n---\n",
       {"<title></title>", "content=\"ok\""}, {}},
      {"components", "--pf 0x20000", "::card Title {.a}\n---\nk: v\nlist:\n  - 1\n  - {x: y}\nz: \"q\"\n---\n#one\nhi\n\n#two\nyo\n::\nafter",
       {"<card title=\"Title\" class=\"a\" k=\"v\" z=\"q\">\n<template name=\"one\">\n<p>hi</p>\n</template>\n"
        "<template name=\"two\">\n<p>yo</p>\n</template>\n</card>\n<p>after</p>"},
       {"list="}},
      {"component_fence_lengths", "--pf 0x20000", "::a\nx\n:::\n\n:::b\ny\n::\nz",
       {"<a>\n<p>x</p>\n</a>", "<b>\n<p>y\n::\nz</p>\n</b>"}, {}},
      {"component_unclosed", "--pf 0x20000", "::box\n- a\n", {"<box>\n<ul>\n<li>a</li>\n</ul>\n</box>"}, {}},
      {"component_long_key", "--pf 0x20000", "::c\n---\n" + std::string(254, 'k') + "\xC3\xA9: v\n---\n",
       {"<c " + std::string(254, 'k') + "=\"v\">"}, {"\xC3"}},
      {"alerts", "--pf 0x80000", "> [!WARNING]\n> text\n\n> text\n> [!TIP]",
       {"<blockquote class=\"alert alert-warning\">\n<p>text</p>", "<blockquote>\n<p>text\n[!TIP]</p>"}, {}},
      {"code_map", "--rf 16", "```js [app.js] {1,3-5}\nx\n```\n", {"{\"s\":", ",\"l\":\"js\",\"f\":\"app.js\",\"h\":[1,3,4,5]}]"},
       {}},
      {"code_map_utf8_cut", "--rf 16", "```" + std::string(62, 'a') + "\xE4\xB8\xAD\nx\n```\n",
       {"\"l\":\"" + std::string(62, 'a') + "\"}"}, {}},
      {"verbatim_entities", "--rf 2", "&amp; &copy;", {"&amp; &copy;"}, {"\xC2\xA9"}},
      {"skip_bom", "--rf 4", "\xEF\xBB\xBF# a", {"<h1>a</h1>"}, {"\xEF\xBB\xBF"}},
      {"full_document_empty", "--rf 8", "",
       {"<!DOCTYPE html>\n<html>\n<head>\n<title></title>\n<meta name=\"generator\" content=\"quorel\">\n"
        "<meta charset=\"UTF-8\">\n</head>\n<body>\n</body>\n</html>\n"},
       {}},
      {"repair_strong", "--rf 256", "This is **bold", {"<strong>bold</strong>"}, {}},
      {"repair_link", "--rf 256", "See [the docs](./guide", {"<a href=\"./guide\">the docs</a>"}, {}},
      {"repair_image", "--rf 256", "Text ![alt](pic", {"<p>Text</p>"}, {"img"}},
      {"repair_setext_guard", "--rf 256", "Item\n-", {"<p>Item\n-\xE2\x80\x8B</p>"}, {"<h2>"}},
      {"repair_fence", "--rf 256", "```\nx **y", {"<pre><code>x **y\n</code></pre>"}, {"strong"}},
      {"repair_lone_star", "--rf 256", "2 * 3", {"<p>2 * 3</p>"}, {"<em>"}},
      {"repair_comparison_item", "--rf 256", "- >5 apples", {"<li>&gt;5 apples</li>"}, {"blockquote"}},
  };
}

std::vector<Case> preview_cases() {
  return {
      {"paragraph_lines", "", "a\nb\n\nc\n", {"<p data-md-line=\"1\" data-md-end=\"2\">a\nb</p>", "<p data-md-line=\"4\" data-md-end=\"4\">c</p>"},
       {"<!--"}},
      {"heading_rule_fence", "", "# H\n\ntext\n\n---\n```\ncode\n```\n",
       {"<h1 data-md-line=\"1\" data-md-end=\"1\">", "<p data-md-line=\"3\" data-md-end=\"3\">text</p>",
        "<hr data-md-line=\"5\" data-md-end=\"5\">", "<pre data-md-line=\"6\" data-md-end=\"8\"><code>code\n</code></pre>"},
       {}},
      // What the engine sees is the document itself: a setext underline stays
      // one, a list stays one list, "2." under text continues the paragraph.
      {"setext_dash", "", "text\n---\n", {"<h2 data-md-line=\"1\" data-md-end=\"2\">text</h2>"}, {"<hr"}},
      {"setext_equals", "", "Title\n===\n", {"<h1 data-md-line=\"1\" data-md-end=\"2\">Title</h1>"}, {}},
      {"ordered_under_text", "", "text\n2. item\n", {"<p data-md-line=\"1\" data-md-end=\"2\">text\n2. item</p>"}, {"<ol"}},
      {"one_list", "", "- a\n- b\n\n  more\n\n  - nested\n- c\n",
       {"<ul data-md-line=\"1\" data-md-end=\"7\">\n<li data-md-line=\"1\" data-md-end=\"1\"><p data-md-line=\"1\" data-md-end=\"1\">a</p>",
        "<li data-md-line=\"2\" data-md-end=\"6\">", "<p data-md-line=\"4\" data-md-end=\"4\">more</p>",
        "<ul data-md-line=\"6\" data-md-end=\"6\">\n<li data-md-line=\"6\" data-md-end=\"6\">nested</li>"},
       {"</ul>\n<ul"}},
      {"table_rows", "", "a|b\n-|-\n1|2\n",
       {"<table data-md-line=\"1\" data-md-end=\"3\">", "<tr data-md-line=\"1\" data-md-end=\"1\">", "<tr data-md-line=\"3\" data-md-end=\"3\">"},
       {"<th data-md", "<td data-md"}},
      {"front_matter_at_start", "", "---\ntitle: T &\ndescription: D\n---\n# x\n",
       {"<title>T &amp;</title>", "<meta name=\"description\" content=\"D\">", "<body data-md-fm-line=\"1\" data-md-fm-end=\"4\">",
        "<h1 data-md-line=\"5\" data-md-end=\"5\">x</h1>"},
       {"<hr", "title:"}},
      {"long_fence_inner_short", "", "````\n```\nx\n````\nafter\n",
       {"<pre data-md-line=\"1\" data-md-end=\"4\"><code>```\nx\n</code></pre>", "<p data-md-line=\"5\" data-md-end=\"5\">after</p>"}, {"&lt;!--"}},
      {"quote_alert_component", "", "> [!NOTE]\n> hi\n>\n\n::card T\n---\nk: v\n---\nbody\n::\n",
       {"<blockquote data-md-line=\"1\" data-md-end=\"3\" class=\"alert alert-note\">", "<p data-md-line=\"2\" data-md-end=\"2\">hi</p>",
        "<card data-md-line=\"5\" data-md-end=\"10\" title=\"T\" k=\"v\">\n<p data-md-line=\"9\" data-md-end=\"9\">body</p>"},
       {}},
      {"html_blocks", "", "  <div class=\"x\">\nhi\n</div>\n\n<!-- c -->\n</section>\n",
       {"  <div data-md-line=\"1\" data-md-end=\"3\" class=\"x\">\nhi\n</div>\n<!-- c -->\n</section>\n"}, {}},
      {"lines_outside_blocks", "", "para\n[r]: /u\n<!-- c -->\n[^f]: note\n\n    code\n\n\nnext [r] [^f]\n",
       {"<p data-md-line=\"1\" data-md-end=\"2\">para\n[r]: /u</p>", "<pre data-md-line=\"6\" data-md-end=\"6\">",
        "<p data-md-line=\"9\" data-md-end=\"9\">next"},
       {}},
      {"refdef_before_text", "", "[r]: /u\ntext [r]\n", {"<p data-md-line=\"2\" data-md-end=\"2\">text <a href=\"/u\">r</a></p>"}, {}},
      {"tilde_fence_backtick_line", "", "~~~\n```\n[^1]: kept\n~~~\n", {"[^1]: kept"}, {"md-footnotes"}},
      {"backtick_info_with_backtick", "", "``` a`b\n[^1]: note\n\nref [^1]\n", {"md-fn-ref", "note"}, {}},
      {"math_block", "", "$$\na\nb\n$$\n", {"<p data-md-line=\"1\" data-md-end=\"4\"><x-equation type=\"display\">"}, {}},
      {"comment_lines", "", "<!-- a\nb -->\ntext\n", {"<!-- a\nb -->", "<p data-md-line=\"3\" data-md-end=\"3\">text</p>"}, {}},
      {"crlf", "", "a\r\n\r\nb\r\n", {"<p data-md-line=\"3\" data-md-end=\"3\">b</p>"}, {"\r"}},
      {"footnotes", "", "x [^a] y [^b]\n\n[^a]: one\n[^a]: two\n[^b]: first\n    second\n",
       {"<sup class=\"md-fn-ref\"><a href=\"#md-fn-1\" id=\"md-fnref-1\">[1]</a></sup>",
        "<section class=\"md-footnotes\"><hr><div class=\"md-fn-item\" id=\"md-fn-1\"><sup class=\"md-fn-num\">1</sup> one"
        "<a href=\"#md-fnref-1\" class=\"md-fn-backlink\" aria-label=\"返回引用位置\">↩</a></div>",
        "id=\"md-fn-2\"", "first\nsecond", "</section>\n</body>\n</html>\n"},
       {"two"}},
      {"footnote_not_definitions", "", "p\n [^a]: x\n[^a.b]: y\n[^a b]: z\n", {"[^a]: x", "[^a.b]: y", "[^a b]: z"},
       {"md-footnotes"}},
      {"footnote_two_paragraphs", "", "r [^a]\n\n[^a]: a\n\n    b\n", {"</sup> a"}, {}},
      {"footnote_in_alt_and_code", "", "![see [^1]](a.png) `[^1]`\n\n[^1]: n\n",
       {"alt=\"see [^1]\"", "<code><sup class=\"md-fn-ref\">"}, {"alt=\"see <sup"}},
      {"footnote_ref_inside_footnote", "", "r [^a]\n\n[^a]: see [^b]\n[^b]: x\n", {"see [^b]"}, {}},
      {"footnote_unicode_label", "", "r [^注释]\n\n[^注释]: 中文\n", {"md-fn-ref", "</sup> 中文"}, {}},
      {"image_sources", "", "![a](img/a%20b.png) ![b](a&b.png) ![c](http://x/y.png) ![d](/abs.png)",
       {"src=\"img/a%20b.png\"", "src=\"http://x/y.png\"", "src=\"/abs.png\""}, {}},
  };
}

class EngineCases : public ::testing::TestWithParam<Case> {};

TEST_P(EngineCases, Output) {
  const Case& c = GetParam();
  std::string out = run_cli(std::string(c.args).empty() ? "" : c.args, c.input);
  for (const auto& h : c.has) EXPECT_NE(out.find(h), std::string::npos) << c.name << ": missing\n" << h << "\nin\n" << out;
  for (const auto& l : c.lacks) EXPECT_EQ(out.find(l), std::string::npos) << c.name << ": unexpected\n" << l << "\nin\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Flags, EngineCases, ::testing::ValuesIn(engine_cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

class PreviewCases : public ::testing::TestWithParam<Case> {};

TEST_P(PreviewCases, Output) {
  const Case& c = GetParam();
  std::string out = run_cli(settings_env(false) + " " + ENGINE_CLI + " --preview", c.input);
  EXPECT_EQ(out.rfind("<!DOCTYPE html>", 0), 0u) << out;
  for (const auto& h : c.has) EXPECT_NE(out.find(h), std::string::npos) << c.name << ": missing\n" << h << "\nin\n" << out;
  for (const auto& l : c.lacks) EXPECT_EQ(out.find(l), std::string::npos) << c.name << ": unexpected\n" << l << "\nin\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Pipeline, PreviewCases, ::testing::ValuesIn(preview_cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Preview, HardSoftBreaksFromSettings) {
  EXPECT_NE(run_cli(settings_env(true) + " " + ENGINE_CLI + " --preview", "a\nb\n").find("a<br>\nb"), std::string::npos);
  EXPECT_EQ(run_cli(settings_env(false) + " " + ENGINE_CLI + " --preview", "a\nb\n").find("<br>"), std::string::npos);
}

TEST(Preview, MultiMegabyteDataUri) {
  std::string doc = "![x](data:image/png;base64," + std::string(4 << 20, 'A') + ")\n";
  std::string out = run_cli(settings_env(false) + " " + ENGINE_CLI + " --preview", doc);
  EXPECT_NE(out.find("</html>"), std::string::npos);
}

}  // namespace
