/*
 * Runs the edge and neighbourhood filters on RGBA float images: sharpen, convolution with a script
 * kernel, Sobel magnitude, a thresholded edge map, erode and dilate, and a difference map against
 * a reference image. Rows are processed in parallel through edge_rows. Every filter that reads
 * neighbours first reads from a WorkBuffer: either a copy of the image or, for erode and dilate,
 * an intermediate RGB buffer. Writes then go straight into the image without disturbing values
 * other rows still need. Sizes beyond the limits of filter_common and failed allocations either
 * return a failure status or leave the image unchanged.
 */
#include "ops/filter/filter_edges.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel.h"
#include "ops/filter/filter_common.h"
#include "ops/filter/filter_smooth.h"
#include "ops/image/pixel_math.h"

namespace ops::filter {

namespace {
constexpr const char* kConvolveShape = "convolve: the kernel must hold exactly width x height values";
constexpr const char* kConvolveTooLarge = "convolve: the kernel is too large for the image";
constexpr const char* kConvolveNotFinite = "convolve: every kernel weight must be a finite number";
constexpr const char* kConvolveNoMemory = "convolve: out of memory";
}  // namespace

using namespace detail;

namespace {

// Scales an RGB distance, at most sqrt(3) for values in 0..1, back to 1: black against white gives
// sqrt(3) * 0.577 = 1.
constexpr float kInvSqrt3 = 0.57735026f;

// Rows in parallel, each task writing only its own rows of `out`.
template <typename F>
void edge_rows(size_t height, F&& f) {
  // A task may only write rows inside its own range [y0, y1), since other tasks run at the same
  // time.
  quiba::pool::parallel_ranges(0, height, 1, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) f(y);
  });
}

// Minimum (erode) or maximum (dilate) over the clamped square window,
// starting from `start`. A comparison keeps the running value unless the new
// one is strictly smaller (larger), so NaNs never win. Rows first, then
// columns: the extremum of a rectangle is the extremum of its row extrema,
// and among equal values (+0 and -0) both orders keep the first one met in
// row-major order, so the result equals the direct square-window scan.
template <bool kMax>
quiba::Status morphology(RgbaFloatImage& image, uint64_t size, float start, const char* op) {
  if (image.empty()) return {};
  const size_t W = image.width, H = image.height;
  // Positions are clamped, so a radius beyond the image adds no new values.
  const uint64_t r64 = std::min<uint64_t>(script_size(size) / 2, std::max(W, H));
  const int64_t r = static_cast<int64_t>(r64);
  // Each separable pass reads 2r + 1 taps per pixel.
  if (!work_fits(2 * r64 + 1, image.pixel_count()))
    return quiba::fail(std::string(op) + ": the size is too large for the image");
  // Strict comparison, so a NaN or an equal value never replaces the running extremum.
  const auto better = [](float v, float cur) { return kMax ? (v > cur) : (v < cur); };
  const std::vector<uint32_t> tx = clamp_table(int64_t(W), r);
  const std::vector<uint32_t> ty = clamp_table(int64_t(H), r);
  const float* src = image.data.data();
  // Holds only RGB, three floats per pixel, because alpha is never touched.
  WorkBuffer<float> rows(W * H * 3);
  if (!rows.ok()) return quiba::fail(std::string(op) + ": out of memory");
  edge_rows(H, [&](size_t y) {
    const float* in = src + y * W * 4;
    float* o = rows.data() + y * W * 3;
    for (size_t x = 0; x < W; ++x) {
      float m0 = start, m1 = start, m2 = start;
      // Entry k of tx is the source of position k - r, so ix[0..2r] covers x - r .. x + r.
      const uint32_t* ix = tx.data() + x;
      for (int64_t k = 0; k <= 2 * r; ++k) {
        const float* p = in + size_t(ix[k]) * 4;
        if (better(p[0], m0)) m0 = p[0];
        if (better(p[1], m1)) m1 = p[1];
        if (better(p[2], m2)) m2 = p[2];
      }
      o[x * 3] = m0;
      o[x * 3 + 1] = m1;
      o[x * 3 + 2] = m2;
    }
  });
  // Safe to write in place here because this pass reads only from `rows`; alpha stays as it was.
  float* out = image.data.data();
  edge_rows(H, [&](size_t y) {
    float* o = out + y * W * 4;
    const uint32_t* iy = ty.data() + y;
    // i steps over one RGB triple of `rows`, so i / 3 is the pixel's x.
    for (size_t i = 0; i < W * 3; i += 3) {
      float m0 = start, m1 = start, m2 = start;
      for (int64_t k = 0; k <= 2 * r; ++k) {
        const float* p = rows.data() + size_t(iy[k]) * W * 3 + i;
        if (better(p[0], m0)) m0 = p[0];
        if (better(p[1], m1)) m1 = p[1];
        if (better(p[2], m2)) m2 = p[2];
      }
      float* px = o + (i / 3) * 4;
      px[0] = m0;
      px[1] = m1;
      px[2] = m2;
    }
  });
  return {};
}

}  // namespace

