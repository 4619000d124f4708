#pragma once
// Measurements of images: summary statistics with a sharpness figure, the
// comparison of two images of one size, per-channel histograms, dominant
// colours on a coarse colour grid and a 64-bit difference hash. None changes
// an image. Every value is widened to a double before arithmetic.
//
// Sums are folded in row-major pixel order, channels R, G, B, A, so a result
// never depends on how many threads there are: work whose order cannot show
// (counts, minima, the per-pixel Laplacian, separate hash cells) runs on the
// shared pool, every running sum is one sequential fold.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::metrics {

inline constexpr std::string_view kStatsZeroSized = "stats: zero-sized image";
inline constexpr std::string_view kCompareDimensions = "compare: dimensions differ — {}x{} vs {}x{}";
inline constexpr std::string_view kCompareZeroSized = "compare: zero-sized image";
inline constexpr std::string_view kHistogramBins = "histogram: bins must be 1..=256, got {}";
inline constexpr std::string_view kHistogramZeroSized = "histogram: zero-sized image";
inline constexpr std::string_view kDominantZeroSized = "dominant_colors: zero-sized image";
inline constexpr std::string_view kHashZeroSized = "perceptual_hash: zero-sized image";

// A value at or below kClipLow counts as clipped low; above it and at or
// above kClipHigh as clipped high (the 8-bit rounding limits of 0 and 255).
inline constexpr double kClipLow = 0.5 / 255.0;
inline constexpr double kClipHigh = 254.5 / 255.0;

struct ImageStats {
  std::array<double, 4> mean{}, min{}, max{}, stddev{};  // R, G, B, A
  double sharpness = 0;                                 // variance of the luma Laplacian
  std::array<double, 4> clipped_low{}, clipped_high{};  // fractions of the pixels
  double transparent_fraction = 0;                      // pixels not fully opaque
};

struct CompareMetrics {
  double mse = 0, psnr = 0, mae = 0, max_diff = 0;
  uint64_t differing_pixels = 0;
  double differing_fraction = 0;
};

struct ChannelHistograms {
  uint32_t bins = 0;
  std::array<std::vector<uint32_t>, 4> counts;  // R, G, B, A; bins entries each
};

struct DominantColor {
  double share = 0;  // of the counted pixels
  uint8_t r = 0, g = 0, b = 0;
};

quiba::Result<ImageStats> stats(const RgbaFloatImage& image);

// a against b (same size); alpha: whether the alpha channel is compared; a
// pixel differs when one of its channel differences exceeds tolerance.
quiba::Result<CompareMetrics> compare(const RgbaFloatImage& a, const RgbaFloatImage& b, bool alpha,
                                      float tolerance);

// bins must be 1..256; values are clamped to 0..1, 1 falls in the last bin.
quiba::Result<ChannelHistograms> histogram(const RgbaFloatImage& image, uint64_t bins);

// Up to count colours of the 16 x 16 x 16 grid cells with the most pixels of
// alpha at least 0.5, most first (ties by cell index); each the mean colour
// of its cell. Empty when no pixel counts.
quiba::Result<std::vector<DominantColor>> dominant_colors(const RgbaFloatImage& image, uint64_t count);

// Difference hash of the Rec. 709 luma over 8 x 9 cells: bit 8r + c is set
// when cell (r, c) is brighter than cell (r, c + 1).
quiba::Result<uint64_t> perceptual_hash(const RgbaFloatImage& image);

}  // namespace ops::metrics
