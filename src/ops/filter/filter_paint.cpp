/*
 * Applies painterly filters to an RGBA float image in place; every filter writes only R, G and B
 * except pixelate, which also averages alpha. kuwahara and anisotropic_kuwahara sum four
 * overlapping quadrants per pixel into Quadrant, and write_winner keeps the quadrant with the
 * calmest luminance. anisotropic_kuwahara and orientation_field first build a Sobel structure
 * tensor, then rotate the window or colour each pixel by its direction. The two Kuwahara filters
 * and oil_paint read from a WorkBuffer copy taken before any output is written. oil_paint bins
 * luminance and keeps the mean colour of the most frequent bin, and dither runs serially because
 * its error spreads forward.
 */
#include "ops/filter/filter_paint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/filter/filter_common.h"
#include "ops/filter/filter_smooth.h"
#include "ops/image/luma.h"
#include "ornifex/color/convert.h"

namespace ops::filter {

using namespace detail;

namespace {

constexpr const char* kOilNoMemory = "oilPaint: out of memory";

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

inline float y601(const float* p) { return ornifex_color::luma601(p[0], p[1], p[2]); }
inline float y709(const float* p) { return ::ops::luma(p[0], p[1], p[2]); }

template <typename F>
void paint_rows(size_t height, F&& f) {
  // Rows are handed out in ranges of at least one row; each caller writes only its own row's
  // output, so the ranges never overlap.
  quiba::pool::parallel_ranges(0, height, 1, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) f(y);
  });
}

// Running sums of one Kuwahara quadrant.
struct Quadrant {
  // y and y2 sum the luminance and its square, so the variance follows as E[y²] − E[y]² without a
  // second pass.
  float r = 0.0f, g = 0.0f, b = 0.0f, y = 0.0f, y2 = 0.0f;
  void add(const float* p, float l) {
    r += p[0];
    g += p[1];
    b += p[2];
    y += l;
    y2 += l * l;
  }
};

// Picks the quadrant of smallest variance (ties keep the earlier one) and
// writes its mean colour; alpha stays.
inline void write_winner(const Quadrant (&q)[4], float n, float* out) {
  float best = std::numeric_limits<float>::infinity();
  int win = 0;
  for (int i = 0; i < 4; ++i) {
    const float m = q[i].y / n;
    // The max with 0 keeps rounding from producing a negative variance. For n = 4 with luma 0, 0,
    // 1, 1: y2/n = 0.5 and m = 0.5, so the variance is 0.25.
    const float var = std::max(q[i].y2 / n - m * m, 0.0f);
    // Strict < keeps the earlier quadrant on a tie. A NaN variance never wins, so quadrant 0 is
    // used when all four are NaN.
    if (var < best) {
      best = var;
      win = i;
    }
  }
  out[0] = q[win].r / n;
  out[1] = q[win].g / n;
  out[2] = q[win].b / n;
}

// Quadrant offset ranges (dx and dy inclusive) in the order top-left,
// top-right, bottom-left, bottom-right.
inline void quadrant_bounds(int i, int64_t r, int64_t& dx0, int64_t& dx1, int64_t& dy0, int64_t& dy1) {
  // Bit 0 of i selects the right half and bit 1 the bottom half. Every range includes offset 0, so
  // the quadrants share the centre row and column and each holds (r+1)² samples; r = 2 and i = 3
  // give dx and dy 0..2.
  dx0 = (i & 1) ? 0 : -r;
  dx1 = (i & 1) ? r : 0;
  dy0 = (i & 2) ? 0 : -r;
  dy1 = (i & 2) ? r : 0;
}

