#pragma once
// Test harness for tile filters: runs one FilterParams through the tile engine
// with forced tile sides and thread counts and checks that every run gives the
// same bits. Later filter tests include this header.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "common/sanitizer_pass.h"
#include "ornifex/algo/lib.h"
#include "ornifex/raster/surface.h"

namespace ornifex_test {

using ornifex_algo::FilterParams;
using ornifex_algo::Rect;
using ornifex_raster::Surface;

// An RGB float surface with alpha, filled over r with seeded values in 0..1
// (alpha too; set opaque to keep alpha at 1).
inline Surface random_surface(const Rect& r, uint32_t seed, bool opaque = false,
                              uint32_t packed = ornifex_color::kRgbaFloatPacked) {
  Surface s(packed);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  std::vector<float> v(std::size_t(r.width()) * r.height() * s.channels());
  const std::size_t c = s.channels();
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = (opaque && s.format().has_alpha && i % c == c - 1) ? 1.0f : d(gen);
  s.write_region(r, v);
  return s;
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// A w x h RGBA image from its samples, filtered over the whole image; empty
// (and a test failure) when the filter fails.
inline std::vector<float> whole_run(const FilterParams& params, const std::vector<float>& px, int32_t w, int32_t h) {
  const Rect b{0, 0, w, h};
  Surface s(ornifex_color::kRgbaFloatPacked);
  s.write_region(b, px);
  auto r = ornifex_algo::apply_in(s, params, b, b, nullptr, b);
  EXPECT_TRUE(r.ok()) << params.label() << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value().read_region(b) : std::vector<float>{};
}

// One run of apply_tiled_with with a forced tile side on `threads` pool
// threads; the result surface or the error / cancellation as a text.
struct Run {
  std::optional<Surface> surface;
  std::string error;
};

inline Run run_forced(const Surface& source, const FilterParams& params, const Rect& area, const Rect& bounds,
                      int32_t side, int threads, std::optional<Rect> clamp = std::nullopt,
                      const ornifex_algo::BatchBudget& budget = {}) {
  return quiba::pool::with_threads(threads, [&]() -> Run {
    auto o = ornifex_algo::apply_tiled_with(source, params, area, bounds, nullptr, side, clamp ? clamp : bounds,
                                            ornifex_raster::interrupt::constant(), budget);
    if (auto* s = std::get_if<Surface>(&o)) return Run{std::move(*s), {}};
    if (auto* e = std::get_if<quiba::Error>(&o)) return Run{std::nullopt, e->message};
    return Run{std::nullopt, "cancelled"};
  });
}

struct HarnessOptions {
  std::vector<int32_t> sides{64, 97, 256};
  std::vector<int> threads{1, 2, 8};
  // Pixels compared; the bounds when empty.
  Rect check{};
};

// Runs params over the whole bounds for every side and thread count and
// checks that all outputs are bit-identical. On success *reference holds the
// pixels of the first run over the checked rect.
inline ::testing::AssertionResult tile_invariant(const Surface& source, const FilterParams& params,
                                                 const Rect& bounds, const HarnessOptions& opt = {},
                                                 std::vector<float>* reference = nullptr) {
  const Rect check = opt.check.empty() ? bounds : opt.check;
  std::optional<std::vector<float>> ref;
  for (int32_t side : opt.sides) {
    for (int t : opt.threads) {
      Run r = run_forced(source, params, bounds, bounds, side, t);
      if (!r.surface)
        return ::testing::AssertionFailure() << params.label() << " side " << side << ", " << t
                                             << " threads: " << r.error;
      std::vector<float> px = r.surface->read_region(check);
      if (!ref) {
        ref = std::move(px);
      } else if (!same_bits(*ref, px)) {
        return ::testing::AssertionFailure() << params.label() << ": side " << side << " with " << t
                                             << " threads differs from side " << opt.sides.front() << " with "
                                             << opt.threads.front() << " threads";
      }
    }
  }
  if (reference && ref) *reference = std::move(*ref);
  return ::testing::AssertionSuccess();
}

}  // namespace ornifex_test
