// The preview pipeline over real documents: the package documentation of this
// machine, the READMEs of the installed npm packages and the CommonMark
// examples. With its line attributes removed (and its footnotes put back as
// typed) the preview is the bare engine's HTML byte for byte, and every block
// element carries the lines the engine reports for it, checked against the
// source text.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "engine.h"
#include "renderer.h"
#include "text_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace quorel;

namespace {

struct Doc {
  std::string name, text;
};

void add_file(std::vector<Doc>& docs, const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > (4u << 20)) return;
  docs.push_back({p.string(), test::read_file(p)});
}

// Every *.md under the folder (README.md only when readme_only), in name order.
void add_tree(std::vector<Doc>& docs, const fs::path& root, bool readme_only) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (readme_only ? p.filename() == "README.md" : p.extension() == ".md") found.push_back(p);
  }
  std::sort(found.begin(), found.end());
  for (const auto& p : found) add_file(docs, p);
}

// The examples of the CommonMark specification, tabs written as arrows.
std::vector<Doc> commonmark_examples() {
  std::vector<Doc> out;
  std::string spec = test::read_file(fs::path(PROJECT_DIR) / "node_modules/commonmark-spec/spec.txt");
  const std::string fence(32, '`');
  std::size_t pos = 0;
  while ((pos = spec.find(fence + " example\n", pos)) != std::string::npos) {
    std::size_t start = spec.find('\n', pos) + 1;
    std::size_t dot = spec.find("\n.\n", start - 1);
    if (dot == std::string::npos) break;
    std::string md = spec.substr(start, dot + 1 - start);
    if (md == ".\n") md.clear();
    std::size_t arrow;
    while ((arrow = md.find("\xE2\x86\x92")) != std::string::npos) md.replace(arrow, 3, "\t");
    out.push_back({"commonmark example " + std::to_string(out.size() + 1), md});
    pos = dot;
  }
  return out;
}

void append_out(const char* s, uint32_t n, void* u) { static_cast<std::string*>(u)->append(s, n); }

std::string bare_engine(std::string_view text) {
  std::string out;
  engine_render_html_checked(text.data(), text.size(), append_out, &out, PREVIEW_PARSER_FLAGS, PREVIEW_RENDER_FLAGS,
                             nullptr);
  return out;
}

// The preview with its line attributes removed, its footnote section taken off
// and its footnote references written back as typed.
std::string strip_preview(std::string html, const std::vector<FootnoteDef>& defs) {
  static const RE2 attrs(R"( data-md-(?:fm-)?(?:line|end)="\d+")");
  RE2::GlobalReplace(&html, attrs, "");
  if (defs.empty()) return html;
  std::size_t section = html.find("<section class=\"md-footnotes\">");
  std::size_t body_end = html.find("</body>", section);
  // The section and the line feed after it stand right before "</body>".
  if (section != std::string::npos && body_end != std::string::npos) html.erase(section, body_end - section);
  for (std::size_t k = defs.size(); k-- > 0;) {
    std::string n = std::to_string(k + 1);
    std::string sup = "<sup class=\"md-fn-ref\"><a href=\"#md-fn-" + n + "\" id=\"md-fnref-" + n + "\">[" + n + "]</a></sup>";
    html = replace_all(html, sup, "[^" + defs[k].label + "]");
  }
  return html;
}

// One block the engine reports, as the preview must show it.
struct Block {
  BlockKind kind;
  BlockLines lines;
  int depth;
  std::vector<uint32_t> text_lines;  // lines of its own text runs that point into the source
  bool span_first = false;           // a span opened before its first text
};

struct Collector {
  const char* src;
  std::size_t size;
  std::vector<std::size_t> line_starts;
  BlockLines lines{};
  std::vector<Block> blocks;
  std::vector<std::size_t> open;  // index into blocks, or SIZE_MAX for blocks without an element
  bool html_first_text = false;
  BlockLines front_matter{};
  int depth = 0;

  uint32_t line_of(const char* p) const {
    auto at = static_cast<std::size_t>(p - src);
    return static_cast<uint32_t>(std::upper_bound(line_starts.begin(), line_starts.end(), at) - line_starts.begin());
  }
};

bool has_element(BlockKind k) {
  switch (k) {
    case BLOCK_QUOTE: case BLOCK_UL: case BLOCK_OL: case BLOCK_LI: case BLOCK_HR: case BLOCK_H: case BLOCK_CODE:
    case BLOCK_P: case BLOCK_TABLE: case BLOCK_TR: case BLOCK_COMPONENT: case BLOCK_SLOT: case BLOCK_ALERT:
      return true;
    default:
      return false;
  }
}

