// Embedding: the chip grid, repeated over the picture at a cell size of a
// 128th of the short side, added to the brightness with an amplitude that
// follows the local contrast (faint on flat areas, stronger in texture).
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "base/saturate.h"
#include "provenance/mark/mark.h"
#include "provenance/mark/pixels.h"

namespace provenance::mark {
namespace {

// Rows per band. Each band starts its window sums afresh, so the bands are
// fixed by the image alone and the result does not depend on the threads.
constexpr size_t kBand = 64;

// Where the cosine blend of `sample` takes a cell pair and weight along one
// axis: the same arithmetic, done once per column or row instead of per pixel.
struct AxisBlend {
  size_t i0, i1;
  float w;
};

std::vector<AxisBlend> axis_blend(size_t n, float cell) {
  std::vector<AxisBlend> out(n);
  constexpr float kPi = 3.1415927f;
  for (size_t k = 0; k < n; ++k) {
    const float u = static_cast<float>(k) / cell - 0.5f;
    const float fu = std::floor(u);
    const int64_t i = quiba::sat_cast<int64_t>(fu);
    const size_t i0 = static_cast<size_t>(((i % 32) + 32) % 32);
    out[k] = {i0, (i0 + 1) % kCells, (1.0f - std::cos(kPi * (u - fu))) / 2.0f};
  }
  return out;
}

}  // namespace

quiba::Result<Embedding> embed(std::span<float> pixels, size_t w, size_t h, uint64_t id, float strength) {
  QUIBA_TRY_STATUS(check_values(pixels.size(), w, h));
  return embed_px(pixels, w, h, id, strength);
}

quiba::Result<Embedding> embed_px(std::span<float> pixels, size_t w, size_t h, uint64_t id, float strength) {
  QUIBA_TRY_STATUS(check_pixels(pixels.size(), w, h));
  const float cell = static_cast<float>(std::min(w, h)) / 128.0f;
  if (cell < 2.0f) return quiba::fail("mark: image too small — the short side needs at least 256 px");

  const std::vector<float> grid = chips(layout(), true, id);
  const size_t radius = std::max<size_t>(quiba::sat_round<size_t>(cell * 0.5f), 1);
  const float s = strength > 0.0f ? std::min(strength, 2.0f) : 0.0f;  // NaN counts as 0
  const float amplitude = s * 0.03f;

  // The unmarked luma, so that every window statistic sees unmarked pixels
  // while the bands write theirs.
  const std::vector<float> luma = luma_plane(pixels, w, h);
  const std::vector<AxisBlend> cols = axis_blend(w, cell);
  const std::vector<AxisBlend> rows = axis_blend(h, cell);

  const size_t bands = (h + kBand - 1) / kBand;
  std::vector<double> band_error(bands, 0.0);
  quiba::pool::parallel_for(0, bands, [&](size_t band) {
    const size_t y0 = band * kBand;
    const size_t y1 = std::min(h, y0 + kBand);
    // Column sums of luma and squared luma over the rows of the current
    // window, then their prefix sums along the row for the horizontal window.
    std::vector<double> cs(w, 0.0), cq(w, 0.0), ps(w + 1, 0.0), pq(w + 1, 0.0);
    auto add_row = [&](size_t r, double sign) {
      const float* row = luma.data() + r * w;
      for (size_t x = 0; x < w; ++x) {
        const double v = row[x];
        cs[x] += sign * v;
        cq[x] += sign * (v * v);
      }
    };
    size_t top = y0 >= radius ? y0 - radius : 0, bottom = top;  // rows [top, bottom) are in the sums
    double err = 0;
    for (size_t y = y0; y < y1; ++y) {
      const size_t want_top = y >= radius ? y - radius : 0;
      const size_t want_bottom = std::min(h - 1, y + radius) + 1;
      for (; bottom < want_bottom; ++bottom) add_row(bottom, 1.0);
      for (; top < want_top; ++top) add_row(top, -1.0);
      for (size_t x = 0; x < w; ++x) {
        ps[x + 1] = ps[x] + cs[x];
        pq[x + 1] = pq[x] + cq[x];
      }
      const double nrow = static_cast<double>(bottom - top);
      const AxisBlend& rb = rows[y];
      const float* g0 = grid.data() + rb.i0 * kCells;
      const float* g1 = grid.data() + rb.i1 * kCells;
      float* px = pixels.data() + y * w * 4;
      for (size_t x = 0; x < w; ++x) {
        const size_t lo = x >= radius ? x - radius : 0;
        const size_t hi = std::min(w - 1, x + radius);
        const double count = nrow * static_cast<double>(hi - lo + 1);
        const float m = static_cast<float>((ps[hi + 1] - ps[lo]) / count);
        const float q = static_cast<float>((pq[hi + 1] - pq[lo]) / count);
        const float sd = std::sqrt(std::max(q - m * m, 0.0f));
        const float k = 0.15f + 0.85f * std::min(sd / 0.04f, 1.0f);
        const AxisBlend& cb = cols[x];
        const float p = (1.0f - rb.w) * ((1.0f - cb.w) * g0[cb.i0] + cb.w * g0[cb.i1]) +
                        rb.w * ((1.0f - cb.w) * g1[cb.i0] + cb.w * g1[cb.i1]);
        const float d = amplitude * k * p;
        for (size_t c = 0; c < 3; ++c) {
          const float old = px[4 * x + c];
          const float now = std::clamp(old + d, 0.0f, 1.0f);
          px[4 * x + c] = now;
          const double diff = static_cast<double>((now - old) * 255.0f);
          err += diff * diff;
        }
      }
    }
    band_error[band] = err;
  });

  double total = 0;
  for (double e : band_error) total += e;
  const double mse = total / (static_cast<double>(w) * static_cast<double>(h) * 3.0);
  const float psnr = mse > 0 ? static_cast<float>(10.0 * std::log10(65025.0 / mse)) : std::numeric_limits<float>::infinity();
  return Embedding{cell, psnr};
}

}  // namespace provenance::mark