quiba::Status sharpen(RgbaFloatImage& image, float amount) {
  const size_t W = image.width, H = image.height;
  // An infinite or undefined amount would turn every value into NaN.
  if (!std::isfinite(amount)) return quiba::fail("sharpen: the amount must be a finite number");
  // Images narrower or shorter than 3 pixels are returned unchanged.
  if (W < 3 || H < 3) return {};
  // The centre weight 1 + 4a and four neighbour weights of -a sum to 1, so flat areas keep their
  // value: with amount 1 and all values 0.5, 5 * 0.5 - 2 = 0.5.
  const float centre = 1.0f + 4.0f * amount;
  const double amount_d = amount, centre_d = 1.0 + 4.0 * amount_d;
  // Reads come from this copy so every row sees unsharpened neighbours while rows are overwritten.
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail("sharpen: out of memory");
  const float* s = src.data();
  float* dst = image.data.data();
  edge_rows(H, [&](size_t y) {
    // Edge rows and columns reuse themselves as the missing neighbour.
    const float* up = s + (y == 0 ? 0 : y - 1) * W * 4;
    const float* row = s + y * W * 4;
    const float* down = s + (y + 1 == H ? y : y + 1) * W * 4;
    float* o = dst + y * W * 4;
    for (size_t x = 0; x < W; ++x) {
      const size_t l = (x == 0 ? 0 : x - 1) * 4, c = x * 4, rr = (x + 1 == W ? x : x + 1) * 4;
      for (size_t k = 0; k < 3; ++k) {
        const float sum = ((up[c + k] + down[c + k]) + row[l + k]) + row[rr + k];
        // An amount near the float range overflows the centre weight; the
        // value is then taken in 64 bits, so a finite amount never writes NaN.
        o[c + k] = clamp01(finite_or(centre * row[c + k] - amount * sum, [&] {
          const double sum_d = ((double(up[c + k]) + down[c + k]) + row[l + k]) + row[rr + k];
          return centre_d * row[c + k] - amount_d * sum_d;
        }));
      }
    }
  });
  return {};
}

