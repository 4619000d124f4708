#pragma once
// The two one-dimensional passes behind the Gaussian and box blurs: every
// output value is the sum over the taps k = 0..n-1 (in that order, starting
// from zero) of weight[k] times the source value at offset k - n/2, positions
// outside the image read by the mirror rule. `finish` turns the sum into the
// stored value (identity for the Gaussian, a division for the box blur).
// Several outputs are computed side by side; each keeps its own order, so the
// result is the plain per-value formula for any thread count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/parallel.h"
#include "ops/filter/filter_common.h"

namespace ops::filter::detail {

// Along rows of an interleaved RGBA buffer (width pixels, height rows).
template <typename Finish>
void horizontal_pass_rgba(const float* src, float* dst, size_t width, size_t height,
                          const std::vector<float>& weights, Finish finish) {
  const int64_t n = static_cast<int64_t>(weights.size());
  const int64_t r = n / 2;
  const int64_t w = static_cast<int64_t>(width);
  const std::vector<uint32_t> table = mirror_table(w, r);
  const float* wt = weights.data();
  const size_t stride = width * 4;
  quiba::pool::parallel_ranges(0, height, 1, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const float* in = src + y * stride;
      float* out = dst + y * stride;
      auto border = [&](int64_t x) {
        v4f acc = splat4(0.0f);
        for (int64_t k = 0; k < n; ++k) acc += splat4(wt[k]) * load4(in + size_t(table[size_t(x + k)]) * 4);
        store4(out + size_t(x) * 4, finish(acc));
      };
      // Interior outputs read no mirrored position: x - r >= 0 and x + r < w.
      const int64_t lo = std::min(r, w);
      const int64_t hi = std::max(lo, w - r);
      for (int64_t x = 0; x < lo; ++x) border(x);
      int64_t x = lo;
      for (; x + 4 <= hi; x += 4) {
        v4f a0 = splat4(0.0f), a1 = a0, a2 = a0, a3 = a0;
        const float* p = in + size_t(x - r) * 4;
        for (int64_t k = 0; k < n; ++k, p += 4) {
          const v4f wk = splat4(wt[k]);
          a0 += wk * load4(p);
          a1 += wk * load4(p + 4);
          a2 += wk * load4(p + 8);
          a3 += wk * load4(p + 12);
        }
        float* o = out + size_t(x) * 4;
        store4(o, finish(a0));
        store4(o + 4, finish(a1));
        store4(o + 8, finish(a2));
        store4(o + 12, finish(a3));
      }
      for (; x < hi; ++x) border(x);
      for (x = hi; x < w; ++x) border(x);
    }
  });
}

// Down the columns of a buffer of `height` rows of `row_len` floats each
// (any interleaving: every float is its own column).
template <typename Finish>
void vertical_pass(const float* src, float* dst, size_t row_len, size_t height,
                   const std::vector<float>& weights, Finish finish) {
  const int64_t n = static_cast<int64_t>(weights.size());
  const int64_t r = n / 2;
  const std::vector<uint32_t> table = mirror_table(static_cast<int64_t>(height), r);
  const float* wt = weights.data();
  constexpr size_t kStrip = 1024;  // floats per task column strip
  constexpr size_t kBand = 32;     // rows per task
  const size_t strips = (row_len + kStrip - 1) / kStrip;
  const size_t bands = (height + kBand - 1) / kBand;
  quiba::pool::parallel_for(0, strips * bands, [&](size_t task) {
    const size_t s = task % strips, b = task / strips;
    const size_t c0 = s * kStrip, c1 = std::min(row_len, c0 + kStrip);
    const size_t y0 = b * kBand, y1 = std::min(height, y0 + kBand);
    for (size_t y = y0; y < y1; ++y) {
      const uint32_t* rows = table.data() + y;  // rows[k] = source row of tap k
      float* out = dst + y * row_len;
      size_t c = c0;
      for (; c + 32 <= c1; c += 32) {
        v4f a0 = splat4(0.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int64_t k = 0; k < n; ++k) {
          const v4f wk = splat4(wt[k]);
          const float* p = src + size_t(rows[k]) * row_len + c;
          a0 += wk * load4(p);
          a1 += wk * load4(p + 4);
          a2 += wk * load4(p + 8);
          a3 += wk * load4(p + 12);
          a4 += wk * load4(p + 16);
          a5 += wk * load4(p + 20);
          a6 += wk * load4(p + 24);
          a7 += wk * load4(p + 28);
        }
        float* o = out + c;
        store4(o, finish(a0));
        store4(o + 4, finish(a1));
        store4(o + 8, finish(a2));
        store4(o + 12, finish(a3));
        store4(o + 16, finish(a4));
        store4(o + 20, finish(a5));
        store4(o + 24, finish(a6));
        store4(o + 28, finish(a7));
      }
      for (; c + 4 <= c1; c += 4) {
        v4f a = splat4(0.0f);
        for (int64_t k = 0; k < n; ++k) a += splat4(wt[k]) * load4(src + size_t(rows[k]) * row_len + c);
        store4(out + c, finish(a));
      }
      for (; c < c1; ++c) {
        float a = 0.0f;
        for (int64_t k = 0; k < n; ++k) a += wt[k] * src[size_t(rows[k]) * row_len + c];
        v4f v = finish(splat4(a));
        out[c] = v[0];
      }
    }
  });
}

}  // namespace ops::filter::detail
