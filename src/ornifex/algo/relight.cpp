/*
 * Relights an area by building a validity-weighted blurred luma over each band plus a margin, then
 * using that estimate both to divide out the existing shading and, through its gradient, as a
 * surface normal for a new light. relight copies the source area, takes sigma and step from the
 * canvas through reach_for, and calls relight_rect once for the whole area or once per row band.
 * Each call writes only its band's pixels into the shared output. Pixels it skips keep their
 * copied source values.
 */
#include "ornifex/algo/relight.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::relight {

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kDarkest = 0.04f;  // bounds the brightening of dark regions

bool finite(float v) { return std::isfinite(v); }

// The blur's reach plus the gradient step, saturating.
int64_t margin_of(float sigma, int32_t step) {
  // Three sigmas of blur reach, plus one, plus the gradient step reached on each side; sigma 2 and
  // step 2 give 6 + 1 + 2 = 9.
  return int64_t(quiba::sat_cast<int32_t>(std::ceil(std::max(sigma, 0.0f) * 3.0f))) + 1 + step;
}

}  // namespace

void relight_rect(std::vector<float>& out, const Rect& area, const Image& source, const Rect& band, uint8_t model,
                  bool alpha, const RelightParams& p, int32_t step, float sigma) {
  const std::size_t ch = source.channels;
  const Rect ext = band.grown(margin_of(sigma, step));
  const int64_t ew = ext.width(), eh = ext.height();
  const auto fmt = fxutil::pixel_format(model, alpha);

  // The illumination estimate: the blurred luma of the valid pixels,
  // normalised by the blurred share of valid pixels. Positions beyond the
  // source repeat its edge pixels, as the margin of a padded window does, so
  // the source may be the whole image as well as a window.
  const Rect& held = source.rect;
  // Two floats per extended pixel, luma times validity and validity itself, so after blurring
  // their ratio averages only valid pixels; an empty source leaves every entry zero.
  std::vector<float> buf(std::size_t(ew * eh) * 2, 0.0f);
  for (int64_t y = 0; y < eh && !held.empty(); ++y) {
    const int64_t sy = std::clamp<int64_t>(ext.y0 + y, held.y0, int64_t(held.y1) - 1);
    for (int64_t x = 0; x < ew; ++x) {
      // Coordinates clamp into the held rect, so positions outside it copy the nearest edge pixel;
      // a null from find reads as zeros.
      const float* px = source.find(std::clamp<int64_t>(ext.x0 + x, held.x0, int64_t(held.x1) - 1), sy);
      std::array<float, 8> zeros{};
      const auto rgba = ornifex_raster::to_rgba(fmt, px ? px : zeros.data());
      // Non-finite or fully transparent pixels keep weight 0 and add nothing to the estimate.
      if (!finite(rgba[0]) || !finite(rgba[1]) || !finite(rgba[2]) || !finite(rgba[3]) || (alpha && rgba[3] <= 0.0f))
        continue;
      float* b = buf.data() + std::size_t(y * ew + x) * 2;
      b[0] = 0.2126f * rgba[0] + 0.7152f * rgba[1] + 0.0722f * rgba[2];
      b[1] = 1.0f;
    }
  }
  fxutil::gauss_blur_n(buf, std::size_t(ew), std::size_t(eh), 2, sigma);
  auto ib = [&](int64_t x, int64_t y) {
    const int64_t cx = std::clamp<int64_t>(x - ext.x0, 0, ew - 1), cy = std::clamp<int64_t>(y - ext.y0, 0, eh - 1);
    const float* b = buf.data() + std::size_t(cy * ew + cx) * 2;
    // Where almost no valid pixel falls under the blur, the estimate is a neutral 0.5; positions
    // are first clamped into the extended rect.
    if (!(b[1] > 1e-6f) || !finite(b[0]) || !finite(b[1])) return 0.5f;
    return b[0] / b[1];
  };

  const float a = p.angle * kRadiansPerDegree, e = std::clamp(p.elevation, 0.0f, 90.0f) * kRadiansPerDegree;
  // The y component is negated so that the angle turns counter-clockwise on screen, where y grows
  // downward; a zero or non-finite length falls back to light from straight overhead.
  std::array<float, 3> L{std::cos(a) * std::cos(e), -std::sin(a) * std::cos(e), std::sin(e)};
  const float llen = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
  if (!finite(llen) || llen < 1e-9f)
    L = {0.0f, 0.0f, 1.0f};
  else
    for (float& c : L) c /= llen;

  const float t = std::clamp(p.warmth, -100.0f, 100.0f) / 100.0f;
  // Warmth 100 gives gains 1.15, 0.95, 0.75 and warmth -100 gives 0.8, 0.9, 1.15; warmth 0 leaves
  // colours unchanged.
  const std::array<float, 3> gain = t >= 0.0f ? std::array<float, 3>{1.0f + 0.15f * t, 1.0f - 0.05f * t, 1.0f - 0.25f * t}
                                              : std::array<float, 3>{1.0f + 0.2f * t, 1.0f + 0.1f * t, 1.0f - 0.15f * t};
  const float ambient = finite(p.ambient) ? std::clamp(p.ambient, 0.0f, 100.0f) / 100.0f : 0.0f;
  const float intensity = std::clamp(p.intensity, 0.0f, 100.0f) / 100.0f;

  const std::size_t row = std::size_t(area.width()) * ch;
  for (int64_t y = band.y0; y < band.y1; ++y) {
    for (int64_t x = band.x0; x < band.x1; ++x) {
      // out is laid out from area's origin, so band must lie inside area.
      float* o = out.data() + std::size_t(y - area.y0) * row + std::size_t(x - area.x0) * ch;
      const float* src = source.find(x, y);
      if (!src) continue;
      if (!std::all_of(src, src + ch, finite) || (alpha && src[ch - 1] <= 0.0f)) continue;
      const auto rgba = ornifex_raster::to_rgba(fmt, src);
      if (!std::all_of(rgba.begin(), rgba.end(), finite)) continue;
      const float own = ib(x, y);
      // Flooring the estimate at kDarkest caps the brightening from the division below at 1 / 0.04
      // = 25 times.
      const float base = finite(own) ? std::max(own, kDarkest) : kDarkest;
      auto near = [&](int64_t nx, int64_t ny) {
        const float v = ib(nx, ny);
        return finite(v) ? v : kDarkest;
      };
      // Central differences of the estimate, step pixels each way, treated as a height field; gx
      // is positive where the estimate falls from left to right.
      const float gx = 2.0f * (near(x - step, y) - near(x + step, y));
      const float gy = 2.0f * (near(x, y - step) - near(x, y + step));
      float nlen = std::sqrt(gx * gx + gy * gy + 1.0f);
      std::array<float, 3> n{gx, gy, 1.0f};
      if (nlen < 1e-9f) n = {0.0f, 0.0f, 1.0f}, nlen = 1.0f;
      const float ndl = (n[0] * L[0] + n[1] * L[1] + n[2] * L[2]) / nlen;
      // With the default ambient 0.55 and intensity 0.4, a flat normal gives ndl = sin 40° ≈ 0.64
      // and shade ≈ 0.81, so a pixel equal to its estimate ends near 0.81 times its gain.
      const float shade = ambient + intensity * std::max(ndl, 0.0f);
      std::array<float, 4> lit{gain[0] * rgba[0] / base * shade, gain[1] * rgba[1] / base * shade,
                               gain[2] * rgba[2] / base * shade, rgba[3]};
      if (!finite(lit[0]) || !finite(lit[1]) || !finite(lit[2])) continue;
      float tmp[8] = {};
      // from_rgba_into reports how many samples it wrote; no more than ch of them are copied, and
      // alpha is taken back from the source.
      const std::size_t k = ornifex_raster::from_rgba_into(alpha, model, lit, tmp);
      std::copy(tmp, tmp + std::min(k, ch), o);
      if (alpha) o[ch - 1] = src[ch - 1];
    }
  }
}

