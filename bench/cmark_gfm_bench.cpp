// The same documents through Debian's libcmark-gfm (cmark_markdown_to_html with
// CMARK_OPT_UNSAFE, so raw HTML passes through as in the engine), for comparison.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>

#include "bench_docs.h"

static void run(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    char* html = cmark_markdown_to_html(doc.data(), doc.size(), CMARK_OPT_UNSAFE);
    benchmark::DoNotOptimize(html);
    free(html);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

static void BM_CmarkGfm_SpecText(benchmark::State& state) {
  static const std::string doc = bench_docs::spec_text_repeated(8 << 20);
  run(state, doc);
}
static void BM_CmarkGfm_MixedZhEn(benchmark::State& state) {
  static const std::string doc = bench_docs::mixed_document(8 << 20);
  run(state, doc);
}
// The GFM subset with the table, strikethrough, autolink and tasklist extensions.
static void BM_CmarkGfm_Gfm(benchmark::State& state) {
  static const std::string doc = bench_docs::gfm_document(8 << 20);
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
      cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, doc.data(), doc.size());
    cmark_node* root = cmark_parser_finish(parser);
    char* html = cmark_render_html(root, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    free(html);
    cmark_node_free(root);
    cmark_parser_free(parser);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_CmarkGfm_Gfm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGfm_SpecText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGfm_MixedZhEn)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
