#include "ornifex/algo/blur/radial.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"
#include "base/saturate.h"

namespace ornifex_algo::blur::radial {

namespace {

struct Setup {
  float cx = 0.0f, cy = 0.0f;  // centre in pixel coordinates
  float r = 0.0f;              // zoom: fraction of the distance; spin: angle in radians
};

Setup setup(const Rect& ref, bool zoom, float amount, float centerX, float centerY) {
  // NaN takes the lower end.
  const float m = amount > 0.0f ? std::min(amount, 100.0f) : 0.0f;
  Setup s;
  s.cx = centerX * float(ref.width()) + float(ref.x0);
  s.cy = centerY * float(ref.height()) + float(ref.y0);
  s.r = zoom ? m / 200.0f : m * 0.017453292f;
  return s;
}

float cap_of(uint8_t quality) { return kQualityCap[std::min<uint8_t>(quality, 2)]; }

// Steps for a pixel at distance dist: ceil(r x dist), within 1..cap; 1 when
// that is not a number.
uint64_t steps(float r, float dist, uint64_t cap) {
  const float v = r * dist;
  if (std::isnan(v)) return 1;
  return std::min(cap, std::max<uint64_t>(quiba::sat_cast<uint64_t>(std::ceil(v)), 1));
}

// Entry j of the n-step pattern. Both forms go through here, so that they
// place every sample on the same bits.
std::pair<float, float> entry(bool zoom, float r, uint64_t j, uint64_t n) {
  const float fj = float(j), fn = float(n);
  if (zoom) return {0.0f, 1.0f - (r * fj) / fn};
  const float theta = r * (fj / fn - 0.5f);
  return {std::sin(theta), std::cos(theta)};
}

std::pair<float, float> position(bool zoom, float cx, float cy, float dx, float dy, std::pair<float, float> e) {
  if (zoom) return {cx + dx * e.second, cy + dy * e.second};
  const auto [s, c] = e;
  return {cx + dx * c - dy * s, cy + dx * s + dy * c};
}

// Adds one bilinear sample at (sx, sy) to acc. Neighbours outside the tile
// add nothing and the weights are not renormalised, so samples that leave the
// image fade toward transparent black.
void sample(const Image& tile, float* acc, float sx, float sy, bool premultiplied) {
  if (!std::isfinite(sx) || !std::isfinite(sy)) return;
  const float bx = std::floor(sx - 0.5f), by = std::floor(sy - 0.5f);
  const float fx = sx - 0.5f - bx, fy = sy - 0.5f - by;
  const int64_t ix = quiba::sat_cast<int64_t>(bx), iy = quiba::sat_cast<int64_t>(by);
  const std::size_t c = tile.channels;
  const int64_t w = tile.rect.width();
  const float weights[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
  for (int k = 0; k < 4; ++k) {
    const float wt = weights[k];
    if (!(wt > 0.0f)) continue;
    const int64_t x = ix + (k & 1), y = iy + (k >> 1);
    if (x < tile.rect.x0 || x >= tile.rect.x1 || y < tile.rect.y0 || y >= tile.rect.y1) continue;
    const float* p = tile.data.data() + (std::size_t(y - tile.rect.y0) * std::size_t(w) + std::size_t(x - tile.rect.x0)) * c;
    if (premultiplied) {
      const float a = p[c - 1];
      for (std::size_t i = 0; i + 1 < c; ++i) acc[i] += (p[i] * a) * wt;
      acc[c - 1] += a * wt;
    } else {
      for (std::size_t i = 0; i < c; ++i) acc[i] += p[i] * wt;
    }
  }
}

// Writes the average of the n + 1 samples in acc to dst.
void finish(float* acc, float* dst, std::size_t c, uint64_t n, bool premultiplied) {
  const float inv = 1.0f / float(n + 1);
  for (std::size_t i = 0; i < c; ++i) dst[i] = acc[i] * inv;
  if (!premultiplied) return;
  const float a = dst[c - 1];
  for (std::size_t i = 0; i + 1 < c; ++i) dst[i] = a > 1e-7f ? dst[i] / a : 0.0f;
}

bool well_formed(const Image& tile) {
  const auto want = ornifex_geom::sample_count(tile.rect, tile.channels);
  return tile.channels > 0 && want && *want == tile.data.size();
}

}  // namespace

std::optional<Plan> Plan::for_area(const Rect& ref, bool zoom, uint8_t quality, const Rect& area,
                                   const Interrupt& interrupt, float amount, float centerX, float centerY) {
  if (!std::isfinite(amount) || !std::isfinite(centerX) || !std::isfinite(centerY)) return std::nullopt;
  if (interrupt.cancelled()) return std::nullopt;
  const Setup s = setup(ref, zoom, amount, centerX, centerY);
  if (!std::isfinite(s.cx) || !std::isfinite(s.cy)) return std::nullopt;

  // The farthest corner pixel of the area needs the most steps.
  const float xs[2] = {float(area.x0) + 0.5f, float(ornifex_geom::sat_add(area.x1, -1)) + 0.5f};
  const float ys[2] = {float(area.y0) + 0.5f, float(ornifex_geom::sat_add(area.y1, -1)) + 0.5f};
  float far = 0.0f;
  for (float x : xs)
    for (float y : ys) {
      const float dx = x - s.cx, dy = y - s.cy;
      far = std::max(far, std::sqrt(dx * dx + dy * dy));
    }
  Plan p;
  p.cap = steps(s.r, far, quiba::sat_cast<uint64_t>(cap_of(quality)));
  p.cx = s.cx;
  p.cy = s.cy;
  p.r = s.r;
  p.zoom = zoom;
  p.offsets.reserve(std::size_t(p.cap * (p.cap + 3) / 2));
  for (uint64_t n = 1; n <= p.cap; ++n) {
    if (interrupt.cancelled()) return std::nullopt;
    for (uint64_t j = 0; j <= n; ++j) p.offsets.push_back(entry(zoom, s.r, j, n));
  }
  p.ready = true;
  return p;
}

std::optional<std::vector<float>> Plan::filter(const Plan& plan, const Image& tile, const Rect& out,
                                               const TileContext& ctx, const Interrupt& interrupt) {
  if (!plan.ready || interrupt.cancelled() || !well_formed(tile)) return std::nullopt;
  const std::size_t c = tile.channels;
  const auto count = ornifex_geom::sample_count(out, c);
  if (!count) return std::nullopt;
  std::vector<float> px(*count, 0.0f);
  if (out.empty()) return px;
  const bool premultiplied = ctx.has_alpha != 0 && c >= 2;
  std::vector<float> acc(c);
  const std::size_t w = out.width();
  for (int64_t y = out.y0; y < out.y1; ++y) {
    if ((y - out.y0) % 8 == 0 && interrupt.cancelled()) return std::nullopt;
    const float dy = (float(y) + 0.5f) - plan.cy;
    for (int64_t x = out.x0; x < out.x1; ++x) {
      const float dx = (float(x) + 0.5f) - plan.cx;
      const uint64_t n = steps(plan.r, std::sqrt(dx * dx + dy * dy), plan.cap);
      const uint64_t start = (n - 1) * (n + 2) / 2;
      if (start + n + 1 > plan.offsets.size()) return std::nullopt;
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (uint64_t j = 0; j <= n; ++j) {
        const auto [sx, sy] = position(plan.zoom, plan.cx, plan.cy, dx, dy, plan.offsets[std::size_t(start + j)]);
        sample(tile, acc.data(), sx, sy, premultiplied);
      }
      float* dst = px.data() + (std::size_t(y - out.y0) * w + std::size_t(x - out.x0)) * c;
      finish(acc.data(), dst, c, n, premultiplied);
    }
  }
  return px;
}

std::vector<float> direct(const Image& tile, const Rect& out, const TileContext& ctx, bool zoom, uint8_t quality,
                          float amount, float centerX, float centerY) {
  const std::size_t c = tile.channels;
  const auto count = ornifex_geom::sample_count(out, c);
  if (!count) return {};
  std::vector<float> px(*count, 0.0f);
  if (c == 0 || out.empty() || !well_formed(tile)) return px;
  const Setup s = setup(ctx.bounds, zoom, amount, centerX, centerY);
  const uint64_t cap = quiba::sat_cast<uint64_t>(cap_of(quality));
  const bool premultiplied = ctx.has_alpha != 0 && c >= 2;
  const std::size_t w = out.width();
  quiba::pool::parallel_for(0, out.height(), [&](std::size_t row) {
    std::vector<float> acc(c);
    const int64_t y = int64_t(out.y0) + int64_t(row);
    const float dy = (float(y) + 0.5f) - s.cy;
    for (std::size_t i = 0; i < w; ++i) {
      const float dx = (float(int64_t(out.x0) + int64_t(i)) + 0.5f) - s.cx;
      const uint64_t n = steps(s.r, std::sqrt(dx * dx + dy * dy), cap);
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (uint64_t j = 0; j <= n; ++j) {
        const auto [sx, sy] = position(zoom, s.cx, s.cy, dx, dy, entry(zoom, s.r, j, n));
        sample(tile, acc.data(), sx, sy, premultiplied);
      }
      finish(acc.data(), px.data() + (row * w + i) * c, c, n, premultiplied);
    }
  });
  return px;
}

}  // namespace ornifex_algo::blur::radial
