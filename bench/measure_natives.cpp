// The measuring natives `_stats` and `_histogram` on a 6000 x 4000 RGBA float
// image (a camera photo's size), called as a script calls them: through the
// native table on a registered image handle, all threads of the shared pool.
// bench/compare_measure.sh runs libvips' `stats` and `hist_find` on the same
// pixels for comparison.
//
// QUIBA_BENCH_RAW names a file of 6000 x 4000 x 4 native floats to measure
// (the comparison script writes one); without it the image is seeded noise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <variant>

#include "base/parallel.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/natives.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

std::vector<float> pixels() {
  std::vector<float> v(size_t(kWidth) * kHeight * 4);
  if (const char* raw = std::getenv("QUIBA_BENCH_RAW")) {
    std::ifstream in(raw, std::ios::binary);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
    if (in.gcount() == std::streamsize(v.size() * sizeof(float))) return v;
    std::fprintf(stderr, "QUIBA_BENCH_RAW: %s does not hold %zu floats\n", raw, v.size());
    std::exit(1);
  }
  uint64_t s = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < v.size(); ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    v[i] = float((s >> 40) & 0xFFFFFF) / 16777216.0f;
  }
  return v;
}

double handle() {
  static const double id = double(js::handles::insert(js::handles::image_entry(js::JsImage(pixels(), kWidth, kHeight))));
  return id;
}

// QUIBA_BENCH_THREADS limits the pool, so the comparison script can give
// every tool the same thread count.
int threads() {
  const char* env = std::getenv("QUIBA_BENCH_THREADS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : int(std::thread::hardware_concurrency());
}

// The native with the image's id and, when bins >= 0, a bin count.
void run(benchmark::State& state, std::string_view native, int32_t bins) {
  const int n = threads();
  using quiba::js::natives::ArgValue;
  const double id = handle();
  for (auto _ : state) {
    auto r = quiba::pool::with_threads(n, [&] {
      return quiba::js::natives::call_row(native, bins >= 0 ? std::vector<ArgValue>{id, bins} : std::vector<ArgValue>{id});
    });
    const auto* text = std::get_if<std::string>(&r);
    if (!text || text->find("\"error\"") != std::string::npos) {
      state.SkipWithError("the native failed");
      break;
    }
    benchmark::DoNotOptimize(text->data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["threads"] = n;
}

void BM_Stats(benchmark::State& s) { run(s, "_stats", -1); }
void BM_Histogram(benchmark::State& s) { run(s, "_histogram", int32_t(s.range(0))); }

BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Histogram)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
