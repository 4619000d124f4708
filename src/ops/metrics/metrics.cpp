/*
 * Implements the image measurements declared in metrics.h. `stats` runs three independent passes
 * at once on the pool, each writing its own fields of one ImageStats. The counting passes split
 * the rows into bands of kBandRows, give each band its own accumulator slot, and add the slots up
 * in band order. `sharpness` reuses one band-sized buffer of lumas and Laplacians for band after
 * band. `compare` and `dominant_colors` are single sequential loops, and `perceptual_hash`
 * computes 72 cell means in parallel before comparing neighbours.
 */
#include "ops/metrics/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <string>

#include "base/fill.h"
#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/image/luma.h"
#include "ops/image/pixel_math.h"

namespace ops::metrics {
namespace {

using quiba::fail;

// Rows per task for the passes whose order does not show.
constexpr uint32_t kBandRows = 64;

// Ceiling division: 130 rows give 3 bands of 64, 64 and 2 rows.
uint32_t band_count(uint32_t rows) { return (rows + kBandRows - 1) / kBandRows; }

// A population variance from its sums; a variance that is not a number, or
// is negative by rounding, gives 0.
double variance(double sum, double sum_sq, double n) {
  // Uses E[x²] − mean², which cancellation can push slightly below zero. n must be nonzero; every
  // caller guarantees at least one value.
  const double mean = sum / n;
  const double v = sum_sq / n - mean * mean;
  if (std::isnan(v)) return 0.0;
  return std::max(v, 0.0);
}

// Sums, squares, minimum and maximum of each channel in one row-major fold.
void fold_values(const RgbaFloatImage& im, ImageStats& s) {
  double sum[4] = {0, 0, 0, 0}, sum_sq[4] = {0, 0, 0, 0};
  double lo[4], hi[4];
  // Starting at ±max lets the first value replace both bounds. A NaN value never passes the
  // comparisons below, so it leaves lo and hi alone but still enters the sums.
  std::fill(lo, lo + 4, std::numeric_limits<double>::max());
  std::fill(hi, hi + 4, -std::numeric_limits<double>::max());
  const float* p = im.data.data();
  const size_t n = im.pixel_count();
  for (size_t i = 0; i < n; ++i, p += 4) {
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      const double v = p[c];
      sum[c] += v;
      sum_sq[c] += v * v;
      lo[c] = v < lo[c] ? v : lo[c];
      hi[c] = v > hi[c] ? v : hi[c];
    }
  }
  // n is at least 1 because `stats` rejects zero-sized images first.
  const double dn = static_cast<double>(n);
  for (int c = 0; c < 4; ++c) {
    s.mean[c] = sum[c] / dn;
    s.min[c] = lo[c];
    s.max[c] = hi[c];
    s.stddev[c] = std::sqrt(variance(sum[c], sum_sq[c], dn));
  }
}

struct ClipCounts {
  uint64_t low[4] = {0, 0, 0, 0};
  uint64_t high[4] = {0, 0, 0, 0};
  uint64_t translucent = 0;
};

// Clipped and translucent pixels, counted per band of rows on the pool.
void count_clips(const RgbaFloatImage& im, ImageStats& s) {
  std::vector<ClipCounts> bands(band_count(im.height));
  quiba::pool::parallel_for(0, bands.size(), [&](size_t b) {
    ClipCounts k;  // local, so the counts stay in registers
    const uint32_t y0 = uint32_t(b) * kBandRows, y1 = std::min(im.height, y0 + kBandRows);
    for (uint32_t y = y0; y < y1; ++y) {
      const float* p = im.row(y);
      for (uint32_t x = 0; x < im.width; ++x, p += 4) {
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
          const double v = p[c];
          // NaN counts as clipped low. A value counted low is never also counted high; for example
          // 0.001 is at or below 0.5/255 ≈ 0.00196, so it is low only.
          const bool low = v <= kClipLow || std::isnan(v);
          k.low[c] += low;
          k.high[c] += !low && v >= kClipHigh;
        }
        // Compares alpha in double against kClipHigh. A NaN alpha fails the comparison and is not
        // counted as translucent.
        k.translucent += static_cast<double>(p[3]) < kClipHigh;
      }
    }
    // Each task writes only its own slot, so no lock is needed. The totals below add the slots in
    // band order.
    bands[b] = k;
  });
  ClipCounts total;
  for (const ClipCounts& k : bands) {
    for (int c = 0; c < 4; ++c) {
      total.low[c] += k.low[c];
      total.high[c] += k.high[c];
    }
    total.translucent += k.translucent;
  }
  const double dn = static_cast<double>(im.pixel_count());
  for (int c = 0; c < 4; ++c) {
    s.clipped_low[c] = static_cast<double>(total.low[c]) / dn;
    s.clipped_high[c] = static_cast<double>(total.high[c]) / dn;
  }
  s.transparent_fraction = static_cast<double>(total.translucent) / dn;
}

