#pragma once
// The two one-dimensional passes behind the Gaussian and box blurs: every
// output value is the sum over the taps k = 0..n-1 (in that order, starting
// from zero) of weight[k] times the source value at offset k - n/2, positions
// outside the image read by the mirror rule. `finish` turns the sum into the
// stored value (identity for the Gaussian, a division for the box blur).
// Several outputs are computed side by side; each keeps its own order, so the
// result is the plain per-value formula for any thread count.
//
// Both passes work in place, so a blur needs no second image: a row is copied
// into a small per-worker buffer (with its mirrored ends) before its outputs
// overwrite it, and the column pass walks each column strip from top to
// bottom, two rows at a time, keeping the source of the rows it has already
// overwritten, as far back as the kernel reaches, in a per-worker ring.
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/parallel.h"
#include "ops/filter/filter_common.h"

namespace ops::filter::detail {

// Calls body(worker, item) for every item in [0, items): `workers` pool tasks
// each claim the next unclaimed item until none is left, so a worker's own
// scratch serves one item at a time and the load still balances.
template <typename Body>
void claim_items(size_t items, size_t workers, Body body) {
  std::atomic<size_t> next{0};
  quiba::pool::parallel_for(0, workers, [&](size_t worker) {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < items;
         i = next.fetch_add(1, std::memory_order_relaxed))
      body(worker, i);
  });
}

