// Catalogue Minimum and Maximum on a 6000 x 4000 RGBA float image, the whole
// path a script call takes. The square window runs as running extremes along
// rows and then columns, so radius 50 costs about what radius 10 costs; the
// disc reduces one row per chord, linear in the radius.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/parallel.h"
#include "bench_image.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

using bench_image::kHeight;
using bench_image::kWidth;

void run(benchmark::State& state, const char* name, const std::string& options) {
  std::vector<float> px;
  for (auto _ : state) {
    state.PauseTiming();
    px = bench_image::source().data;
    state.ResumeTiming();
    auto err = quiba::pool::with_threads(bench_image::threads(),
                                         [&] { return ornifex_zud::apply_rgba(px, kWidth, kHeight, name, options, nullptr); });
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["threads"] = bench_image::threads();
}

std::string radius(const benchmark::State& s, const char* preserve) {
  return "{\"radius\":" + std::to_string(s.range(0)) + ",\"preserve\":\"" + preserve + "\"}";
}

// The path alone (copies in and out, tiles read and written) with a filter
// that does next to nothing per sample.
void BM_Invert(benchmark::State& s) { run(s, "invert", "{}"); }
void BM_Minimum(benchmark::State& s) { run(s, "minimum", radius(s, "squareness")); }
void BM_Maximum(benchmark::State& s) { run(s, "maximum", radius(s, "squareness")); }
void BM_MaximumRound(benchmark::State& s) { run(s, "maximum", radius(s, "roundness")); }

BENCHMARK(BM_Invert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Minimum)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Maximum)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_MaximumRound)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
