// Catalogue Gaussian Blur on a 6000 x 4000 RGBA float image, the whole path a
// script call takes: copy into a surface, run the tile engine (exact kernel
// per tile for radius 2, whole-surface box passes for radius 50), copy back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_image.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

using bench_image::kHeight;
using bench_image::kWidth;

void BM_GaussianBlur(benchmark::State& state) {
  const std::string options = "{\"radius\":" + std::to_string(state.range(0)) + "}";
  std::vector<float> px;
  for (auto _ : state) {
    state.PauseTiming();
    px = bench_image::source().data;
    state.ResumeTiming();
    auto err = ornifex_zud::apply_rgba(px, kWidth, kHeight, "gaussianBlur", options, nullptr);
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_GaussianBlur)->Arg(2)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
