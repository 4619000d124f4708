// Catalogue Gaussian Blur on a 6000 x 4000 RGBA float image, the whole path a
// script call takes: copy into a surface, run the tile engine (exact kernel
// per tile for radius 2, whole-surface box passes for radius 50), copy back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "catalogue_image.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

void BM_GaussianBlur(benchmark::State& state) {
  const std::string options = "{\"radius\":" + std::to_string(state.range(0)) + "}";
  std::vector<float> px;
  for (auto _ : state) {
    state.PauseTiming();
    px = catalogue_image();
    state.ResumeTiming();
    auto err = ornifex_zud::apply_rgba(px, kW, kH, "gaussianBlur", options, nullptr);
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_GaussianBlur)->Arg(2)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
