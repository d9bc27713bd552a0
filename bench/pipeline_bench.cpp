// render_markdown against the bare engine at the preview flags on the same
// documents: the pipeline's own overhead (line attributes, footnotes, UTF-8 check).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_docs.h"
#include "engine.h"
#include "renderer.h"

static void append(const char* s, uint32_t n, void* ud) { ((std::string*)ud)->append(s, n); }

static const std::string& mixed() {
  static const std::string doc = bench_docs::mixed_document(4 << 20);
  return doc;
}
static const std::string& gfm() {
  static const std::string doc = bench_docs::gfm_document(4 << 20);
  return doc;
}

static void engine_run(benchmark::State& state, const std::string& doc, uint32_t render_flags) {
  for (auto _ : state) {
    std::string out;
    int r = engine_render_html_no_options(doc.data(), (uint32_t)doc.size(), append, &out,
                                          quorel::PREVIEW_PARSER_FLAGS, render_flags);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

static void pipeline_run(benchmark::State& state, const std::string& doc) {
  setenv("APPDATA", "/tmp/quorel_bench_cfg", 1);
  for (auto _ : state) {
    auto html = quorel::render_markdown(doc);
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

static void BM_PreviewEngine_MixedZhEn(benchmark::State& state) {
  engine_run(state, mixed(), quorel::PREVIEW_RENDER_FLAGS);
}
// The engine alone writing the preview's line attributes.
static void BM_PreviewEngineLines_MixedZhEn(benchmark::State& state) {
  engine_run(state, mixed(), quorel::PREVIEW_LINE_RENDER_FLAGS);
}
static void BM_RenderMarkdown_MixedZhEn(benchmark::State& state) { pipeline_run(state, mixed()); }
static void BM_PreviewEngine_Gfm(benchmark::State& state) { engine_run(state, gfm(), quorel::PREVIEW_RENDER_FLAGS); }
static void BM_RenderMarkdown_Gfm(benchmark::State& state) { pipeline_run(state, gfm()); }
BENCHMARK(BM_PreviewEngine_MixedZhEn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewEngineLines_MixedZhEn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderMarkdown_MixedZhEn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewEngine_Gfm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderMarkdown_Gfm)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