// Structure tensor fields Jxx, Jxy, Jyy of the Y601 luminance (clamp rule),
// blurred with `sigma` when it is above 0.
struct Tensor {
  std::vector<float> xx, xy, yy;
};
Tensor structure_tensor(const RgbaFloatImage& image, float sigma) {
  const size_t W = image.width, H = image.height;
  std::vector<float> lum(W * H);
  for (size_t i = 0; i < W * H; ++i) lum[i] = y601(image.data.data() + i * 4);
  Tensor t{std::vector<float>(W * H), std::vector<float>(W * H), std::vector<float>(W * H)};
  for (size_t y = 0; y < H; ++y) {
    // Neighbour rows and columns clamp to the edge, so on a one-pixel-wide image l = r = x and gx
    // is 0.
    const float* up = lum.data() + (y == 0 ? 0 : y - 1) * W;
    const float* row = lum.data() + y * W;
    const float* dn = lum.data() + (y + 1 == H ? y : y + 1) * W;
    for (size_t x = 0; x < W; ++x) {
      const size_t l = x == 0 ? 0 : x - 1, r = x + 1 == W ? x : x + 1;
      // Sobel weights 1, 2, 1: gx is the right column minus the left, gy the lower row minus the
      // upper.
      const float gx = ((up[r] + 2.0f * row[r]) + dn[r]) - ((up[l] + 2.0f * row[l]) + dn[l]);
      const float gy = ((dn[l] + 2.0f * dn[x]) + dn[r]) - ((up[l] + 2.0f * up[x]) + up[r]);
      const size_t i = y * W + x;
      t.xx[i] = gx * gx;
      t.xy[i] = gx * gy;
      t.yy[i] = gy * gy;
    }
  }
  // Blurring the products rather than the gradients keeps opposite gradients on the two sides of a
  // line from cancelling.
  if (sigma > 0.0f) {
    smooth_field(t.xx, W, H, sigma);
    smooth_field(t.xy, W, H, sigma);
    smooth_field(t.yy, W, H, sigma);
  }
  return t;
}

}  // namespace

quiba::Status kuwahara(RgbaFloatImage& image, uint64_t radius) {
  if (negative(radius)) return quiba::fail("kuwahara: the radius must not be negative");
  if (radius == 0 || image.empty()) return {};
  if (!square_window_fits(radius, image.width, image.height))
    return quiba::fail("kuwahara: the radius is too large for the image");
  const int64_t r = int64_t(radius);
  const size_t W = image.width, H = image.height;
  // All reads go to this copy because out overwrites the image while other rows still read their
  // neighbours.
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail("kuwahara: out of memory");
  std::vector<float> lum(W * H);
  for (size_t i = 0; i < W * H; ++i) lum[i] = y601(src.data() + i * 4);
  // The tables are indexed by coordinate plus offset plus r, so entry 0 stands for offset -r.
  const std::vector<uint32_t> tx = mirror_table(int64_t(W), r);
  const std::vector<uint32_t> ty = mirror_table(int64_t(H), r);
  // Every quadrant counts (radius+1)² samples, with edge pixels repeated through the mirror
  // tables, so one n serves all quadrants.
  const float n = static_cast<float>((radius + 1) * (radius + 1));
  float* out = image.data.data();
  paint_rows(H, [&](size_t y) {
    for (size_t x = 0; x < W; ++x) {
      Quadrant q[4];
      for (int i = 0; i < 4; ++i) {
        int64_t dx0, dx1, dy0, dy1;
        quadrant_bounds(i, r, dx0, dx1, dy0, dy1);
        for (int64_t dy = dy0; dy <= dy1; ++dy) {
          const size_t sy = ty[size_t(int64_t(y) + dy + r)];
          for (int64_t dx = dx0; dx <= dx1; ++dx) {
            const size_t s = sy * W + tx[size_t(int64_t(x) + dx + r)];
            q[i].add(src.data() + s * 4, lum[s]);
          }
        }
      }
      write_winner(q, n, out + (y * W + x) * 4);
    }
  });
  return {};
}

