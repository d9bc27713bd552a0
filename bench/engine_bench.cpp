// Throughput of engine_render_html on large documents (bytes/s reported as MB/s).
#include <benchmark/benchmark.h>

#include "bench_docs.h"
#include "engine.h"

static void sink(const char*, uint32_t n, void* ud) { *(size_t*)ud += n; }

static void run(benchmark::State& state, const std::string& doc, uint32_t flags = 0) {
  for (auto _ : state) {
    size_t out = 0;
    int r = engine_render_html_no_options(doc.data(), (uint32_t)doc.size(), sink, &out, flags, 0);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

static void BM_Engine_SpecText(benchmark::State& state) {
  static const std::string doc = bench_docs::spec_text_repeated(8 << 20);
  run(state, doc);
}
static void BM_Engine_MixedZhEn(benchmark::State& state) {
  static const std::string doc = bench_docs::mixed_document(8 << 20);
  run(state, doc);
}
// Tables, strikethrough, URL, www and e-mail autolinks, task lists.
static void BM_Engine_Gfm(benchmark::State& state) {
  static const std::string doc = bench_docs::gfm_document(8 << 20);
  run(state, doc, PF_TABLES | PF_STRIKETHROUGH | PF_URL_AUTOLINKS | PF_WWW_AUTOLINKS | PF_EMAIL_AUTOLINKS |
                      PF_TASK_LISTS);
}
BENCHMARK(BM_Engine_Gfm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_SpecText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_MixedZhEn)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
