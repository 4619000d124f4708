// The invisible mark on a 12-megapixel photo: embedding, embedding checked
// to read back from the 8-bit file first (as marking and protecting do), the
// fast detection of the marked copy, and the deep search over an unmarked copy (its slowest
// path: every period and three tilted lattices tried, nothing found).
// QUIBA_BENCH_PHOTO names a camera photo to use instead of the generated
// 6000 x 4000 image. Neither libvips nor ImageMagick has a watermark of this
// kind, so there is no peer to set the times against; the aim is detection
// under one second on eight cores.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "base/parallel.h"
#include "bench_image.h"
#include "ops/codecs/io.h"
#include "provenance/mark/mark.h"

namespace {

namespace mark = provenance::mark;

const ops::RgbaFloatImage& photo() {
  static const ops::RgbaFloatImage img = [] {
    if (const char* path = std::getenv("QUIBA_BENCH_PHOTO")) {
      auto r = ops::io::read_image(path);
      if (r.ok()) return std::move(r).value();
      std::fprintf(stderr, "%s: %s; using the generated image\n", path, r.error().c_str());
    }
    return bench_image::source();
  }();
  return img;
}

const ops::RgbaFloatImage& marked() {
  static const ops::RgbaFloatImage img = [] {
    ops::RgbaFloatImage m = photo();
    (void)mark::embed(m.data, m.width, m.height, 0x6162630000000000ULL, 0.5f);
    return m;
  }();
  return img;
}

// Times `mark(work)` on a fresh copy of the photo each round; it gives the PSNR.
template <class Mark>
void time_marking(benchmark::State& state, Mark mark) {
  const ops::RgbaFloatImage& src = photo();
  ops::RgbaFloatImage work = src;
  for (auto _ : state) {
    state.PauseTiming();
    work.data = src.data;
    state.ResumeTiming();
    const float psnr = quiba::pool::with_threads(bench_image::threads(), [&] { return mark(work); });
    state.counters["psnr"] = psnr;
  }
}

void BM_MarkEmbed(benchmark::State& state) {
  time_marking(state, [](ops::RgbaFloatImage& work) {
    auto r = mark::embed(work.data, work.width, work.height, 42, 0.5f);
    return r.ok() ? r->psnr : -1.0f;
  });
}

void BM_MarkEmbedChecked(benchmark::State& state) {
  time_marking(state, [](ops::RgbaFloatImage& work) {
    auto checked = mark::CheckedMark::prepare(work.data, work.width, work.height, 42, 0.5f);
    return checked.ok() ? checked->apply(work.data).psnr : -1.0f;
  });
}

void BM_MarkDetectMarked(benchmark::State& state) {
  const ops::RgbaFloatImage& m = marked();
  for (auto _ : state) {
    auto r = quiba::pool::with_threads(bench_image::threads(), [&] { return mark::detect(m.data, m.width, m.height); });
    benchmark::DoNotOptimize(r);
    if (r.ok()) state.counters["found"] = r->id.has_value();
  }
}

void BM_MarkDetectDeepUnmarked(benchmark::State& state) {
  const ops::RgbaFloatImage& src = photo();
  for (auto _ : state) {
    auto r = quiba::pool::with_threads(bench_image::threads(),
                                       [&] { return mark::detect_deep(src.data, src.width, src.height); });
    benchmark::DoNotOptimize(r);
    if (r.ok()) state.counters["found"] = r->id.has_value();
  }
}

BENCHMARK(BM_MarkEmbed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MarkEmbedChecked)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MarkDetectMarked)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MarkDetectDeepUnmarked)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
