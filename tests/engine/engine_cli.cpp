// Test program: renders standard input with the given flags, dumps the
// parser's callback events, or prints the preview pipeline's HTML.
//   engine_cli [--pf FLAGS] [--rf FLAGS] [--events] [--abi N] [--abort-at KIND:N]
//   engine_cli --preview   (render_markdown; errors on standard error, status 1)
// Flags are decimal or 0x-prefixed hexadecimal.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine.h"
#include "renderer.h"

namespace {

// Output is written out in blocks of 64 KiB as it comes.
std::string g_out;

void flush_out() {
  fwrite(g_out.data(), 1, g_out.size(), stdout);
  g_out.clear();
}

void out_cb(const char* s, uint32_t n, void*) {
  g_out.append(s, n);
  if (g_out.size() >= (1 << 16)) flush_out();
}

const char* const BLOCK_NAMES[] = {"document", "quote", "ul", "ol", "li", "hr", "h", "code", "html", "p",
                                   "table", "thead", "tbody", "tr", "th", "td", "front_matter", "component",
                                   "slot", "alert"};
const char* const SPAN_NAMES[] = {"em", "strong", "a", "img", "code", "del", "math", "display_math",
                                  "wikilink", "u", "component", "attribute", "mark"};
const char* const TEXT_NAMES[] = {"normal", "nul", "br", "softbr", "entity", "code", "html", "math"};

std::string quote(const char* s, size_t n) {
  std::string r = "\"";
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\') {
      r += '\\';
      r += (char)c;
    } else if (c == '\n') {
      r += "\\n";
    } else if (c == '\t') {
      r += "\\t";
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      r += b;
    } else {
      r += (char)c;
    }
  }
  return r + "\"";
}

std::string attr(const TextAttribute& a) { return a.text ? quote(a.text, a.size) : "null"; }

std::string block_detail(BlockKind k, void* d) {
  char b[128];
  switch (k) {
    case BLOCK_UL: {
      auto* u = (BlockUlDetail*)d;
      snprintf(b, sizeof b, " tight=%d mark=%c", u->is_tight, u->mark);
      return b;
    }
    case BLOCK_OL: {
      auto* o = (BlockOlDetail*)d;
      snprintf(b, sizeof b, " start=%u tight=%d delim=%c", o->start, o->is_tight, o->mark_delimiter);
      return b;
    }
    case BLOCK_LI: {
      auto* l = (BlockLiDetail*)d;
      if (!l->is_task) return "";
      snprintf(b, sizeof b, " task=%c offset=%u", l->task_mark, l->task_mark_offset);
      return b;
    }
    case BLOCK_H:
      snprintf(b, sizeof b, " level=%u", ((BlockHDetail*)d)->level);
      return b;
    case BLOCK_CODE: {
      auto* c = (BlockCodeDetail*)d;
      std::string r = " fence=" + std::to_string((int)c->fence_char) + " info=" + attr(c->info) +
                      " lang=" + attr(c->lang);
      if (c->file_name.size) r += " file=" + attr(c->file_name);
      if (c->meta) r += " meta=" + quote(c->meta, c->meta_size);
      if (c->highlight_line_count) {
        r += " lines=";
        for (uint32_t i = 0; i < c->highlight_line_count; i++)
          r += (i ? "," : "") + std::to_string(c->highlight_lines[i]);
      }
      return r;
    }
    default:
      return "";
  }
}

std::string span_detail(SpanKind k, void* d) {
  if (!d) return "";
  if (k == SPAN_A || k == SPAN_IMG) {
    auto* a = (SpanADetail*)d;
    std::string r = " href=" + attr(a->href);
    if (a->title.text) r += " title=" + attr(a->title);
    if (a->is_autolink) r += " autolink";
    return r;
  }
  return "";
}

long g_abort_value = 0;
std::string g_abort_what;

int maybe_abort(const char* what) { return g_abort_what == what ? (int)g_abort_value : 0; }