quiba::Status anisotropic_kuwahara(RgbaFloatImage& image, uint64_t radius) {
  if (negative(radius)) return quiba::fail("anisotropicKuwahara: the radius must not be negative");
  // Here a width or height of 1 also returns at once, whereas kuwahara only skips an empty image.
  if (radius == 0 || image.width <= 1 || image.height <= 1) return {};
  if (!square_window_fits(radius, image.width, image.height))
    return quiba::fail("anisotropicKuwahara: the radius is too large for the image");
  const int64_t r = int64_t(radius);
  const size_t W = image.width, H = image.height;
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail("anisotropicKuwahara: out of memory");
  // The tensor is built from the image before any output is written, so it sees the original
  // pixels; sigma 2 smooths it.
  const Tensor t = structure_tensor(image, 2.0f);
  std::vector<float> lum(W * H);
  for (size_t i = 0; i < W * H; ++i) lum[i] = y601(src.data() + i * 4);
  const float n = static_cast<float>((radius + 1) * (radius + 1));
  float* out = image.data.data();
  paint_rows(H, [&](size_t y) {
    for (size_t x = 0; x < W; ++x) {
      const size_t i = y * W + x;
      const float jxx = t.xx[i], jxy = t.xy[i], jyy = t.yy[i];
      float theta = 0.0f;
      // theta is half the angle of the dominant gradient plus pi/2, which turns the quadrants to
      // lie along the edge. Where the trace is at most 1e-6, theta stays 0 and the window is
      // axis-aligned.
      if (jxx + jyy > 1e-6f) theta = std::atan2(2.0f * jxy, jxx - jyy) * 0.5f + kHalfPi;
      const float sn = std::sin(theta), cs = std::cos(theta);
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      Quadrant q[4];
      for (int k = 0; k < 4; ++k) {
        int64_t dx0, dx1, dy0, dy1;
        quadrant_bounds(k, r, dx0, dx1, dy0, dy1);
        for (int64_t dy = dy0; dy <= dy1; ++dy) {
          const float fdy = static_cast<float>(dy);
          for (int64_t dx = dx0; dx <= dx1; ++dx) {
            const float fdx = static_cast<float>(dx);
            // Each offset is rotated by theta, rounded to the nearest pixel and mirrored into
            // range. Rounding can land on the same pixel twice, and n still counts every sample.
            const int64_t sx = mirror(quiba::sat_round<int64_t>(fx + cs * fdx - sn * fdy), int64_t(W));
            const int64_t sy = mirror(quiba::sat_round<int64_t>(fy + sn * fdx + cs * fdy), int64_t(H));
            const size_t s = size_t(sy) * W + size_t(sx);
            q[k].add(src.data() + s * 4, lum[s]);
          }
        }
      }
      write_winner(q, n, out + i * 4);
    }
  });
  return {};
}

quiba::Status orientation_field(RgbaFloatImage& image, float smooth_sigma) {
  // An infinite sigma, or one too large for a kernel, cannot smooth the
  // fields; one that is not a number smooths nothing and still runs.
  if (smooth_sigma == std::numeric_limits<float>::infinity())
    return quiba::fail("orientationField: sigma must be a finite number");
  if (image.width <= 1 || image.height <= 1) return {};
  if (!gaussian_fits(smooth_sigma, image.width, image.height))
    return quiba::fail("orientationField: sigma is too large for the image");
  const size_t W = image.width, H = image.height;
  const Tensor t = structure_tensor(image, smooth_sigma);
  float* out = image.data.data();
  paint_rows(H, [&](size_t y) {
    for (size_t x = 0; x < W; ++x) {
      const size_t i = y * W + x;
      float* o = out + i * 4;
      const float jxx = t.xx[i], jxy = t.xy[i], jyy = t.yy[i];
      const float phi = std::atan2(2.0f * jxy, jxx - jyy);
      const float tr = jxx + jyy;
      const float m = tr * 0.5f;
      // l1 and l2 are the tensor's eigenvalues m ± d, because (jxy² − jxx·jyy) + tr²/4 equals
      // ((jxx − jyy)/2)² + jxy². l2 is floored at 0.
      const float d = std::sqrt(std::max((jxy * jxy - jxx * jyy) + tr * tr * 0.25f, 0.0f));
      const float l1 = m + d, l2 = std::max(m - d, 0.0f);
      // Flat pixels here, and pixels with no dominant direction (k at or below 0) below, are
      // painted white.
      if (l1 + l2 <= 1e-8f) {
        o[0] = o[1] = o[2] = 1.0f;
        continue;
      }
      // The coherence k becomes the saturation: 1 for a single direction, 0 for none.
      const float k = std::min((l1 - l2) / (l1 + l2), 1.0f);
      if (k <= 0.0f) {
        o[0] = o[1] = o[2] = 1.0f;
        continue;
      }
      // The hue is the edge angle phi/2 + pi/2 divided by pi, wrapped into [0, 1).
      float h = std::fmod((phi * 0.5f + kHalfPi) / kPi, 1.0f);
      if (h < 0.0f) h += 1.0f;
      const float h6 = 6.0f * h;
      const float fl = std::floor(h6);
      const float f = h6 - fl;
      // The % 6 folds h6 = 6 back to sector 0; h + 1 can round to 1 when h is a tiny negative
      // number.
      int64_t sector = quiba::sat_cast<int64_t>(fl) % 6;
      if (sector < 0) sector += 6;
      // This is HSV to RGB with value 1 and saturation k. For phi = 0 (a purely horizontal
      // gradient): h = 0.5, h6 = 3, sector 3 and f = 0, so the colour is (1 − k, 1, 1), which is
      // cyan at k = 1.
      const float a = 1.0f - (1.0f - f) * k, b = 1.0f - f * k, c = 1.0f - k;
      float rr = 1.0f, gg = 1.0f, bb = 1.0f;
      switch (sector) {
        case 0: rr = 1.0f; gg = a; bb = c; break;
        case 1: rr = b; gg = 1.0f; bb = c; break;
        case 2: rr = c; gg = 1.0f; bb = a; break;
        case 3: rr = c; gg = b; bb = 1.0f; break;
        case 4: rr = a; gg = c; bb = 1.0f; break;
        default: rr = 1.0f; gg = c; bb = b; break;
      }
      o[0] = rr;
      o[1] = gg;
      o[2] = bb;
    }
  });
  return {};
}

