// Throughput of the per-pixel colour and compositing operations on a
// 2048 x 2048 image (one pass, in place, rows on the shared pool).
#include <benchmark/benchmark.h>

#include <random>

#include "ops/color/color.h"
#include "ops/composite/composition.h"
#include "ops/image/rgba_image.h"

namespace {

// Fills every channel, alpha included, with uniform values in [0, 1) from a seeded generator. Each
// benchmark therefore gets the same image on every run.
ops::RgbaFloatImage make_image(uint32_t side, uint32_t seed) {
  ops::RgbaFloatImage img(side, side);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (float& v : img.data) v = d(gen);
  return img;
}

constexpr uint32_t kSide = 2048;

void BM_Contrast(benchmark::State& state) {
  auto img = make_image(kSide, 1);
  // The image is changed in place, so each iteration works on the previous iteration's output.
  for (auto _ : state) ops::color::contrast(img, 1.01f);
  // Items are pixels: 2048 x 2048 = 4,194,304 per iteration.
  state.SetItemsProcessed(state.iterations() * int64_t(img.pixel_count()));
}
BENCHMARK(BM_Contrast)->Unit(benchmark::kMillisecond);

void BM_Hue(benchmark::State& state) {
  auto img = make_image(kSide, 2);
  for (auto _ : state) ops::color::hue(img, 7.0f);
  state.SetItemsProcessed(state.iterations() * int64_t(img.pixel_count()));
}
BENCHMARK(BM_Hue)->Unit(benchmark::kMillisecond);

void BM_Vignette(benchmark::State& state) {
  auto img = make_image(kSide, 3);
  for (auto _ : state) ops::color::vignette(img, 0.01f);
  state.SetItemsProcessed(state.iterations() * int64_t(img.pixel_count()));
}
BENCHMARK(BM_Vignette)->Unit(benchmark::kMillisecond);

void BM_BlendOver(benchmark::State& state) {
  auto base = make_image(kSide, 4);
  const auto top = make_image(kSide, 5);
  // The top image is placed at 0,0 and is the same size as the base, so every pixel is blended.
  for (auto _ : state) ops::composition::blend_at(base, top, 0, 0, 10, 0.5f);
  state.SetItemsProcessed(state.iterations() * int64_t(base.pixel_count()));
}
BENCHMARK(BM_BlendOver)->Unit(benchmark::kMillisecond);

// Each run starts from the same base so repeated blending cannot drift into
// subnormal values.
void BM_BlendSoftLight(benchmark::State& state) {
  const auto orig = make_image(kSide, 6);
  const auto top = make_image(kSide, 7);
  auto base = orig;
  for (auto _ : state) {
    // Copying the original back while timing is paused keeps the cost of the restore out of the
    // measured time.
    state.PauseTiming();
    base.data = orig.data;
    state.ResumeTiming();
    ops::composition::blend_at(base, top, 0, 0, 4, 0.5f);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(base.pixel_count()));
}
BENCHMARK(BM_BlendSoftLight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
