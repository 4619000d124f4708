// Neighbourhood filters on a 6000 x 4000 RGBA float image (the size a camera
// photo has), all threads of the shared pool. bench/compare_filters.sh runs
// the same operations in libvips and ImageMagick for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "base/parallel.h"
#include "bench_threads.h"
#include "ops/filter/filter_edges.h"
#include "ops/filter/filter_smooth.h"
#include "ops/image/rgba_image.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

const ops::RgbaFloatImage& source() {
  static const ops::RgbaFloatImage img = [] {
    ops::RgbaFloatImage im(kWidth, kHeight);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < im.data.size(); ++i) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      im.data[i] = (i % 4 == 3) ? 1.0f : float((s >> 40) & 0xFFFFFF) / 16777216.0f;
    }
    return im;
  }();
  return img;
}

template <typename Op>
void run(benchmark::State& state, Op op) {
  ops::RgbaFloatImage img = source();
  const int n = bench_threads();
  for (auto _ : state) {
    state.PauseTiming();
    img.data = source().data;
    state.ResumeTiming();
    quiba::pool::with_threads(n, [&] { op(img); });
    benchmark::DoNotOptimize(img.data.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["threads"] = n;
}

void BM_GaussianBlur(benchmark::State& s) {
  const float sigma = float(s.range(0));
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

BENCHMARK(BM_GaussianBlur)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MedianBlur)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxBlur)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Erode)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