quiba::Status convolve(RgbaFloatImage& image, std::span<const float> kernel_values, uint64_t kw, uint64_t kh) {
  const float* kernel = kernel_values.data();
  const uint64_t kernel_length = kernel_values.size();
  kw = script_size(kw);
  kh = script_size(kh);
  if (image.empty()) return {};
  // The checks are ordered so that kw * kh cannot overflow: kw <= length and kh <= length / kw
  // bound the product by length before it is compared. For example kw 3, kh 4 and 12 values pass.
  if (kw == 0 || kh == 0 || kernel_length == 0 || kw > kernel_length || kh > kernel_length / kw ||
      kw * kh != kernel_length)
    return quiba::fail(kConvolveShape);
  for (uint64_t i = 0; i < kernel_length; ++i)
    if (!std::isfinite(kernel[i])) return quiba::fail(kConvolveNotFinite);
  if (!work_fits(kernel_length, image.pixel_count())) return quiba::fail(kConvolveTooLarge);
  const size_t W = image.width, H = image.height;
  // The kernel is applied unflipped: weight l of a row lands on position x - rx + l. With kw = 4,
  // rx = 2, so taps cover x - 2 .. x + 1.
  const int64_t rx = int64_t(kw / 2), ry = int64_t(kh / 2);
  // Tables of the mirrored positions x - rx .. x + (kw - 1 - rx).
  const std::vector<uint32_t> tx = mirror_table(int64_t(W), std::max(rx, int64_t(kw) - 1 - rx));
  const std::vector<uint32_t> ty = mirror_table(int64_t(H), std::max(ry, int64_t(kh) - 1 - ry));
  const int64_t ox = std::max(rx, int64_t(kw) - 1 - rx) - rx;  // table offset of l = 0
  const int64_t oy = std::max(ry, int64_t(kh) - 1 - ry) - ry;
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail(kConvolveNoMemory);
  float* out = image.data.data();
  edge_rows(H, [&](size_t y) {
    // Channel c's weighted sum at x in 64 bits, for sums that overflow a
    // float on the way (weights near the float range).
    auto wide_sum = [&](size_t x, size_t c) {
      double sum = 0;
      for (size_t k = 0; k < kh; ++k) {
        // Same row lookup as the float loop below, so the fallback sums exactly the same taps.
        const float* row = src.data() + size_t(ty[size_t(int64_t(y) + oy) + k]) * W * 4;
        const float* kr = kernel + k * kw;
        for (size_t l = 0; l < kw; ++l) sum += double(kr[l]) * row[size_t(tx[size_t(int64_t(x) + ox) + l]) * 4 + c];
      }
      return sum;
    };
    for (size_t x = 0; x < W; ++x) {
      float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
      for (size_t k = 0; k < kh; ++k) {
        const float* row = src.data() + size_t(ty[size_t(int64_t(y) + oy) + k]) * W * 4;
        const float* kr = kernel + k * kw;
        for (size_t l = 0; l < kw; ++l) {
          const float* p = row + size_t(tx[size_t(int64_t(x) + ox) + l]) * 4;
          s0 += kr[l] * p[0];
          s1 += kr[l] * p[1];
          s2 += kr[l] * p[2];
        }
      }
      float* o = out + (y * W + x) * 4;
      // Only an overflowing float sum is recomputed in doubles; clamp01 then bounds the result to
      // 0..1. Alpha is left as it was.
      o[0] = clamp01(finite_or(s0, [&] { return wide_sum(x, 0); }));
      o[1] = clamp01(finite_or(s1, [&] { return wide_sum(x, 1); }));
      o[2] = clamp01(finite_or(s2, [&] { return wide_sum(x, 2); }));
    }
  });
  return {};
}

void sobel(RgbaFloatImage& image) {
  const size_t W = image.width, H = image.height;
  // Images narrower or shorter than 3 pixels are returned unchanged.
  if (W < 3 || H < 3) return;
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return;
  const float* s = src.data();
  float* dst = image.data.data();
  edge_rows(H, [&](size_t y) {
    const float* row = s + y * W * 4;
    float* o = dst + y * W * 4;
    // The first and last rows have no full 3x3 neighbourhood; their RGB becomes 0 and alpha is
    // kept.
    if (y == 0 || y + 1 == H) {
      for (size_t x = 0; x < W; ++x) {
        o[x * 4] = o[x * 4 + 1] = o[x * 4 + 2] = 0.0f;
        o[x * 4 + 3] = row[x * 4 + 3];
      }
      return;
    }
    const float* up = row - W * 4;
    const float* dn = row + W * 4;
    o[0] = o[1] = o[2] = 0.0f;
    o[3] = row[3];
    for (size_t x = 1; x + 1 < W; ++x) {
      const size_t l = (x - 1) * 4, c = x * 4, r = (x + 1) * 4;
      for (size_t k = 0; k < 3; ++k) {
        // Sobel gradients of each channel separately; each lies in -4..4 for inputs in 0..1, so
        // the magnitude is clamped to 1.
        const float gx = ((up[r + k] - up[l + k]) + 2.0f * (row[r + k] - row[l + k])) + (dn[r + k] - dn[l + k]);
        const float gy = ((dn[l + k] + 2.0f * dn[c + k]) + dn[r + k]) - ((up[l + k] + 2.0f * up[c + k]) + up[r + k]);
        o[c + k] = std::min(std::sqrt(gx * gx + gy * gy), 1.0f);
      }
      o[c + 3] = row[c + 3];
    }
    const size_t e = (W - 1) * 4;
    o[e] = o[e + 1] = o[e + 2] = 0.0f;
    o[e + 3] = row[e + 3];
  });
}

