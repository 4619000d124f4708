// Recording 200 frames of 512 x 512: a spooled animation keeps its memory flat
// (only paths stay in memory), an in-memory one grows by 4 MiB a frame. The
// counter rss_growth_MiB is the resident set after recording minus before.
// Then the three writers over the spooled animation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "ops/animation/animation.h"

namespace {

using namespace ops::animation;

constexpr uint32_t kSide = 512;
constexpr int kFrames = 200;

// Reads the second field of /proc/self/statm, the resident page count, and scales it by the page
// size to MiB. If the file cannot be opened or parsed, the result is 0.
double rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Builds a 512 x 512 animation of 200 frames, either spooled or held in memory. Returns null if
// creation or any add_frame call fails, so callers treat null as a failed recording.
std::unique_ptr<Animation> record(bool spool) {
  std::unique_ptr<Animation> a;
  if (spool) {
    auto r = Animation::new_spooled(kSide, kSide, 0);
    if (!r.ok()) return nullptr;
    a = std::move(r).value();
  } else {
    a = std::make_unique<Animation>(kSide, kSide, 0);
  }
  std::vector<float> frame(std::size_t(kSide) * kSide * 4);
  for (int k = 0; k < kFrames; ++k) {
    // The ramp shifts by 7 per frame index, so k = 1 turns element 0 into 7/255. Because 7 and 256
    // share no factor, all 200 frames differ from one another.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = float((i + std::size_t(k) * 7) % 256) / 255.0f;
    if (!a->add_frame(frame, kSide, kSide, 0, 0, 40).ok()) return nullptr;
  }
  return a;
}

void BM_Record(benchmark::State& state) {
  const bool spool = state.range(0) != 0;
  double growth = 0;
  for (auto _ : state) {
    const double before = rss_mib();
    auto a = record(spool);
    if (!a) {
      state.SkipWithError("recording failed");
      return;
    }
    // Measured while the animation is still alive, so the growth includes everything it holds.
    // With one forced iteration, this is a single sample.
    growth = rss_mib() - before;
    benchmark::DoNotOptimize(a.get());
  }
  state.counters["rss_growth_MiB"] = growth;
}
BENCHMARK(BM_Record)->Arg(1)->Arg(0)->ArgNames({"spool"})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WriteSpooled(benchmark::State& state) {
  auto a = record(true);
  if (!a) {
    state.SkipWithError("recording failed");
    return;
  }
  for (auto _ : state) {
    // Argument 0 selects APNG, 1 selects WebP and any other value selects TIFF. The animation is
    // recorded once, outside the timed loop, so only encoding is timed.
    BytesResult r = state.range(0) == 0   ? encode_apng(*a)
                    : state.range(0) == 1 ? encode_webp(*a, true, 0, -1, 80.0f)
                                          : encode_tiff(*a);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->data());
  }
}
BENCHMARK(BM_WriteSpooled)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"apng_webp_tiff"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
