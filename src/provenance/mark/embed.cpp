// Embedding: the chip grid, repeated over the picture at a cell size of a
// 128th of the short side, added to the brightness with an amplitude that
// follows the local contrast (faint on flat areas, stronger in texture).
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/codecs/io.h"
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

// What every marking pass needs: the sizes, the chip grid, the window radius,
// the amplitude and the luma of the unmarked image.
struct Pattern {
  size_t w = 0, h = 0;
  float cell = 0;
  size_t radius = 1;
  float amplitude = 0;
  std::vector<float> grid;
  std::vector<float> luma;
  std::vector<AxisBlend> cols, rows;
};

quiba::Result<Pattern> pattern_for(std::span<const float> pixels, size_t w, size_t h, uint64_t id, float strength) {
  QUIBA_TRY_STATUS(check_pixels(pixels.size(), w, h));
  Pattern p;
  p.w = w;
  p.h = h;
  p.cell = static_cast<float>(std::min(w, h)) / 128.0f;
  if (p.cell < 2.0f) return quiba::fail("mark: image too small — the short side needs at least 256 px");
  p.grid = chips(layout(), true, id);
  p.radius = std::max<size_t>(quiba::sat_round<size_t>(p.cell * 0.5f), 1);
  const float s = strength > 0.0f ? std::min(strength, 2.0f) : 0.0f;  // NaN counts as 0
  p.amplitude = s * 0.03f;
  // The unmarked luma, so that every window statistic sees unmarked pixels
  // while the bands write theirs.
  p.luma = luma_plane(pixels, w, h);
  p.cols = axis_blend(w, p.cell);
  p.rows = axis_blend(h, p.cell);
  return p;
}

// Hands `row(band, y, d)` the brightness change d of every pixel of row y,
// bands of rows in parallel, the rows of a band in order.
template <class Row>
void for_each_row(const Pattern& pt, Row&& row) {
  const size_t w = pt.w, h = pt.h, radius = pt.radius;
  const size_t bands = (h + kBand - 1) / kBand;
  quiba::pool::parallel_for(0, bands, [&](size_t band) {
    const size_t y0 = band * kBand;
    const size_t y1 = std::min(h, y0 + kBand);
    // Column sums of luma and squared luma over the rows of the current
    // window, then their prefix sums along the row for the horizontal window.
    std::vector<double> cs(w, 0.0), cq(w, 0.0), ps(w + 1, 0.0), pq(w + 1, 0.0);
    std::vector<float> d(w);
    auto add_row = [&](size_t r, double sign) {
      const float* lr = pt.luma.data() + r * w;
      for (size_t x = 0; x < w; ++x) {
        const double v = lr[x];
        cs[x] += sign * v;
        cq[x] += sign * (v * v);
      }
    };
    size_t top = y0 >= radius ? y0 - radius : 0, bottom = top;  // rows [top, bottom) are in the sums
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
      const AxisBlend& rb = pt.rows[y];
      const float* g0 = pt.grid.data() + rb.i0 * kCells;
      const float* g1 = pt.grid.data() + rb.i1 * kCells;
      for (size_t x = 0; x < w; ++x) {
        const size_t lo = x >= radius ? x - radius : 0;
        const size_t hi = std::min(w - 1, x + radius);
        const double count = nrow * static_cast<double>(hi - lo + 1);
        const float m = static_cast<float>((ps[hi + 1] - ps[lo]) / count);
        const float q = static_cast<float>((pq[hi + 1] - pq[lo]) / count);
        const float sd = std::sqrt(std::max(q - m * m, 0.0f));
        const float k = 0.15f + 0.85f * std::min(sd / 0.04f, 1.0f);
        const AxisBlend& cb = pt.cols[x];
        const float p = (1.0f - rb.w) * ((1.0f - cb.w) * g0[cb.i0] + cb.w * g0[cb.i1]) +
                        rb.w * ((1.0f - cb.w) * g1[cb.i0] + cb.w * g1[cb.i1]);
        d[x] = pt.amplitude * k * p;
      }
      row(band, y, d.data());
    }
  });
}