void canny(RgbaFloatImage& image, float low, float high) {
  if (image.empty()) return;
  // Sigma 1 fits every image; without memory for it the edges are traced on
  // the unsmoothed image.
  (void)anisotropic_blur(image, 1.0f, 1.0f);
  const size_t W = image.width, H = image.height;
  WorkBuffer<float> red(W * H);
  if (!red.ok()) return;
  // Only the red channel drives the edges; afterwards every channel holds the same level.
  for (size_t i = 0; i < W * H; ++i) red[i] = image.data[i * 4];
  float* out = image.data.data();
  edge_rows(H, [&](size_t y) {
    float* o = out + y * W * 4;
    for (size_t x = 0; x < W; ++x) {
      float v = 0.0f;
      if (y > 0 && y + 1 < H && x > 0 && x + 1 < W) {
        const float* up = red.data() + (y - 1) * W;
        const float* row = red.data() + y * W;
        const float* dn = red.data() + (y + 1) * W;
        const size_t l = x - 1, c = x, r = x + 1;
        const float gx = ((up[r] - up[l]) + 2.0f * (row[r] - row[l])) + (dn[r] - dn[l]);
        const float gy = ((dn[l] + 2.0f * dn[c]) + dn[r]) - ((up[l] + 2.0f * up[c]) + up[r]);
        const float mag = std::sqrt(gx * gx + gy * gy);
        // Comparisons are strict: a magnitude equal to high gives 0.5, one equal to low gives 0.
        // Border pixels stay 0.
        v = mag > high ? 1.0f : (mag > low ? 0.5f : 0.0f);
      }
      o[x * 4] = o[x * 4 + 1] = o[x * 4 + 2] = v;
      o[x * 4 + 3] = 1.0f;
    }
  });
}

// Starting at 1 caps the result: a window whose values are all above 1, or all NaN, yields 1.
quiba::Status erode(RgbaFloatImage& image, uint64_t size) { return morphology<false>(image, size, 1.0f, "erode"); }

// Starting at 0 floors the result: a window whose values are all below 0, or all NaN, yields 0.
quiba::Status dilate(RgbaFloatImage& image, uint64_t size) { return morphology<true>(image, size, 0.0f, "dilate"); }

void difference_map(RgbaFloatImage& image, const RgbaFloatImage& reference) {
  if (image.empty()) return;
  // Images of different size or data length leave `image` unchanged.
  if (reference.width != image.width || reference.height != image.height) return;
  if (reference.data.size() != image.data.size()) return;
  const size_t W = image.width;
  float* d = image.data.data();
  const float* q = reference.data.data();
  edge_rows(image.height, [&](size_t y) {
    for (size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
      const float dr = d[i] - q[i], dg = d[i + 1] - q[i + 1], db = d[i + 2] - q[i + 2];
      // Euclidean RGB distance scaled to 0..1 and written as grey; alpha becomes 1. For example, a
      // difference of (1, 1, 0) gives sqrt(2) * 0.577 ≈ 0.82.
      const float v = std::min(std::sqrt((dr * dr + dg * dg) + db * db) * kInvSqrt3, 1.0f);
      d[i] = d[i + 1] = d[i + 2] = v;
      d[i + 3] = 1.0f;
    }
  });
}

}  // namespace ops::filter