quiba::Status oil_paint(RgbaFloatImage& image, uint64_t radius, uint64_t levels) {
  // A negative radius reads as 0: each pixel takes its own level.
  radius = script_size(radius);
  if (negative(levels)) return quiba::fail("oilPaint: the level count must not be negative");
  if (levels == 0 || image.empty()) return {};
  if (!square_window_fits(radius, image.width, image.height))
    return quiba::fail("oilPaint: the radius is too large for the image");
  const int64_t r = int64_t(radius);
  const size_t W = image.width, H = image.height;
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail(kOilNoMemory);
  // q scales luminance to a level: with 5 levels, luminance 0.6 gives round(2.4) = 2, capped at
  // levels − 1. With 1 level q is 0, every pixel lands in bin 0, and the result is the plain
  // window mean.
  const float q = static_cast<float>(levels - 1);
  // Each source pixel's bin. When the level count exceeds what a small table
  // holds, only bins that occur can win, so they are renumbered densely in
  // ascending order; that keeps "the highest bin wins a tie" and makes the
  // per-task counts independent of the level count.
  WorkBuffer<uint32_t> rank(W * H);
  if (!rank.ok()) return quiba::fail(kOilNoMemory);
  size_t bins = 0;
  constexpr uint64_t kDenseLevels = uint64_t(1) << 16;
  if (levels <= kDenseLevels) {
    for (size_t i = 0; i < W * H; ++i)
      rank[i] = uint32_t(std::min(levels - 1, quiba::sat_round<uint64_t>(q * y709(src.data() + i * 4))));
    bins = size_t(levels);
  } else {
    std::vector<uint64_t> bin(W * H);
    for (size_t i = 0; i < W * H; ++i)
      bin[i] = std::min(levels - 1, quiba::sat_round<uint64_t>(q * y709(src.data() + i * 4)));
    std::vector<uint64_t> used = bin;
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (size_t i = 0; i < W * H; ++i)
      rank[i] = uint32_t(std::lower_bound(used.begin(), used.end(), bin[i]) - used.begin());
    bins = used.size();
  }
  // Here the window edges clamp instead of mirroring. The tables are indexed from x (and y) and
  // cover offsets 0..2r.
  const std::vector<uint32_t> tx = clamp_table(int64_t(W), r);
  const std::vector<uint32_t> ty = clamp_table(int64_t(H), r);
  const size_t side = size_t(2 * r + 1);
  float* out = image.data.data();
  quiba::pool::parallel_ranges(0, H, 1, [&](size_t y0, size_t y1) {
    // Each task keeps its own count array, sized to the number of bins, and reuses it for all of
    // its pixels.
    std::vector<uint64_t> count(bins, 0);
    for (size_t y = y0; y < y1; ++y) {
      for (size_t x = 0; x < W; ++x) {
        uint32_t win = 0;
        uint64_t best = 0;
        for (size_t dy = 0; dy < side; ++dy) {
          const uint32_t* rr = rank.data() + size_t(ty[y + dy]) * W;
          for (size_t dx = 0; dx < side; ++dx) {
            const uint32_t b = rr[tx[x + dx]];
            const uint64_t c = ++count[b];
            // Counts only rise, so once the window is done the winner is the bin with the highest
            // count, and the higher bin on a tie.
            if (c > best || (c == best && b > win)) {
              best = c;
              win = b;
            }
          }
        }
        float sr = 0.0f, sg = 0.0f, sb = 0.0f;
        for (size_t dy = 0; dy < side; ++dy) {
          const size_t sy = ty[y + dy];
          for (size_t dx = 0; dx < side; ++dx) {
            const size_t s = sy * W + tx[x + dx];
            // Only the window's own bins are reset, so clearing costs the window size rather than
            // the bin count. The same samples the count saw, repeats included, are summed for the
            // winner, so dividing by best gives their mean.
            count[rank[s]] = 0;
            if (rank[s] == win) {
              sr += src[s * 4];
              sg += src[s * 4 + 1];
              sb += src[s * 4 + 2];
            }
          }
        }
        const float div = best < 2 ? 1.0f : static_cast<float>(best);
        float* o = out + (y * W + x) * 4;
        o[0] = sr / div;
        o[1] = sg / div;
        o[2] = sb / div;
      }
    }
  });
  return {};
}

