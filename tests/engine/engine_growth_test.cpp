// Cost growth on hostile input: for each family, 10 times the input may take
// at most 15 times the time, and 100,000 repetitions finish well under a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <string>

#include <cstdlib>
#include <unistd.h>

#include "engine.h"
#include "renderer.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr double SLOWDOWN = 8.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double SLOWDOWN = 8.0;
#else
constexpr double SLOWDOWN = 1.0;
#endif
#else
constexpr double SLOWDOWN = 1.0;
#endif

void sink(const char*, uint32_t n, void* ud) { *(size_t*)ud += n; }

constexpr uint32_t PREVIEW = 0x1f7f0c;
// Marks families that run through render_markdown instead of the bare engine.
constexpr uint32_t PIPELINE = 0x80000000u;

// Processor time of this process: time spent waiting for a busy machine's cores
// does not count.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double render_seconds(const std::string& doc, uint32_t flags, uint32_t render_flags) {
  double best = 1e9;
  for (int i = 0; i < 5; i++) {
    size_t out = 0;
    double t0 = cpu_now();
    int r = 0;
    if (flags & PIPELINE) {
      auto html = quorel::render_markdown(doc);
      r = html.ok() ? 0 : 1;
    } else {
      r = engine_render_html_no_options(doc.data(), (uint32_t)doc.size(), sink, &out, flags, render_flags);
    }
    double t1 = cpu_now();
    EXPECT_EQ(r, 0);
    best = std::min(best, t1 - t0);
  }
  return best;
}

struct Family {
  const char* name;
  std::function<std::string(int)> make;  // the document for n repetitions
  uint32_t flags = 0;                     // parser flags, or PIPELINE
  uint32_t render_flags = 0;
};

std::string repeat(const std::string& unit, int n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (int i = 0; i < n; i++) s += unit;
  return s;
}

std::string numbered(const std::function<std::string(int)>& f, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += f(i);
  return s;
}

// Lines indented one step deeper each, about 10 n bytes in all: the depth grows
// with the square root of the size.
std::string staircase(const std::string& step, const std::string& line, int n) {
  int depth = 1;
  while ((size_t)depth * depth * step.size() / 2 < (size_t)n * 10) depth++;
  return numbered([&](int i) { return repeat(step, i) + line; }, depth);
}

