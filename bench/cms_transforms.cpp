// The colour engine's two process-wide transforms: what building each costs,
// and converting a 6000 x 4000 surface through them (tiles on the shared pool).
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "base/parallel.h"
#include "base/saturate.h"
#include "ornifex/cms/builtin.h"
#include "ornifex/cms/transform.h"
#include "ornifex/color/convert.h"
#include "ornifex/raster/surface.h"

namespace {

using namespace ornifex_cms;

// Calls Transform::create on every iteration, so each sample is a full build from one built-in
// profile to the other. Only ok() is kept, so the result is not discarded unused.
void build(benchmark::State& state, Builtin src, Builtin dst) {
  const Profile& s = builtin::profile(src);
  const Profile& d = builtin::profile(dst);
  for (auto _ : state) {
    Result<Transform> t = Transform::create(s, d, 1, true);
    benchmark::DoNotOptimize(t.ok());
  }
}

void BM_BuildCmykToSrgb(benchmark::State& state) { build(state, Builtin::CoatedCmyk, Builtin::Srgb); }
BENCHMARK(BM_BuildCmykToSrgb)->Unit(benchmark::kMillisecond);

void BM_BuildSrgbToCmyk(benchmark::State& state) { build(state, Builtin::Srgb, Builtin::CoatedCmyk); }
BENCHMARK(BM_BuildSrgbToCmyk)->Unit(benchmark::kMillisecond);

constexpr int32_t kWidth = 6000, kHeight = 4000, kTile = 256;

// An 8-bit surface of the model with every tile filled by a smooth pattern.
ornifex_raster::Surface make_surface(uint8_t model) {
  // channels() follows from the model given here, and the fill loop below writes that many bytes
  // per pixel.
  const ornifex_color::PixelFormat f{0, ornifex_color::SampleType::U8, model};
  ornifex_raster::Surface s(f.packed());
  const size_t ch = f.channels();
  // Tiles are counted by rounding up, giving 24 across and 16 down for 6000 x 4000. Each tile is
  // filled in full, including the part past the right and bottom edges.
  for (int32_t ty = 0; ty * kTile < kHeight; ++ty) {
    for (int32_t tx = 0; tx * kTile < kWidth; ++tx) {
      uint8_t* p = s.tile_mut(tx, ty);
      for (size_t i = 0; i < size_t(kTile) * kTile; ++i) {
        // The & 0xff wraps the sum into a byte, giving a repeating ramp that differs per channel
        // and per tile.
        for (size_t c = 0; c < ch; ++c) p[i * ch + c] = uint8_t((i * (c + 3) + size_t(tx * 7 + ty * 13) * (c + 1)) & 0xff);
      }
    }
  }
  return s;
}

// Every pixel of the surface through one direction; tiles run in parallel.
template <typename Convert>
void convert_surface(const ornifex_raster::Surface& s, Convert&& convert) {
  // Uses the same rounding up as the fill, so there are 24 x 16 = 384 tiles with one parallel task
  // each.
  const int32_t tiles_x = (kWidth + kTile - 1) / kTile, tiles_y = (kHeight + kTile - 1) / kTile;
  std::atomic<uint64_t> checksum{0};
  quiba::pool::parallel_for(0, size_t(tiles_x * tiles_y), [&](size_t t) {
    const int32_t x0 = int32_t(t % size_t(tiles_x)) * kTile, y0 = int32_t(t / size_t(tiles_x)) * kTile;
    // Clips the edge tiles to the image: the last column starts at 5888 and stops at 6000 instead
    // of 6144.
    const ornifex_geom::Rect r{x0, y0, std::min(x0 + kTile, kWidth), std::min(y0 + kTile, kHeight)};
    std::vector<float> px;
    s.read_region_into(r, px);
    const size_t ch = s.channels();
    float sum = 0.0f;
    // Steps one whole pixel at a time, and the condition drops any trailing partial pixel. The
    // per-tile sums go into an atomic checksum so the conversions cannot be optimised away.
    for (size_t i = 0; i + ch <= px.size(); i += ch) sum += convert(px.data() + i);
    checksum += quiba::sat_cast<uint64_t>(sum);
  });
  benchmark::DoNotOptimize(checksum.load());
}

void BM_ConvertCmykSurfaceToSrgb(benchmark::State& state) {
  const ornifex_raster::Surface s = make_surface(4);
  const ornifex_color::PixelFormat f = s.format();
  // Calling the accessor once before the loop keeps any cost it has on first use out of the timed
  // iterations.
  benchmark::DoNotOptimize(ornifex_color::convert::cmyk_to_srgb_transform());
  for (auto _ : state) {
    convert_surface(s, [&](const float* p) { return ornifex_raster::to_rgba(f, p)[1]; });
  }
  // Items are pixels, 24,000,000 per iteration. UseRealTime reports wall time, since the work runs
  // on pool threads rather than the calling thread.
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_ConvertCmykSurfaceToSrgb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertRgbSurfaceToCmyk(benchmark::State& state) {
  const ornifex_raster::Surface s = make_surface(3);
  benchmark::DoNotOptimize(ornifex_color::convert::srgb_to_cmyk_transform());
  for (auto _ : state) {
    convert_surface(s, [&](const float* p) {
      float out[5];
      // Alpha is fixed at 1 for every input pixel, and element 3 of the output is what feeds the
      // checksum.
      ornifex_raster::from_rgba_into(false, 4, {p[0], p[1], p[2], 1.0f}, out);
      return out[3];
    });
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_ConvertRgbSurfaceToCmyk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
