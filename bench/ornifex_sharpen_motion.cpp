// Catalogue Unsharp Mask, Motion Blur and Surface Blur, the whole path a
// script call takes, on the 6000 x 4000 RGBA float image; Motion Blur 800 also on a 2000 x 2000
// crop of it, where it runs as one frequency-domain pass on 4 or more threads
// and as the direct form on 3 (BM_MotionBlurDirect), and the largest
// difference between the two is reported as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "bench_image.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

using bench_image::kHeight;
using bench_image::kWidth;

constexpr uint32_t kSquare = 2000;

// Built once on first use: the top-left kSquare x kSquare corner of the source, copied row by row.
// Row y starts at float y * kWidth * 4 and takes kSquare * 4 floats; for row 1 that is floats
// 24000 to 31999. This needs kSquare to be no larger than kWidth and kHeight.
const std::vector<float>& square() {
  static const std::vector<float> px = [] {
    std::vector<float> out;
    out.reserve(std::size_t(kSquare) * kSquare * 4);
    const auto& src = bench_image::source().data;
    for (uint32_t y = 0; y < kSquare; ++y)
      out.insert(out.end(), src.begin() + std::ptrdiff_t(std::size_t(y) * kWidth * 4),
                 src.begin() + std::ptrdiff_t((std::size_t(y) * kWidth + kSquare) * 4));
    return out;
  }();
  return px;
}

// Runs the filter once on a copy at the given thread count and returns that copy in every case; a
// failure only writes its message to *error.
std::vector<float> filtered(const std::vector<float>& in, uint32_t w, uint32_t h, const char* name,
                            const std::string& options, int threads, std::string* error) {
  std::vector<float> px = in;
  auto err = quiba::pool::with_threads(threads, [&] { return ornifex_zud::apply_rgba(px, w, h, name, options, nullptr); });
  // A later successful call leaves error as it is, so after two calls the caller sees a failure
  // from either one.
  if (err) *error = *err;
  return px;
}

void run(benchmark::State& state, const std::vector<float>& src, uint32_t w, uint32_t h, const char* name,
         const std::string& options, int threads) {
  std::vector<float> px;
  for (auto _ : state) {
    state.PauseTiming();
    // The input is restored with timing paused, so every round filters the same untouched pixels.
    px = src;
    state.ResumeTiming();
    auto err = quiba::pool::with_threads(threads, [&] { return ornifex_zud::apply_rgba(px, w, h, name, options, nullptr); });
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
  state.counters["threads"] = threads;
}

// Horizontal motion; motion(800) gives {"angle":0,"distance":800}.
std::string motion(int64_t distance) { return "{\"angle\":0,\"distance\":" + std::to_string(distance) + "}"; }

void BM_UnsharpMask(benchmark::State& s) {
  run(s, bench_image::source().data, kWidth, kHeight, "unsharpMask",
      "{\"amount\":100,\"radius\":" + std::to_string(s.range(0)) + ",\"threshold\":0}", bench_image::threads());
}
void BM_MotionBlur(benchmark::State& s) {
  run(s, bench_image::source().data, kWidth, kHeight, "motionBlur", motion(s.range(0)), bench_image::threads());
}
void BM_MotionBlurSquare(benchmark::State& s) {
  // At least 4 threads, so this times the frequency-domain form even on smaller machines.
  run(s, square(), kSquare, kSquare, "motionBlur", motion(s.range(0)), std::max(bench_image::threads(), 4));
  // The largest difference from the direct form (3 threads), once.
  std::string error;
  // Both results come after the timing loop, so they are not measured, and both start from the
  // same crop.
  const auto fast = filtered(square(), kSquare, kSquare, "motionBlur", motion(s.range(0)), std::max(bench_image::threads(), 4), &error);
  const auto slow = filtered(square(), kSquare, kSquare, "motionBlur", motion(s.range(0)), 3, &error);
  if (!error.empty()) s.SkipWithError(error.c_str());
  double worst = 0.0;
  // The difference is taken in double over every float, alpha included; both vectors are copies of
  // square() and have the same length.
  for (std::size_t i = 0; i < fast.size(); ++i) worst = std::max(worst, std::fabs(double(fast[i]) - slow[i]));
  s.counters["max_diff"] = worst;
}
void BM_MotionBlurDirect(benchmark::State& s) {
  run(s, square(), kSquare, kSquare, "motionBlur", motion(s.range(0)), 3);
}
void BM_SurfaceBlur(benchmark::State& s) {
  run(s, bench_image::source().data, kWidth, kHeight, "surfaceBlur",
      "{\"radius\":" + std::to_string(s.range(0)) + ",\"threshold\":15}", bench_image::threads());
}

BENCHMARK(BM_UnsharpMask)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_MotionBlur)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_MotionBlurSquare)->Arg(800)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// One round only, as the direct form at distance 800 is the slowest case here.
BENCHMARK(BM_MotionBlurDirect)->Arg(800)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SurfaceBlur)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