const Family FAMILIES[] = {
    {"open_brackets", [](int n) { return repeat("[", n); }},
    {"nested_brackets", [](int n) { return "[x]: /u\n\n" + repeat("[", n) + "x" + repeat("]", n); }},
    {"nested_images", [](int n) { return repeat("![", n) + "x" + repeat("](/u)", n); }},
    {"unclosed_inline_links", [](int n) { return repeat("[a](", n); }},
    {"unclosed_angle_destinations", [](int n) { return repeat("[a](<b", n); }},
    {"unclosed_titles", [](int n) { return repeat("[a](/b \"", n); }},
    {"nested_link_destination_parens", [](int n) { return "[a](" + repeat("(", n) + repeat(")", n) + ")"; }},
    {"emphasis_openers", [](int n) { return repeat("*a ", n); }},
    {"emphasis_mixed", [](int n) { return repeat("*a_ ", n); }},
    {"emphasis_strong_runs", [](int n) { return repeat("**a ", n) + repeat(" b**", n); }},
    {"emphasis_nested", [](int n) { return repeat("*_", n) + "x" + repeat("_*", n); }},
    {"emphasis_rule_of_three", [](int n) { return repeat("a***b* ", n); }},
    {"backtick_runs", [](int n) { return numbered([](int i) { return std::string(i % 32 + 1, '`') + "a"; }, n); }},
    {"unclosed_code_span", [](int n) { return repeat("``a`", n); }},
    {"nested_block_quotes", [](int n) { return repeat(">", n) + " a\n" + repeat("b\n", 10); }},
    {"block_quote_lines", [](int n) { return repeat("> > > > a\n", n); }},
    {"nested_lists", [](int n) { return repeat("- ", n) + "a\n"; }},
    {"nested_list_blank_lines", [](int n) { return repeat("- ", 1000) + "a\n" + repeat("\n", n); }},
    {"nested_ordered_lists", [](int n) { return repeat("1. ", n) + "a\n"; }},
    {"list_items", [](int n) { return repeat("- a\n\n", n); }},
    {"unclosed_html_comment", [](int n) { return repeat("a <!-- ", n); }},
    {"unclosed_processing_instruction", [](int n) { return repeat("a <? ", n); }},
    {"unclosed_cdata", [](int n) { return repeat("a <![CDATA[ ", n); }},
    {"unclosed_declaration", [](int n) { return repeat("a <!X ", n); }},
    {"unclosed_attribute_value", [](int n) { return repeat("a <x y=\"", n); }},
    {"unclosed_tag", [](int n) { return repeat("<a b c ", n); }},
    {"html_blocks", [](int n) { return repeat("<div>\n\n<!--\n-->\n", n); }},
    {"entities", [](int n) { return repeat("&amp;&#123;&#x1F600;&bogus; & ", n); }},
    {"many_definitions",
     [](int n) { return numbered([](int i) { return "[l" + std::to_string(i) + "]: /u" + std::to_string(i) + "\n"; }, n); }},
    {"many_references", [](int n) {
       return numbered([](int i) { return "[l" + std::to_string(i) + "]: /u\n"; }, n / 10) + "\n" +
              numbered([](int i) { return "[l" + std::to_string(i % 100) + "] "; }, n);
     }},
    {"duplicate_definitions", [](int n) { return repeat("[a]: /u\n", n) + "[a]"; }},
    {"reference_expansion", [](int n) { return "[a]: /" + std::string(500, 'u') + "\n\n" + repeat("[a]", n); }},
    {"fenced_code", [](int n) { return repeat("```\ncode\n```\n", n); }},
    {"indented_code_and_tabs", [](int n) { return repeat("\t\ta\n    b\n\n", n); }},
    {"escapes", [](int n) { return repeat("\\*\\[\\]\\", n); }},
    {"hard_breaks", [](int n) { return repeat("a  \n", n); }},
    {"wiki_openers", [](int n) { return repeat("[[", n); }, PREVIEW},
    {"wiki_links", [](int n) { return repeat("[[a|b]] ", n); }, PREVIEW},
    {"dollar_openers", [](int n) { return repeat("$a ", n); }, PREVIEW},
    {"dollar_mixed", [](int n) { return repeat("$$a $", n); }, PREVIEW},
    {"tilde_runs", [](int n) { return repeat("~~a ", n) + repeat("a~", n); }, PREVIEW},
    {"highlight_runs", [](int n) { return repeat("==a ", n); }, PREVIEW},
    {"component_openers", [](int n) { return repeat(":a[", n); }, PREVIEW},
    {"component_attr_openers", [](int n) { return repeat(":a{", n); }, PREVIEW},
    {"attribute_openers", [](int n) { return repeat("*a*{", n); }, PREVIEW},
    {"attribute_span_openers", [](int n) { return repeat("[a]{", n); }, PREVIEW},
    {"www_run", [](int n) { return repeat("www.", n); }, PREVIEW},
    {"www_failing", [](int n) { return repeat("www.a", n) + "\xC3\xA9"; }, PREVIEW},
    {"email_run", [](int n) { return repeat("a@b.", n); }, PREVIEW},
    {"email_local_run", [](int n) { return repeat("a.", n) + "@"; }, PREVIEW},
    {"url_run", [](int n) { return repeat("http://a.b", n); }, PREVIEW},
    {"table_rows", [](int n) { return "a|b|c\n-|-|-\n" + repeat("x|y|z\n", n); }, PREVIEW},
    {"wide_table_short_rows",
     [](int n) { return repeat("a|", 127) + "a\n" + repeat("-|", 127) + "-\n" + repeat("x\n", n); }, PREVIEW},
    {"table_row_backticks", [](int n) { return "a|b\n-|-\n" + repeat("`a|", n) + "\n"; }, PREVIEW},
    {"components_nested", [](int n) { return repeat("::a\n", n) + repeat("::\n", n); }, PREVIEW},
    {"slots", [](int n) { return "::a\n" + repeat("#s\nx\n\n", n) + "::\n"; }, PREVIEW},
    {"alerts", [](int n) { return repeat("> [!NOTE]\n> a\n\n", n); }, PREVIEW},
    {"wiki_nested_brackets", [](int n) { return repeat("[", n) + "a" + repeat("]", n); }, PREVIEW},
    {"wiki_nested_labels", [](int n) { return repeat("[[a|", n) + repeat("]]", n); }, PREVIEW},
    {"nested_list_lines", [](int n) { return staircase("  ", "- a\n", n); }, PREVIEW},
    {"nested_ordered_list_lines", [](int n) { return staircase("   ", "1. a\n", n); }, PREVIEW},
    {"nested_list_quote_lines", [](int n) { return staircase("  ", "- > a\n", n); }, PREVIEW},
    {"property_block_brackets", [](int n) { return "::c\n---\nk: " + repeat("[", n) + repeat("]", n) + "\n---\n::\n"; },
     PREVIEW},
    {"property_block_mappings", [](int n) { return "::c\n---\nk: " + repeat("{a: ", n) + repeat("}", n) + "\n---\n::\n"; },
     PREVIEW},
    // The head of a full document reads the front matter.
    {"front_matter_sequences", [](int n) { return "---\nk:\n" + repeat("- ", n) + "a\n---\n"; }, PREVIEW, RF_FULL_DOCUMENT},
    {"front_matter_brackets", [](int n) { return "---\nk: " + repeat("[", n) + "\n---\n"; }, PREVIEW, RF_FULL_DOCUMENT},
    {"front_matter_indented_mappings", [](int n) { return "---\n" + staircase(" ", "a:\n", n) + "---\n"; }, PREVIEW,
     RF_FULL_DOCUMENT},
    {"autolinks_in_link_text", [](int n) { return repeat("[www.a.b](u) ", n); }, PREVIEW},
    {"autolinks_unpaired_delimiters", [](int n) { return repeat("*www.a.b _a@b.c ", n); }, PREVIEW},
    {"pipeline_paragraphs", [](int n) { return repeat("a\n\n", n); }, PIPELINE},
    {"pipeline_footnotes",
     [](int n) {
       return numbered([](int i) { return "r [^f" + std::to_string(i) + "]\n"; }, n) + "\n" +
              numbered([](int i) { return "[^f" + std::to_string(i) + "]: n\n"; }, n / 10);
     },
     PIPELINE},
    {"pipeline_footnote_refs", [](int n) { return repeat("[^", n) + "\n\n[^a]: x\n"; }, PIPELINE},
    {"pipeline_fences", [](int n) { return repeat("````\n```\n", n); }, PIPELINE},
};