// Variance of the 4-neighbour Laplacian of the Rec. 601 luma over the
// interior pixels. For each band of rows the lumas and then the Laplacians
// are computed on the pool; the Laplacians are folded in row-major order.
double sharpness(const RgbaFloatImage& im) {
  // Without at least a 3 x 3 image there is no interior pixel, so sharpness is 0.
  if (im.width < 3 || im.height < 3) return 0.0;
  const uint32_t w = im.width, inner_w = w - 2;
  const uint32_t first = 1, last = im.height - 1;  // interior rows [first, last)
  // Holds one band plus the row above and the row below it. For a height of 200 the interior rows
  // 1..199 run in bands starting at 1, 65, 129 and 193; the last band has 6 rows.
  std::vector<double> luma(size_t(kBandRows + 2) * w);
  std::vector<double> lap(size_t(kBandRows) * inner_w);
  double sum = 0, sum_sq = 0;
  for (uint32_t y0 = first; y0 < last; y0 += kBandRows) {
    const uint32_t y1 = std::min(last, y0 + kBandRows);
    // Lumas of rows y0 - 1 .. y1 (inclusive), row r at (r - y0 + 1) * w.
    quiba::pool::parallel_for(y0 - 1, y1 + 1, [&](size_t y) {
      const float* p = im.row(uint32_t(y));
      double* out = luma.data() + (y + 1 - y0) * w;
      for (uint32_t x = 0; x < w; ++x, p += 4) out[x] = luma601_wide(p[0], p[1], p[2]);
    });
    quiba::pool::parallel_for(y0, y1, [&](size_t y) {
      const double* here = luma.data() + (y + 1 - y0) * w;
      const double* above = here - w;
      const double* below = here + w;
      double* out = lap.data() + (y - y0) * inner_w;
      for (uint32_t x = 1; x + 1 < w; ++x) {
        // Output index x − 1 keeps lap dense over the inner_w interior columns.
        out[x - 1] = here[x - 1] + here[x + 1] + above[x] + below[x] - 4.0 * here[x];
      }
    });
    // Folds sequentially after both parallel steps, so the summation order is fixed whatever the
    // thread count.
    const size_t count = size_t(y1 - y0) * inner_w;
    for (size_t i = 0; i < count; ++i) {
      sum += lap[i];
      sum_sq += lap[i] * lap[i];
    }
  }
  // The divisor is inner_w × (height − 2), the interior pixel count, which is at least 1 here.
  return variance(sum, sum_sq, static_cast<double>(inner_w) * static_cast<double>(last - first));
}

// Index of a 32-bit value clamped to 0..1 among `bins` bins; NaN gives 0.
inline uint32_t bin_of(float v, uint32_t bins) {
  // With bins = 4: v = 0.5 gives 2.0, bin 2; v = 1 gives 4.0, clamped to bin 3.
  const double scaled = static_cast<double>(bins) * static_cast<double>(clamp01(v));
  return std::min(bins - 1, quiba::sat_cast<uint32_t>(scaled));
}

// The first and one-past-last index of band k of `parts` over `size`; every
// band holds at least one index (bands overlap on small sizes).
inline std::pair<uint64_t, uint64_t> band(uint64_t k, uint64_t parts, uint64_t size) {
  const uint64_t lo = k * size / parts;
  // With size 3 and 8 parts: k = 0 gives [0, 1), k = 1 gives lo = 0, hi = max(0, 1) = 1, an
  // overlap; k = 7 gives [2, 3).
  const uint64_t hi = std::min(size, std::max((k + 1) * size / parts, lo + 1));
  return {lo, hi};
}

