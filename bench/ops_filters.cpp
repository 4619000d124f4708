// Neighbourhood filters on a 6000 x 4000 RGBA float image (the size a camera
// photo has), all threads of the shared pool. bench/compare_filters.sh runs
// the same operations in libvips and ImageMagick for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_image.h"
#include "base/parallel.h"
#include "ops/filter/filter_edges.h"
#include "ops/filter/filter_smooth.h"
#include "ops/image/rgba_image.h"

namespace {

using bench_image::kHeight;
using bench_image::kWidth;
using bench_image::source;
using bench_image::threads;

// Each round starts from the same source pixels: the copy is made once outside the loop, and
// inside it only the contents are restored with timing paused, so in-place filters never work on
// the previous round's output.
template <typename Op>
void run(benchmark::State& state, Op op) {
  ops::RgbaFloatImage img = source();
  const int n = threads();
  for (auto _ : state) {
    state.PauseTiming();
    img.data = source().data;
    state.ResumeTiming();
    // The pool is limited to n threads for the call, and the filter result is thrown away by the
    // lambdas below; only the time and the pixels left in img count.
    quiba::pool::with_threads(n, [&] { op(img); });
    benchmark::DoNotOptimize(img.data.data());
  }
  // Items are pixels, so the reported rate is pixels per second; for example, 3 rounds on 6000 x
  // 4000 give 72,000,000 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["threads"] = n;
}

void BM_GaussianBlur(benchmark::State& s) {
  const float sigma = float(s.range(0));
  // The Gaussian is timed through anisotropic_blur with the same sigma on both axes, taken from
  // the argument (3 or 20).
  run(s, [&](ops::RgbaFloatImage& i) { (void)ops::filter::anisotropic_blur(i, sigma, sigma); });
}
void BM_MedianBlur(benchmark::State& s) {
  run(s, [&](ops::RgbaFloatImage& i) { (void)ops::filter::median_blur(i, uint64_t(s.range(0))); });
}
void BM_BoxBlur(benchmark::State& s) {
  run(s, [&](ops::RgbaFloatImage& i) { (void)ops::filter::box_blur(i, uint64_t(s.range(0))); });
}
void BM_Erode(benchmark::State& s) {
  run(s, [&](ops::RgbaFloatImage& i) { (void)ops::filter::erode(i, uint64_t(s.range(0))); });
}

// Real time is reported because the work runs on pool threads, where the main thread's CPU time
// would understate it.
BENCHMARK(BM_GaussianBlur)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MedianBlur)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxBlur)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Erode)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