int ev_enter_block(BlockKind k, void* d, void*) {
  printf("enter_block %s%s\n", BLOCK_NAMES[k], block_detail(k, d).c_str());
  return maybe_abort("enter_block");
}
int ev_leave_block(BlockKind k, void*, void*) {
  printf("leave_block %s\n", BLOCK_NAMES[k]);
  return maybe_abort("leave_block");
}
int ev_enter_span(SpanKind k, void* d, void*) {
  printf("enter_span %s%s\n", SPAN_NAMES[k], span_detail(k, d).c_str());
  return maybe_abort("enter_span");
}
int ev_leave_span(SpanKind k, void*, void*) {
  printf("leave_span %s\n", SPAN_NAMES[k]);
  return maybe_abort("leave_span");
}
int ev_text(TextKind k, const char* s, uint32_t n, void*) {
  printf("text %s %s\n", TEXT_NAMES[k], quote(s, n).c_str());
  return maybe_abort("text");
}
void ev_debug(const char* msg, void*) { printf("debug %s\n", msg); }

uint32_t parse_num(const char* s) { return (uint32_t)strtoul(s, nullptr, 0); }

// All of standard input: mapped when it is a file, else read in large blocks.
struct Input {
  const char* data = nullptr;
  size_t size = 0;
  std::string read;
};

void read_stdin(Input& in) {
  struct stat st {};
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, 0, 0);
    if (map != MAP_FAILED) {
      in.data = (const char*)map;
      in.size = (size_t)st.st_size;
      return;
    }
  }
  size_t n = 0;
  for (;;) {
    in.read.resize(std::max(in.read.capacity(), n + (1 << 16)));
    size_t want = in.read.size() - n;
    size_t got = fread(in.read.data() + n, 1, want, stdin);
    n += got;
    // fread falls short only at the end or on an error.
    if (got < want) break;
  }
  in.read.resize(n);
  in.data = in.read.data();
  in.size = n;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t pf = 0, rf = 0, abi = 0;
  bool events = false, preview = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--pf" && i + 1 < argc) {
      pf = parse_num(argv[++i]);
    } else if (a == "--rf" && i + 1 < argc) {
      rf = parse_num(argv[++i]);
    } else if (a == "--abi" && i + 1 < argc) {
      abi = parse_num(argv[++i]);
    } else if (a == "--preview") {
      preview = true;
    } else if (a == "--events") {
      events = true;
    } else if (a == "--abort" && i + 2 < argc) {
      g_abort_what = argv[++i];
      g_abort_value = strtol(argv[++i], nullptr, 0);
    } else {
      fprintf(stderr, "usage: engine_cli [--pf FLAGS] [--rf FLAGS] [--events] [--abi N] [--abort CALLBACK VALUE] [--preview]\n");
      return 2;
    }
  }
  Input in;
  read_stdin(in);
  std::string_view input(in.data, in.size);
  int r;
  if (preview) {
    auto html = quorel::render_markdown(input);
    if (!html.ok()) {
      fprintf(stderr, "%s\n", html.error().c_str());
      return 1;
    }
    fwrite(html->data(), 1, html->size(), stdout);
    return 0;
  }
  if (events) {
    EngineParser p{};
    p.abi_version = abi;
    p.flags = pf;
    p.enter_block = ev_enter_block;
    p.leave_block = ev_leave_block;
    p.enter_span = ev_enter_span;
    p.leave_span = ev_leave_span;
    p.text = ev_text;
    p.debug = ev_debug;
    r = engine_parse(input.data(), (uint32_t)input.size(), &p, nullptr);
    printf("result %d\n", r);
    return 0;
  }
  g_out.reserve(2 << 16);
  r = engine_render_html_checked(input.data(), input.size(), out_cb, nullptr, pf, rf, nullptr);
  flush_out();
  return r == 0 ? 0 : 1;
}