std::string text(uint64_t v) { return std::to_string(v); }

}  // namespace

quiba::Result<ImageStats> stats(const RgbaFloatImage& image) {
  if (image.pixel_count() == 0) return fail(std::string(kStatsZeroSized));
  ImageStats s;
  // The three tasks write disjoint members of s, so they share it without locking.
  quiba::pool::invoke([&] { fold_values(image, s); }, [&] { count_clips(image, s); },
                      [&] { s.sharpness = sharpness(image); });
  return s;
}

quiba::Result<CompareMetrics> compare(const RgbaFloatImage& a, const RgbaFloatImage& b, bool alpha,
                                      float tolerance) {
  if (a.width != b.width || a.height != b.height) {
    return fail(quiba::fill(kCompareDimensions, {text(a.width), text(a.height), text(b.width), text(b.height)}));
  }
  const size_t n = a.pixel_count();
  if (n == 0) return fail(std::string(kCompareZeroSized));
  // Alpha enters the sums, the maximum and the tolerance test only when requested; the averages
  // divide by n × ch.
  const int ch = alpha ? 4 : 3;
  const double tol = tolerance;
  double sum_sq = 0, sum_abs = 0, max_diff = 0;
  uint64_t differing = 0;
  const float* p = a.data.data();
  const float* q = b.data.data();
  for (size_t i = 0; i < n; ++i, p += 4, q += 4) {
    bool differs = false;
    for (int c = 0; c < ch; ++c) {
      const double d = p[c] - q[c];
      const double ad = std::fabs(d);
      sum_sq += d * d;
      sum_abs += ad;
      if (ad > max_diff) max_diff = ad;
      if (ad > tol) differs = true;
    }
    if (differs) ++differing;
  }
  CompareMetrics m;
  const double values = static_cast<double>(n) * ch;
  m.mse = sum_sq / values;
  m.mae = sum_abs / values;
  // The peak value is taken as 1.0. Equal images give mse 0 and an infinite PSNR.
  m.psnr = m.mse > 0 ? 10.0 * std::log10(1.0 / m.mse) : std::numeric_limits<double>::infinity();
  m.max_diff = max_diff;
  m.differing_pixels = differing;
  m.differing_fraction = static_cast<double>(differing) / static_cast<double>(n);
  return m;
}

quiba::Result<ChannelHistograms> histogram(const RgbaFloatImage& image, uint64_t bins) {
  // The range is checked before the narrowing cast, so nb keeps the value.
  if (bins < 1 || bins > 256) return fail(quiba::fill(kHistogramBins, {text(bins)}));
  if (image.pixel_count() == 0) return fail(std::string(kHistogramZeroSized));
  const uint32_t nb = static_cast<uint32_t>(bins);
  // Counts per band of rows, added up afterwards: integers, so exact.
  std::vector<std::vector<uint32_t>> bands(band_count(image.height));
  quiba::pool::parallel_for(0, bands.size(), [&](size_t k) {
    std::vector<uint32_t>& h = bands[k];
    // One band's counts: channel c occupies entries c × nb .. c × nb + nb − 1.
    h.assign(size_t(nb) * 4, 0);
    const uint32_t y0 = uint32_t(k) * kBandRows, y1 = std::min(image.height, y0 + kBandRows);
    for (uint32_t y = y0; y < y1; ++y) {
      const float* p = image.row(y);
      for (uint32_t x = 0; x < image.width; ++x, p += 4) {
#pragma GCC unroll 4
        for (uint32_t c = 0; c < 4; ++c) ++h[c * nb + bin_of(p[c], nb)];
      }
    }
  });
  ChannelHistograms out;
  out.bins = nb;
  for (uint32_t c = 0; c < 4; ++c) {
    std::vector<uint32_t>& counts = out.counts[c];
    counts.assign(nb, 0);
    for (const std::vector<uint32_t>& h : bands) {
      for (uint32_t i = 0; i < nb; ++i) counts[i] += h[c * nb + i];
    }
  }
  return out;
}