int on_enter(BlockKind k, void*, void* u) {
  auto* c = static_cast<Collector*>(u);
  c->depth++;
  if (k == BLOCK_FRONT_MATTER && c->blocks.empty() && c->depth == 2) c->front_matter = c->lines;
  if (has_element(k) || k == BLOCK_HTML) {
    c->open.push_back(c->blocks.size());
    c->blocks.push_back({k, c->lines, c->depth, {}});
    c->html_first_text = k == BLOCK_HTML;
  } else {
    c->open.push_back(SIZE_MAX);
  }
  return 0;
}

int on_leave(BlockKind, void*, void* u) {
  auto* c = static_cast<Collector*>(u);
  c->depth--;
  c->open.pop_back();
  return 0;
}

int on_enter_span(SpanKind, void*, void* u) {
  auto* c = static_cast<Collector*>(u);
  if (!c->open.empty() && c->open.back() != SIZE_MAX) {
    Block& b = c->blocks[c->open.back()];
    if (b.text_lines.empty()) b.span_first = true;
  }
  return 0;
}
int on_leave_span(SpanKind, void*, void*) { return 0; }

int on_text(TextKind k, const char* s, uint32_t n, void* u) {
  auto* c = static_cast<Collector*>(u);
  if (c->open.empty() || c->open.back() == SIZE_MAX) return 0;
  Block& b = c->blocks[c->open.back()];
  if (c->html_first_text && b.kind == BLOCK_HTML) {
    // An HTML block has an element to carry its lines only when it opens with a start tag.
    std::size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) i++;
    if (i < n) {
      c->html_first_text = false;
      bool tag = s[i] == '<' && i + 1 < n && std::isalpha(static_cast<unsigned char>(s[i + 1]));
      if (!tag) b.kind = BLOCK_DOCUMENT;  // no element
    }
  }
  bool in_source = s >= c->src && s < c->src + c->size;
  if (in_source && n > 0 && k != TEXT_SOFTBR && k != TEXT_BR && !(n == 1 && s[0] == '\n')) {
    b.text_lines.push_back(c->line_of(s));
  }
  return 0;
}

std::vector<std::string> source_lines(std::string_view t, std::vector<std::size_t>& starts) {
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < t.size()) {
    starts.push_back(p);
    std::size_t e = p;
    while (e < t.size() && t[e] != '\n' && t[e] != '\r') e++;
    lines.emplace_back(t.substr(p, e - p));
    p = e;
    if (p < t.size()) p += (t[p] == '\r' && p + 1 < t.size() && t[p + 1] == '\n') ? 2 : 1;
  }
  return lines;
}

bool blank_line(const std::string& l) { return l.find_first_not_of(" \t") == std::string::npos; }

