// The same documents through Debian's libcmark-gfm (cmark_markdown_to_html with
// CMARK_OPT_UNSAFE, so raw HTML passes through as in the engine), for comparison.
#include <benchmark/benchmark.h>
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
BENCHMARK(BM_CmarkGfm_SpecText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGfm_MixedZhEn)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