quiba::Status pencil_sketch(RgbaFloatImage& image, float strength) {
  if (!std::isfinite(strength)) return quiba::fail("pencilSketch: the strength must be a finite number");
  if (!(strength > 0.0f) || image.empty()) return {};
  if (!gaussian_fits(strength, image.width, image.height))
    return quiba::fail("pencilSketch: the strength is too large for the image");
  const size_t W = image.width, H = image.height;
  // grey holds the Y601 luminance and inv its negative, which is then blurred by strength.
  std::vector<float> grey(W * H), inv(W * H);
  for (size_t i = 0; i < W * H; ++i) {
    grey[i] = y601(image.data.data() + i * 4);
    inv[i] = 1.0f - grey[i];
  }
  smooth_field(inv, W, H, strength);
  float* d = image.data.data();
  for (size_t i = 0; i < W * H; ++i) {
    // This is a colour dodge: grey is divided by one minus the blurred negative, with the divisor
    // floored at 0.001 and the result clamped to 0..1. In a flat area with grey 0.5 the blur
    // leaves inv at 0.5, so 0.5 / 0.5 gives white; where grey changes, the blurred negative
    // differs and the value can drop below 1.
    const float v = std::clamp(grey[i] / std::max(1.0f - inv[i], 0.001f), 0.0f, 1.0f);
    d[i * 4] = d[i * 4 + 1] = d[i * 4 + 2] = v;
  }
  return {};
}

void pixelate(RgbaFloatImage& image, uint64_t size) {
  size = script_size(size);
  if (size <= 1 || image.empty()) return;
  const size_t W = image.width, H = image.height;
  // The block side is capped at the larger dimension, so a very large size makes one block of the
  // whole image. With W = 10 and b = 4, the columns split into 0–3, 4–7 and 8–9.
  const size_t b = size_t(std::min<uint64_t>(size, std::max(W, H)));
  const size_t bx = (W + b - 1) / b, by = (H + b - 1) / b;
  float* d = image.data.data();
  // Each task owns a whole band of block rows, so no two tasks write the same pixel.
  quiba::pool::parallel_for(0, by, [&](size_t j) {
    const size_t y0 = j * b, y1 = std::min(H, y0 + b);
    for (size_t i = 0; i < bx; ++i) {
      const size_t x0 = i * b, x1 = std::min(W, x0 + b);
      v4f sum = splat4(0.0f);
      for (size_t y = y0; y < y1; ++y)
        for (size_t x = x0; x < x1; ++x) sum += load4(d + (y * W + x) * 4);
      // Edge blocks divide by their own pixel count. All four channels are averaged, alpha
      // included.
      const v4f mean = sum / splat4(static_cast<float>((y1 - y0) * (x1 - x0)));
      for (size_t y = y0; y < y1; ++y)
        for (size_t x = x0; x < x1; ++x) store4(d + (y * W + x) * 4, mean);
    }
  });
}

void dither(RgbaFloatImage& image) {
  if (image.empty()) return;
  const size_t W = image.width, H = image.height;
  float* d = image.data.data();
  // The scan is serial because each pixel's error feeds pixels still ahead of it in row-major
  // order.
  for (size_t y = 0; y < H; ++y) {
    for (size_t x = 0; x < W; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        float* p = d + (y * W + x) * 4 + c;
        const float v = *p;
        // Each of R, G and B is thresholded at 0.5 to 0 or 1 on its own; alpha is never read.
        const float nv = v > 0.5f ? 1.0f : 0.0f;
        const float e = v - nv;
        *p = nv;
        // Floyd–Steinberg weights of 7, 3, 5 and 1 sixteenths go right, below-left, below and
        // below-right. A share with no neighbour at the border is dropped, and values pushed
        // outside 0..1 still end as 0 or 1.
        if (x + 1 < W) p[4] += e * 7.0f * 0.0625f;
        if (y + 1 < H) {
          float* below = p + W * 4;
          if (x > 0) below[-4] += e * 3.0f * 0.0625f;
          below[0] += e * 5.0f * 0.0625f;
          if (x + 1 < W) below[4] += e * 0.0625f;
        }
      }
    }
  }
}

}  // namespace ops::filter
