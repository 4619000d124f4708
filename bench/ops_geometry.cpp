// Resampling and warps on a 6000 x 4000 RGBA float image, all threads of the
// shared pool. bench/compare_geometry.sh runs the same operations in libvips
// and ImageMagick for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_image.h"
#include "base/parallel.h"
#include "ops/geometry/geometry.h"
#include "ops/geometry/warp.h"
#include "ops/image/rgba_image.h"

namespace {

using bench_image::kHeight;
using bench_image::kWidth;
using bench_image::source;
using bench_image::threads;
namespace g = ops::geometry;

// The perspective of the comparison script, row-major
// [0.9 0.08 120; -0.06 0.95 200; 2e-5 1e-5 1], here column-major.
constexpr g::Homography kPerspective = {0.9f, -0.06f, 2e-5f, 0.08f, 0.95f, 1e-5f, 120.0f, 200.0f, 1.0f};

template <typename Op>
void run(benchmark::State& state, Op op) {
  const ops::RgbaFloatImage& src = source();
  const int n = threads();
  for (auto _ : state) {
    auto out = quiba::pool::with_threads(n, [&] { return op(src); });
    benchmark::DoNotOptimize(out.width);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["threads"] = n;
}

void BM_ResizeQuarter(benchmark::State& s) {
  run(s, [](const ops::RgbaFloatImage& i) { return g::resize(i, kWidth / 4, kHeight / 4, g::ResizeMode::Bilinear).value(); });
}
void BM_ResizeDouble(benchmark::State& s) {
  run(s, [](const ops::RgbaFloatImage& i) { return g::resize(i, kWidth * 2, kHeight * 2, g::ResizeMode::Bilinear).value(); });
}
// rotate_expand works in place: the copy it needs is timed outside.
void BM_Rotate30(benchmark::State& s) {
  const int n = threads();
  ops::RgbaFloatImage img;
  for (auto _ : s) {
    s.PauseTiming();
    img = source();
    s.ResumeTiming();
    quiba::pool::with_threads(n, [&] { g::rotate_expand(img, 30); });
    benchmark::DoNotOptimize(img.width);
  }
  s.SetItemsProcessed(int64_t(s.iterations()) * kWidth * kHeight);
  s.counters["threads"] = n;
}
void BM_Perspective(benchmark::State& s) {
  run(s, [](const ops::RgbaFloatImage& i) {
    return g::warp_perspective_aa(i, kWidth, kHeight, kPerspective, g::ResizeMode::Bilinear, true).value();
  });
}

BENCHMARK(BM_ResizeQuarter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeDouble)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Perspective)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
