// Throughput of engine_render_html on large documents (bytes/s reported as MB/s),
// and of the engine test program as a whole process on the same text.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
#ifdef ENGINE_CLI
extern char** environ;

// The test program started on a file of the spec text with its output to
// /dev/null: start-up, reading, rendering and writing, timed as the processor
// time of the child (a busy machine's run queue does not count), like the
// in-memory figures.
static void BM_EngineCli_SpecText(benchmark::State& state) {
  static const std::string doc = bench_docs::spec_text_repeated(8 << 20);
  char path[] = "/tmp/bench_engine_cliXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, doc.data(), doc.size()) != (ssize_t)doc.size()) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  close(fd);
  char* argv[] = {(char*)ENGINE_CLI, nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, path, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    rusage ru{};
    if (posix_spawn(&pid, ENGINE_CLI, &fa, nullptr, argv, environ) != 0 || wait4(pid, &status, 0, &ru) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("the test program failed");
    posix_spawn_file_actions_destroy(&fa);
    state.SetIterationTime(double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6);
  }
  unlink(path);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_EngineCli_SpecText)->Unit(benchmark::kMillisecond)->UseManualTime();
#endif
BENCHMARK(BM_Engine_Gfm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_SpecText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_MixedZhEn)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
