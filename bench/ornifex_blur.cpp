// Catalogue Gaussian Blur on a 6000 x 4000 RGBA float image, the whole path a
// script call takes: copy into a surface, run the tile engine (exact kernel
// per tile for radius 2, whole-surface box passes for radius 50), copy back.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ornifex/zud-adapter/lib.h"

namespace {

constexpr uint32_t kW = 6000, kH = 4000;

const std::vector<float>& source() {
  static const std::vector<float> px = [] {
    std::vector<float> v(std::size_t(kW) * kH * 4);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 4 == 3 ? 1.0f : d(gen);
    return v;
  }();
  return px;
}

void BM_GaussianBlur(benchmark::State& state) {
  const std::string options = "{\"radius\":" + std::to_string(state.range(0)) + "}";
  std::vector<float> px;
  for (auto _ : state) {
    state.PauseTiming();
    px = source();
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
