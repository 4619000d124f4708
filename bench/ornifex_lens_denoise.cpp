// Catalogue Lens Blur (radius 30) and Reduce Noise (defaults), the whole path
// a script call takes, on a photograph: the file QUIBA_BENCH_PHOTO names
// (a 24-megapixel camera JPEG is the intended input), else the 6000 x 4000
// generated image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "bench_image.h"
#include "ops/codecs/io.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

struct Input {
  std::vector<float> px;
  uint32_t w = 0, h = 0;
};

const Input& input() {
  static const Input in = [] {
    if (const char* path = std::getenv("QUIBA_BENCH_PHOTO")) {
      auto loaded = ops::io::read_image(path);
      if (loaded.ok()) return Input{loaded.value().data, loaded.value().width, loaded.value().height};
    }
    const auto& src = bench_image::source();
    return Input{src.data, src.width, src.height};
  }();
  return in;
}

void run(benchmark::State& state, const char* name, const std::string& options) {
  const Input& in = input();
  const int threads = bench_image::threads();
  std::vector<float> px;
  for (auto _ : state) {
    state.PauseTiming();
    px = in.px;
    state.ResumeTiming();
    auto err = quiba::pool::with_threads(
        threads, [&] { return ornifex_zud::apply_rgba(px, in.w, in.h, name, options, nullptr); });
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * in.w * in.h);
  state.counters["threads"] = threads;
  state.counters["megapixels"] = double(in.w) * in.h / 1e6;
}

void BM_LensBlur(benchmark::State& state) {
  run(state, "Lens Blur", "{\"radius\":" + std::to_string(state.range(0)) + "}");
}
void BM_ReduceNoise(benchmark::State& state) { run(state, "Reduce Noise", "{}"); }

}  // namespace

BENCHMARK(BM_LensBlur)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReduceNoise)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