Reach reach_for(const Rect& bounds, float softness) {
  // A canvas of 1000 x 800 with softness 25 gives sigma 0.25 * 0.08 * 800 = 16, step 16 and margin
  // 48 + 1 + 16 = 65; empty bounds count as a shorter side of 1, so sigma is 2.
  const float shorter = bounds.empty() ? 1.0f : float(std::min(bounds.width(), bounds.height()));
  const float sigma =
      std::clamp(std::clamp(softness, 1.0f, 100.0f) / 100.0f * 0.08f * std::max(shorter, 1.0f), 2.0f, 96.0f);
  const int32_t step = quiba::sat_round<int32_t>(std::clamp(std::round(sigma), 1.0f, 32.0f));
  return {sigma, step, margin_of(sigma, step)};
}

std::vector<float> relight(const Image& source, const Rect& area, const TileContext& ctx, const RelightParams& p,
                           int64_t band_pixels) {
  std::vector<float> out = Image::crop(source, area);
  const std::size_t ch = source.channels;
  // These cases return the unchanged copy of the source area.
  if (area.empty() || ch == 0 || p.intensity == 0.0f || !finite(p.intensity)) return out;
  const bool alpha = ctx.has_alpha & 1;

  const auto [sigma, step, margin] = reach_for(ctx.bounds, p.softness);

  const int64_t aw = area.width(), ah = area.height();
  const int64_t cols = aw + 2 * margin, rows = ah + 2 * margin;
  // The division test keeps the product from overflowing before it is compared with the budget.
  const bool fits = rows <= std::numeric_limits<int64_t>::max() / cols && cols * rows <= band_pixels;
  // Area 4000 x 5000 with margin 65: cols 4130, 8,000,000 / 4130 = 1937 rows, minus 130 gives
  // bands of 1807 rows; the result is never below 1.
  const int64_t band_rows = std::max<int64_t>(std::max<int64_t>(std::max<int64_t>(band_pixels / cols, 1) - 2 * margin, 0), 1);
  if (fits || band_rows >= ah) {
    relight_rect(out, area, source, area, ctx.model, alpha, p, step, sigma);
    return out;
  }
  int64_t y = area.y0;
  // relight_rect grows each band by the margin itself, so every band's estimate also sees the rows
  // around it; the iteration cap bounds the loop.
  for (int64_t bands = 0; bands < 1'000'000 && y < area.y1; ++bands) {
    const int64_t y1 = std::min<int64_t>(y + band_rows, area.y1);
    relight_rect(out, area, source, Rect{area.x0, int32_t(y), area.x1, int32_t(y1)}, ctx.model, alpha, p, step, sigma);
    y = y1;
  }
  return out;
}

}  // namespace ornifex_algo::relight