quiba::Result<std::vector<DominantColor>> dominant_colors(const RgbaFloatImage& image, uint64_t count) {
  if (image.pixel_count() == 0) return fail(std::string(kDominantZeroSized));
  struct Cell {
    uint64_t pixels = 0;
    double r = 0, g = 0, b = 0;
  };
  // One cell per 16 × 16 × 16 grid position, 4096 in all.
  std::vector<Cell> cells(4096);
  uint64_t counted = 0;
  const float* p = image.data.data();
  const size_t n = image.pixel_count();
  // 0.5 × 16 = 8 gives step 8; 1.0 × 16 = 16 is limited to step 15.
  auto step = [](float v) { return std::min<uint32_t>(15, quiba::sat_cast<uint32_t>(clamp01(v) * 16.0f)); };
  for (size_t i = 0; i < n; ++i, p += 4) {
    // Pixels with alpha below 0.5 are skipped and excluded from `counted`, the base of every
    // share.
    if (p[3] < 0.5f) continue;
    // Index r × 256 + g × 16 + b; steps (8, 0, 15) give 2063.
    Cell& cell = cells[step(p[0]) * 256 + step(p[1]) * 16 + step(p[2])];
    ++cell.pixels;
    cell.r += p[0];
    cell.g += p[1];
    cell.b += p[2];
    ++counted;
  }
  std::vector<DominantColor> out;
  // An image with no pixel of alpha ≥ 0.5 gives an empty list, not a failure.
  if (counted == 0) return out;
  std::vector<uint32_t> occupied;
  for (uint32_t i = 0; i < cells.size(); ++i) {
    if (cells[i].pixels > 0) occupied.push_back(i);
  }
  // stable_sort keeps ascending cell index among cells with equal counts.
  std::stable_sort(occupied.begin(), occupied.end(),
                   [&](uint32_t x, uint32_t y) { return cells[x].pixels > cells[y].pixels; });
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(count, occupied.size()));
  auto channel = [](double sum, uint64_t pixels) {
    // The sums hold raw channel values, which may lie outside 0..1, so the scaled mean is clamped
    // to 0..255. A mean of 0.2 gives 51.
    const int64_t v = quiba::sat_round<int64_t>(sum / static_cast<double>(pixels) * 255.0);
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  };
  out.reserve(keep);
  for (size_t k = 0; k < keep; ++k) {
    const Cell& c = cells[occupied[k]];
    out.push_back(DominantColor{static_cast<double>(c.pixels) / static_cast<double>(counted),
                                channel(c.r, c.pixels), channel(c.g, c.pixels), channel(c.b, c.pixels)});
  }
  return out;
}

quiba::Result<uint64_t> perceptual_hash(const RgbaFloatImage& image) {
  if (image.pixel_count() == 0) return fail(std::string(kHashZeroSized));
  // Nine columns give eight neighbour comparisons per row: 8 × 8 = 64 bits.
  constexpr int kRows = 8, kCols = 9;
  double mean[kRows][kCols];
  // Each cell's sum is its own row-by-row fold, so cells run on the pool.
  quiba::pool::parallel_for(0, kRows * kCols, [&](size_t k) {
    const auto [y0, y1] = band(k / kCols, kRows, image.height);
    const auto [x0, x1] = band(k % kCols, kCols, image.width);
    double sum = 0;
    for (uint64_t y = y0; y < y1; ++y) {
      const float* p = image.px(uint32_t(x0), uint32_t(y));
      for (uint64_t x = x0; x < x1; ++x, p += 4) sum += luma709_wide(p[0], p[1], p[2]);
    }
    // `band` makes every range hold at least one index, so the area is never zero, even for images
    // narrower than 9 or shorter than 8 pixels.
    mean[k / kCols][k % kCols] = sum / static_cast<double>((y1 - y0) * (x1 - x0));
  });
  uint64_t hash = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c + 1 < kCols; ++c) {
      // Cell (2, 3) brighter than (2, 4) sets bit 19.
      if (mean[r][c] > mean[r][c + 1]) hash |= uint64_t(1) << (8 * r + c);
    }
  }
  return hash;
}

}  // namespace ops::metrics