class Growth : public ::testing::TestWithParam<Family> {
 protected:
  // Keep freed memory in the process so that repeated runs measure the parser,
  // not the kernel mapping fresh pages for large buffers.
  static void SetUpTestSuite() {
    std::string dir = "/tmp/engine_growth_cfg_" + std::to_string(getpid());
    setenv("APPDATA", dir.c_str(), 1);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
  }
};

TEST_P(Growth, LinearCost) {
  const Family& f = GetParam();
  std::string small = f.make(10000), big = f.make(100000);
  // Small runs under five milliseconds count as five: 100,000 items no longer fit
  // the processor caches, which alone can make each item three times dearer. A
  // quadratic cost (10,000 items already take well over 5 ms then) still fails.
  double floor_s = 0.005 * SLOWDOWN;
  // The fastest of a few runs of each size: noise only ever adds time.
  double ts = 1e9, tb = 1e9;
  for (int attempt = 0; attempt < 5; ++attempt) {
    ts = std::min(ts, render_seconds(small, f.flags, f.render_flags));
    tb = std::min(tb, render_seconds(big, f.flags, f.render_flags));
    if (tb <= 15.0 * std::max(ts, floor_s)) break;
  }
  EXPECT_LE(tb, 15.0 * std::max(ts, floor_s)) << f.name << ": " << ts << " s for 10,000, " << tb << " s for 100,000";
  EXPECT_LT(tb, 0.5 * SLOWDOWN) << f.name << ": " << tb << " s for 100,000 repetitions";
}

INSTANTIATE_TEST_SUITE_P(Families, Growth, ::testing::ValuesIn(FAMILIES),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Short rows of a 128-column table are padded only while the padding stays
// within the table's size in the source: the output stays a fixed multiple of
// the input however many rows there are.
TEST(TableOutput, PaddingBounded) {
  for (int rows : {1000, 100000}) {
    std::string doc = repeat("a|", 127) + "a\n" + repeat("-|", 127) + "-\n" + repeat("x\n", rows);
    size_t out = 0;
    ASSERT_EQ(engine_render_html_no_options(doc.data(), (uint32_t)doc.size(), sink, &out, PREVIEW, 0), 0);
    EXPECT_LE(out, 40 * doc.size()) << rows << " rows";
  }
}

}  // namespace