// Adds the changes d to R, G and B of one row of w pixels; gives `err` plus
// the squared changes in 8-bit steps, summed in pixel order.
double add_row(float* px, const float* d, size_t w, double err) {
  for (size_t x = 0; x < w; ++x) {
    for (size_t c = 0; c < 3; ++c) {
      const float old = px[4 * x + c];
      const float now = std::clamp(old + d[x], 0.0f, 1.0f);
      px[4 * x + c] = now;
      const double diff = static_cast<double>((now - old) * 255.0f);
      err += diff * diff;
    }
  }
  return err;
}

// The embedding's report from the squared changes of each band.
Embedding report(float cell, const std::vector<double>& band_error, size_t w, size_t h) {
  double total = 0;
  for (double e : band_error) total += e;
  const double mse = total / (static_cast<double>(w) * static_cast<double>(h) * 3.0);
  const float psnr =
      mse > 0 ? static_cast<float>(10.0 * std::log10(65025.0 / mse)) : std::numeric_limits<float>::infinity();
  return Embedding{cell, psnr};
}

}  // namespace

quiba::Result<Embedding> embed(std::span<float> pixels, size_t w, size_t h, uint64_t id, float strength) {
  QUIBA_TRY_STATUS(check_values(pixels.size(), w, h));
  return embed_px(pixels, w, h, id, strength);
}

quiba::Result<Embedding> embed_px(std::span<float> pixels, size_t w, size_t h, uint64_t id, float strength) {
  const Pattern pt = QUIBA_TRY(pattern_for(pixels, w, h, id, strength));
  std::vector<double> band_error((h + kBand - 1) / kBand, 0.0);
  for_each_row(pt, [&](size_t band, size_t y, const float* d) {
    band_error[band] = add_row(pixels.data() + y * w * 4, d, w, band_error[band]);
  });
  return report(pt.cell, band_error, w, h);
}

// The brightness change of every pixel, worked out once.
struct CheckedMark::Work {
  size_t w = 0, h = 0;
  float cell = 0;
  std::vector<float> change;
};

CheckedMark::CheckedMark(std::unique_ptr<Work> work) : work_(std::move(work)) {}
CheckedMark::CheckedMark(CheckedMark&&) noexcept = default;
CheckedMark& CheckedMark::operator=(CheckedMark&&) noexcept = default;
CheckedMark::~CheckedMark() = default;

quiba::Result<CheckedMark> CheckedMark::prepare(std::span<const float> pixels, size_t w, size_t h, uint64_t id,
                                                float strength) {
  auto work = std::make_unique<Work>();
  std::vector<float> stored(w * h);
  {
    const Pattern pt = QUIBA_TRY(pattern_for(pixels, w, h, id, strength));
    work->w = w;
    work->h = h;
    work->cell = pt.cell;
    work->change.resize(w * h);
    // The change, and the luma a decoder would give for each marked pixel
    // once the image has been stored with one byte per channel.
    for_each_row(pt, [&](size_t, size_t y, const float* d) {
      std::copy(d, d + w, work->change.data() + y * w);
      const float* px = pixels.data() + y * w * 4;
      float* out = stored.data() + y * w;
      for (size_t x = 0; x < w; ++x) {
        float v[3];
        for (size_t c = 0; c < 3; ++c) {
          const float now = std::clamp(px[4 * x + c] + d[x], 0.0f, 1.0f);
          v[c] = static_cast<float>(::ops::io::stored_byte(now)) / 255.0f;
        }
        out[x] = luma(v);
      }
    });
  }
  const MarkReading back = QUIBA_TRY(detect_plane(plane_downscaled(std::move(stored), w, h), w));
  if (back.id != id) return quiba::fail(std::string(kWouldNotLast));
  return CheckedMark(std::move(work));
}

Embedding CheckedMark::apply(std::span<float> pixels) const {
  const Work& wk = *work_;
  // The bands of embed_px, so that the PSNR is summed in the same order.
  std::vector<double> band_error((wk.h + kBand - 1) / kBand, 0.0);
  quiba::pool::parallel_for(0, band_error.size(), [&](size_t band) {
    for (size_t y = band * kBand; y < std::min(wk.h, (band + 1) * kBand); ++y)
      band_error[band] = add_row(pixels.data() + y * wk.w * 4, wk.change.data() + y * wk.w, wk.w, band_error[band]);
  });
  return report(wk.cell, band_error, wk.w, wk.h);
}

}  // namespace provenance::mark