// out[i] = the weighted sum over the taps k of tap(k)[i], for i in [0, len):
// tap(k) is where the sources of tap k start (a shifted row for the row pass,
// a source row for the column pass).
template <typename Tap, typename Finish>
void weighted_sums(Tap tap, float* out, size_t len, const std::vector<float>& weights, Finish finish) {
  const size_t n = weights.size();
  const float* wt = weights.data();
  size_t i = 0;
  for (; i + 32 <= len; i += 32) {
    v4f a0 = splat4(0.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (size_t k = 0; k < n; ++k) {
      const v4f wk = splat4(wt[k]);
      const float* p = tap(k) + i;
      a0 += wk * load4(p);
      a1 += wk * load4(p + 4);
      a2 += wk * load4(p + 8);
      a3 += wk * load4(p + 12);
      a4 += wk * load4(p + 16);
      a5 += wk * load4(p + 20);
      a6 += wk * load4(p + 24);
      a7 += wk * load4(p + 28);
    }
    float* o = out + i;
    store4(o, finish(a0));
    store4(o + 4, finish(a1));
    store4(o + 8, finish(a2));
    store4(o + 12, finish(a3));
    store4(o + 16, finish(a4));
    store4(o + 20, finish(a5));
    store4(o + 24, finish(a6));
    store4(o + 28, finish(a7));
  }
  for (; i + 4 <= len; i += 4) {
    v4f a = splat4(0.0f);
    for (size_t k = 0; k < n; ++k) a += splat4(wt[k]) * load4(tap(k) + i);
    store4(out + i, finish(a));
  }
  for (; i < len; ++i) {
    float a = 0.0f;
    for (size_t k = 0; k < n; ++k) a += wt[k] * tap(k)[i];
    out[i] = finish(splat4(a))[0];
  }
}

// Column outputs of two consecutive rows of one strip of `len` floats:
// src[i] points at the strip in the source row of tap i of the first row, so
// tap k of the second row is src[k + 1]. Each source row loaded serves both
// rows; every output keeps its own order of taps.
template <typename Finish>
void strip_output_pair(const float* const* src, float* out0, float* out1, size_t len,
                       const std::vector<float>& weights, Finish finish) {
  const size_t n = weights.size();
  const float* wt = weights.data();
  size_t c = 0;
  for (; c + 16 <= len; c += 16) {
    v4f a0 = splat4(0.0f), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    {
      const v4f wk = splat4(wt[0]);
      const float* p = src[0] + c;
      a0 += wk * load4(p);
      a1 += wk * load4(p + 4);
      a2 += wk * load4(p + 8);
      a3 += wk * load4(p + 12);
    }
    for (size_t k = 1; k < n; ++k) {
      const v4f wa = splat4(wt[k]), wb = splat4(wt[k - 1]);
      const float* p = src[k] + c;
      const v4f v0 = load4(p), v1 = load4(p + 4), v2 = load4(p + 8), v3 = load4(p + 12);
      a0 += wa * v0;
      a1 += wa * v1;
      a2 += wa * v2;
      a3 += wa * v3;
      b0 += wb * v0;
      b1 += wb * v1;
      b2 += wb * v2;
      b3 += wb * v3;
    }
    {
      const v4f wk = splat4(wt[n - 1]);
      const float* p = src[n] + c;
      b0 += wk * load4(p);
      b1 += wk * load4(p + 4);
      b2 += wk * load4(p + 8);
      b3 += wk * load4(p + 12);
    }
    store4(out0 + c, finish(a0));
    store4(out0 + c + 4, finish(a1));
    store4(out0 + c + 8, finish(a2));
    store4(out0 + c + 12, finish(a3));
    store4(out1 + c, finish(b0));
    store4(out1 + c + 4, finish(b1));
    store4(out1 + c + 8, finish(b2));
    store4(out1 + c + 12, finish(b3));
  }
  if (c < len) {
    weighted_sums([&](size_t k) { return src[k] + c; }, out0 + c, len - c, weights, finish);
    weighted_sums([&](size_t k) { return src[k + 1] + c; }, out1 + c, len - c, weights, finish);
  }
}

// The row pass with `kx`, then the column pass with `ky`, in place over
// `height` rows of `width` pixels of `channels` interleaved floats (1 or 4).
// All scratch memory is taken before the first value changes: false, and the
// data untouched, when it cannot be had.
template <typename Finish>
bool separable_in_place(float* data, size_t width, size_t channels, size_t height, const std::vector<float>& kx,
                        const std::vector<float>& ky, Finish finish) {
  if (width == 0 || height == 0) return true;
  const size_t rx = kx.size() / 2, ry = ky.size() / 2, nx = kx.size(), ny = ky.size();
  const size_t row_len = width * channels;
  const size_t pool = size_t(std::max(tbb::this_task_arena::max_concurrency(), 1));
  // A row is padded with its mirrored ends unless the kernel is longer than
  // the row; then the outputs read the plain copy through the mirror table.
  const bool padded = rx <= width;
  const size_t row_scratch = padded ? (width + 2 * rx) * channels : row_len;
  const size_t row_workers = std::min(pool, height);
  // The column pass makes two rows at a time and reads, for output row y,
  // source rows no further back than y - ry (the mirror rule reflects once
  // when ry < height); a ring of ry + 2 rows, or of every row for kernels
  // longer than that, keeps them. Strips are narrow enough that every worker
  // has several, at most 1024 floats (the rows of a wide kernel then stay in
  // cache), and the ring takes at most about 1 MB per worker where it can.
  const size_t ring = std::min(ry + 2, height);
  constexpr size_t kLane = 32, kWideStrip = 1024, kRingFloats = size_t(1) << 18;
  size_t strip = (row_len + 4 * pool - 1) / (4 * pool);
  strip = std::clamp((strip + kLane - 1) / kLane * kLane, kLane, kWideStrip);
  strip = std::min({strip, std::max(kLane, kRingFloats / ring / kLane * kLane), row_len});
  const size_t strips = (row_len + strip - 1) / strip;
  const size_t strip_workers = std::min(pool, strips);
  if (row_scratch > SIZE_MAX / 4 / row_workers || ring * strip > SIZE_MAX / 4 / strip_workers ||
      ny + 1 > SIZE_MAX / 4 / strip_workers)
    return false;
  WorkBuffer<float> row_buf(row_workers * row_scratch);
  WorkBuffer<float> ring_buf(strip_workers * ring * strip);
  WorkBuffer<const float*> taps(strip_workers * (ny + 1));
  if (!row_buf.ok() || !ring_buf.ok() || !taps.ok()) return false;

  const std::vector<uint32_t> tx = mirror_table(int64_t(width), int64_t(rx));
  claim_items(height, row_workers, [&](size_t worker, size_t y) {
    float* copy = row_buf.data() + worker * row_scratch;
    float* line = data + y * row_len;
    if (padded) {
      std::memcpy(copy + rx * channels, line, row_len * sizeof(float));
      for (size_t j = 0; j < rx; ++j) {
        std::memcpy(copy + j * channels, line + size_t(tx[j]) * channels, channels * sizeof(float));
        const size_t e = width + rx + j;
        std::memcpy(copy + e * channels, line + size_t(tx[e]) * channels, channels * sizeof(float));
      }
      weighted_sums([&](size_t k) -> const float* { return copy + k * channels; }, line, row_len, kx, finish);
      return;
    }
    std::memcpy(copy, line, row_len * sizeof(float));
    for (size_t x = 0; x < width; ++x) {
      const uint32_t* at = tx.data() + x;  // at[k] = source pixel of tap k
      if (channels == 4) {
        v4f a = splat4(0.0f);
        for (size_t k = 0; k < nx; ++k) a += splat4(kx[k]) * load4(copy + size_t(at[k]) * 4);
        store4(line + x * 4, finish(a));
      } else {
        float a = 0.0f;
        for (size_t k = 0; k < nx; ++k) a += kx[k] * copy[at[k]];
        line[x] = finish(splat4(a))[0];
      }
    }
  });

  const std::vector<uint32_t> ty = mirror_table(int64_t(height), int64_t(ry));
  std::vector<uint32_t> slot(height);
  for (size_t y = 0; y < height; ++y) slot[y] = uint32_t(y % ring);
  claim_items(strips, strip_workers, [&](size_t worker, size_t s) {
    float* kept = ring_buf.data() + worker * ring * strip;
    const float** src = taps.data() + worker * (ny + 1);
    const size_t c0 = s * strip, len = std::min(row_len, c0 + strip) - c0;
    const auto keep = [&](size_t y) {
      std::memcpy(kept + size_t(slot[y]) * strip, data + y * row_len + c0, len * sizeof(float));
    };
    for (size_t y = 0; y < height; y += 2) {
      const bool pair = y + 1 < height;
      const size_t last = pair ? y + 1 : y;  // rows up to here come from the ring
      keep(y);
      if (pair) keep(y + 1);
      const uint32_t* rows = ty.data() + y;  // rows[k] = source row of tap k
      for (size_t k = 0; k < ny + (pair ? 1 : 0); ++k) {
        const size_t r = rows[k];
        src[k] = r <= last ? kept + size_t(slot[r]) * strip : data + r * row_len + c0;
      }
      float* out = data + y * row_len + c0;
      if (pair) strip_output_pair(src, out, out + row_len, len, ky, finish);
      else weighted_sums([&](size_t k) { return src[k]; }, out, len, ky, finish);
    }
  });
  return true;
}

}  // namespace ops::filter::detail