// The blocks the engine reports with lines, checked against the source; the
// line attributes of the preview must be exactly theirs, in order.
void check_lines(const Doc& doc, std::string_view text, const std::string& preview) {
  Collector c;
  c.src = text.data();
  c.size = text.size();
  std::vector<std::string> lines = source_lines(text, c.line_starts);
  EngineParser p{};
  p.flags = PREVIEW_PARSER_FLAGS;
  p.enter_block = on_enter;
  p.leave_block = on_leave;
  p.enter_span = on_enter_span;
  p.leave_span = on_leave_span;
  p.text = on_text;
  p.block_lines = &c.lines;
  ASSERT_EQ(engine_parse(text.data(), static_cast<uint32_t>(text.size()), &p, &c), 0) << doc.name;

  std::vector<std::pair<uint32_t, uint32_t>> want;
  std::vector<const Block*> stack;
  uint32_t top_end = 0;
  for (const Block& b : c.blocks) {
    if (b.kind == BLOCK_DOCUMENT) continue;  // an HTML block without a start tag
    const BlockLines& l = b.lines;
    want.emplace_back(l.first, l.last);
    SCOPED_TRACE(doc.name + ": block kind " + std::to_string(b.kind) + " at lines " + std::to_string(l.first) + "-" +
                 std::to_string(l.last));
    ASSERT_TRUE(l.first >= 1 && l.first <= l.last && l.last <= lines.size());
    // A block starts on its first non-blank line; a block that is not verbatim ends on one.
    EXPECT_FALSE(blank_line(lines[l.first - 1]));
    if (b.kind != BLOCK_CODE && b.kind != BLOCK_HTML) {
      EXPECT_FALSE(blank_line(lines[l.last - 1]));
    }
    // Its own text lies within its lines, and a paragraph's or heading's text starts on its first line.
    for (uint32_t tl : b.text_lines) EXPECT_TRUE(tl >= l.first && tl <= l.last) << "text on line " << tl;
    if ((b.kind == BLOCK_P || b.kind == BLOCK_H || b.kind == BLOCK_TR) && !b.text_lines.empty() && !b.span_first) {
      EXPECT_EQ(b.text_lines.front(), l.first);
    }
    if (b.kind == BLOCK_LI) {
      std::string t = lines[l.first - 1];
      std::size_t q = t.find_first_not_of(" \t>");
      EXPECT_TRUE(q != std::string::npos && (std::strchr("-+*", t[q]) || std::isdigit(static_cast<unsigned char>(t[q]))))
          << t;
    }
    if (b.kind == BLOCK_QUOTE || b.kind == BLOCK_ALERT) {
      EXPECT_NE(lines[l.first - 1].find('>'), std::string::npos);
    }
    // Nested blocks lie inside the blocks holding them; top-level ones follow one another.
    while (!stack.empty() && stack.back()->depth >= b.depth) stack.pop_back();
    if (!stack.empty()) {
      EXPECT_TRUE(l.first >= stack.back()->lines.first && l.last <= stack.back()->lines.last);
    } else if (b.depth == 2) {
      EXPECT_GT(l.first, top_end);
      top_end = l.last;
    }
    stack.push_back(&b);
  }

  static const RE2 attr(R"re( data-md-line="(\d+)" data-md-end="(\d+)")re");
  std::vector<std::pair<uint32_t, uint32_t>> got;
  re2::StringPiece in(preview);
  uint32_t first, last;
  while (RE2::FindAndConsume(&in, attr, &first, &last)) got.emplace_back(first, last);
  EXPECT_EQ(got, want) << doc.name;
  if (c.front_matter.first) {
    EXPECT_NE(preview.find("<body data-md-fm-line=\"" + std::to_string(c.front_matter.first) + "\" data-md-fm-end=\"" +
                           std::to_string(c.front_matter.last) + "\">"),
              std::string::npos)
        << doc.name;
  }
}

class PreviewCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Default settings: no hard soft breaks.
    env_.emplace_back(std::make_unique<test::ScopedEnv>("APPDATA", (dir_.path() / "appdata").string()));
    env_.emplace_back(std::make_unique<test::ScopedEnv>("HOME", dir_.path().string()));
  }
  void run(const std::vector<Doc>& docs) {
    for (const Doc& d : docs) {
      SCOPED_TRACE(d.name);
      auto preview = render_markdown(d.text);
      std::string bare = bare_engine(d.text);
      if (!preview.ok()) {
        // Only output that is no UTF-8 fails, and the engine writes the same bytes.
        EXPECT_NE(bare.find_first_of('\x80'), std::string::npos);
        continue;
      }
      FootnoteSplit split = split_footnotes(d.text);
      std::string_view engine_text = split.emptied ? std::string_view(split.text) : std::string_view(d.text);
      if (split.emptied) bare = bare_engine(engine_text);
      std::string stripped = strip_preview(*preview, split.defs);
      EXPECT_TRUE(stripped == bare) << "first difference at byte "
                                    << (std::mismatch(stripped.begin(), stripped.end(), bare.begin(), bare.end()).first -
                                        stripped.begin());
      check_lines(d, engine_text, *preview);
      if (::testing::Test::HasFailure()) return;
    }
  }
  test::TempDir dir_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(PreviewCorpus, PackageDocumentationAndReadmes) {
  std::vector<Doc> docs;
  add_tree(docs, "/usr/share/doc", false);
  std::size_t debian = docs.size();
  add_tree(docs, fs::path(PROJECT_DIR) / "node_modules", true);
  // The bootstrap's Debian packages and npm packages bring well over a hundred of each.
  EXPECT_GE(debian, 100u);
  EXPECT_GE(docs.size() - debian, 100u);
  run(docs);
}

TEST_F(PreviewCorpus, CommonMarkExamples) {
  std::vector<Doc> docs = commonmark_examples();
  ASSERT_EQ(docs.size(), 652u);
  run(docs);
}

}  // namespace
