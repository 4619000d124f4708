/*
 * Implements the distort filters as inverse mappings: for each output pixel centre in the area, a
 * per-filter lambda chooses the source point, and warp samples the image there with that filter's
 * edge mode. Frame gives every mapping the canvas bounds, centre and inscribed radius, so results
 * depend on the canvas and not the tile. Wave, ripple and shear compute their shifts once per row
 * or column and hand warp a mapping that indexes those tables by the pixel's place in the area.
 * Displace reads a bilinearly sampled map, and shear follows a cubic Hermite curve through its
 * sorted points.
 */
#include "ornifex/algo/distort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <type_traits>
#include <vector>

#include "base/saturate.h"
#include "ornifex/algo/hash.h"

namespace ornifex_algo {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// The canvas frame of a run: size, centre and the inscribed circle's radius.
struct Frame {
  float x0, y0, w, h, cx, cy, r;
  // least floors the width and height; the mappings that divide by w or h pass 1 so that an empty
  // canvas cannot cause a division by zero.
  Frame(const Rect& b, float least) {
    x0 = float(b.x0);
    y0 = float(b.y0);
    w = std::max(float(int64_t(b.x1) - b.x0), least);
    h = std::max(float(int64_t(b.y1) - b.y0), least);
    cx = x0 + w / 2.0f;
    cy = y0 + h / 2.0f;
    r = std::min(w, h) / 2.0f;
  }
};

// Runs the inverse mapping where(px, py, sx, sy) over the area's pixel
// centres and samples the source at each answer. A mapping may take the
// pixel's place in the area first, (column, row, px, py, sx, sy), to look up
// what it worked out per row or column.
template <typename Where>
std::vector<float> warp(const Image& image, const Rect& area, const TileContext& ctx, EdgeMode mode, Where where) {
  const std::size_t ch = image.channels;
  std::vector<float> out;
  if (area.empty() || ch == 0) return out;
  out.resize(std::size_t(area.width()) * std::size_t(area.height()) * ch);
  // Only the low bit of the alpha flag selects weighted sampling.
  const bool weighted = ctx.has_alpha & 1;
  float* o = out.data();
  for (int64_t y = area.y0; y < area.y1; ++y) {
    for (int64_t x = area.x0; x < area.x1; ++x, o += ch) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      // The source starts at the pixel itself, so a mapping that returns early leaves the pixel in
      // place.
      float sx = px, sy = py;
      // The test picks at compile time between the six-argument form, which also receives column
      // and row within the area, and the plain four-argument form.
      if constexpr (std::is_invocable_v<Where, std::size_t, std::size_t, float, float, float&, float&>)
        where(std::size_t(x - area.x0), std::size_t(y - area.y0), px, py, sx, sy);
      else
        where(px, py, sx, sy);
      Image::sample(image, mode, ctx.bounds, weighted, o, ch, sx, sy);
    }
  }
  return out;
}

// f(p) at the centre of every row (or column) from c0 to c1.
template <typename F>
std::vector<float> per_line(int64_t c0, int64_t c1, F f) {
  std::vector<float> v;
  v.reserve(std::size_t(std::max<int64_t>(c1 - c0, 0)));
  for (int64_t c = c0; c < c1; ++c) v.push_back(f(float(c) + 0.5f));
  return v;
}

// Undefined-areas codes 0 wrap, 1 repeat, 2 transparent as edge modes.
EdgeMode undefined_mode(uint8_t undefined_areas) {
  // Any code other than 1 or 2 falls back to wrap.
  return undefined_areas == 1 ? EdgeMode::Clamp : undefined_areas == 2 ? EdgeMode::Transparent : EdgeMode::Wrap;
}

// The angle reduced into [0, 2pi).
float turn(float a) {
  float m = std::fmod(a, kTwoPi);
  // fmod keeps the sign of a, so a negative remainder is lifted: -1 becomes 2 pi - 1, about 5.28.
  if (m < 0.0f) m += kTwoPi;
  return m;
}

}  // namespace

namespace distort {

std::vector<float> twirl(const Image& image, const Rect& area, const TileContext& ctx, float angle) {
  const Frame f(ctx.bounds, 0.0f);
  return warp(image, area, ctx, EdgeMode::Clamp, [&](float px, float py, float& sx, float& sy) {
    if (!(f.r > 0.0f)) return;
    const float dx = px - f.cx, dy = py - f.cy, d = std::sqrt(dx * dx + dy * dy);
    if (d >= f.r) return;
    // The turn falls linearly from the full angle, in degrees converted to radians, at the centre
    // to none at the radius: 90 degrees at half the radius turns 45 degrees.
    const float t = angle * 0.017453292f * (1.0f - d / f.r);
    const float c = std::cos(t), s = std::sin(t);
    sx = f.cx + dx * c - dy * s;
    sy = f.cy + dx * s + dy * c;
  });
}

std::vector<float> pinch(const Image& image, const Rect& area, const TileContext& ctx, float amount) {
  const Frame f(ctx.bounds, 0.0f);
  const float a = std::clamp(amount / 100.0f, -1.0f, 1.0f);
  const float power = 1.0f - 0.5f * a;
  return warp(image, area, ctx, EdgeMode::Clamp, [&](float px, float py, float& sx, float& sy) {
    const float dx = px - f.cx, dy = py - f.cy, d = std::sqrt(dx * dx + dy * dy);
    if (d == 0.0f || d >= f.r) return;
    // The source distance is r (d / r)^power, with power from 0.5 to 1.5; at amount 100 the power
    // is 0.5, so a pixel at r / 4 reads from r / 2. The circle's edge and everything beyond it
    // stay fixed.
    const float k = f.r * std::pow(d / f.r, power) / d;
    sx = f.cx + dx * k;
    sy = f.cy + dy * k;
  });
}

std::vector<float> spherize(const Image& image, const Rect& area, const TileContext& ctx, uint8_t mode, float amount) {
  const Frame f(ctx.bounds, 0.0f);
  const float s = std::clamp(amount / 100.0f, -1.0f, 1.0f), b = std::fabs(s);
  auto warped = [&](float n) {
    // Both curves map 0 to 0 and 1 to 1, so the centre and the edge stay put. At n = 0.5 and
    // amount 100, g = 2 asin(0.5) / pi = 1/3.
    const float g = s >= 0.0f ? 2.0f * std::asin(n) / kPi : std::sin(n * kPi / 2.0f);
    return n + b * (g - n);
  };
  return warp(image, area, ctx, EdgeMode::Clamp, [&](float px, float py, float& sx, float& sy) {
    const float dx = px - f.cx, dy = py - f.cy;
    // Mode 1 warps only horizontally across the canvas width, mode 2 only vertically, and any
    // other mode within the inscribed disc.
    if (mode == 1) {
      const float hx = f.w / 2.0f;
      if (!(std::fabs(dx) < hx)) return;
      sx = f.cx + hx * (dx < 0.0f ? -1.0f : 1.0f) * warped(std::fabs(dx) / hx);
    } else if (mode == 2) {
      const float hy = f.h / 2.0f;
      if (!(std::fabs(dy) < hy)) return;
      sy = f.cy + hy * (dy < 0.0f ? -1.0f : 1.0f) * warped(std::fabs(dy) / hy);
    } else {
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d == 0.0f || d >= f.r) return;
      const float k = warped(d / f.r) * f.r / d;
      sx = f.cx + dx * k;
      sy = f.cy + dy * k;
    }
  });
}

std::vector<float> wave(const Image& image, const Rect& area, const TileContext& ctx, const WaveParams& p) {
  struct Generator {
    float length, amplitude, phase_y, phase_x;
  };
  // More generators than this would only cost time: their mean hardly moves.
  constexpr uint32_t kMost = 64;
  // A generator count of 0 is treated as 1.
  const uint32_t n = p.generators == 0 ? 1 : std::min(p.generators, kMost);
  std::array<Generator, kMost> gens{};
  const float wl_span = std::max(p.wavelength_max - p.wavelength_min, 0.0f);
  const float amp_span = std::max(p.amplitude_max - p.amplitude_min, 0.0f);
  for (uint32_t g = 0; g < n; ++g) {
    // Each generator's parameters come from hashing the seed and the generator's index, so every
    // tile of a run rebuilds the same waves.
    const uint32_t k = (p.seed * kKeySeed) ^ (g * kKeyX);
    // The wavelength is floored at 1 pixel because shift divides by it.
    gens[g] = {std::max(p.wavelength_min + wl_span * hash_unit(k ^ 0x55acdd98u), 1.0f),
               p.amplitude_min + amp_span * hash_unit(k ^ 0x3d96955bu), kTwoPi * hash_unit(k ^ 0x05f84d1au),
               kTwoPi * hash_unit(k ^ 0xede204ddu)};
  }
  const Frame f(ctx.bounds, 0.0f);
  const float count = float(n);
  // The horizontal shift depends on the row alone and the vertical one on
  // the column alone: each is worked out once per row or column.
  auto shift = [&](float a, bool rows) {
    float sum = 0.0f;
    for (uint32_t g = 0; g < n; ++g) {
      const Generator& q = gens[g];
      // a already carries the 2 pi factor, so each generator repeats every length pixels.
      const float angle = a / q.length + (rows ? q.phase_y : q.phase_x);
      if (p.type == 0) {
        sum += q.amplitude * std::sin(angle);
        continue;
      }
      // t is the fraction of the period. Type 1 is a triangle reaching its full amplitude at t =
      // 0.5, and any other type is a square wave, positive in the first half.
      const float t = turn(angle) / kTwoPi;
      if (p.type == 1)
        sum += q.amplitude * (1.0f - 4.0f * std::fabs(t - 0.5f));
      else
        sum += t < 0.5f ? q.amplitude : -q.amplitude;
    }
    // Averaging rather than summing keeps the total shift within the range of a single generator.
    return sum / count;
  };
  const std::vector<float> across =
      per_line(area.y0, area.y1, [&](float py) { return shift((py - f.y0) * kTwoPi, true); });
  const std::vector<float> down =
      per_line(area.x0, area.x1, [&](float px) { return shift((px - f.x0) * kTwoPi, false); });
  return warp(image, area, ctx, undefined_mode(p.undefined_areas),
              [&](std::size_t col, std::size_t row, float px, float py, float& sx, float& sy) {
                // The horizontal shift is looked up by row and the vertical one by column.
                sx = px + across[row];
                sy = py + down[col];
              });
}

std::vector<float> ripple(const Image& image, const Rect& area, const TileContext& ctx, uint8_t size, float amount) {
  // Size 0 gives a wavelength of 8 pixels, size 2 gives 32, and anything else 16. The amplitude is
  // amount / 100 x length / 8, so amount 100 at size 1 shifts by 2 pixels.
  const float length = size == 0 ? 8.0f : size == 2 ? 32.0f : 16.0f;
  const float a = amount / 100.0f * length * 0.125f;
  const Frame f(ctx.bounds, 0.0f);
  // Each shift depends on one coordinate alone: once per row or column.
  const std::vector<float> across = per_line(area.y0, area.y1, [&](float py) {
    return a * std::sin((py - f.y0) * kTwoPi / length);
  });
  const std::vector<float> down = per_line(area.x0, area.x1, [&](float px) {
    return a * std::sin((px - f.x0) * kTwoPi / length);
  });
  return warp(image, area, ctx, EdgeMode::Clamp,
              [&](std::size_t col, std::size_t row, float px, float py, float& sx, float& sy) {
                sx = px + across[row];
                sy = py + down[col];
              });
}

std::vector<float> polar(const Image& image, const Rect& area, const TileContext& ctx, uint8_t mode) {
  const Frame f(ctx.bounds, 1.0f);
  return warp(image, area, ctx, EdgeMode::Transparent, [&](float px, float py, float& sx, float& sy) {
    if (mode == 1) {
      const float r = f.r * (py - f.y0) / f.h, t = (px - f.x0) / f.w * kTwoPi;
      sx = f.cx + r * std::sin(t);
      sy = f.cy - r * std::cos(t);
      return;
    }
    const float dx = px - f.cx, dy = py - f.cy, d = std::sqrt(dx * dx + dy * dy);
    sx = turn(std::atan2(dx, -dy)) / kTwoPi * f.w + f.x0;
    sy = d / f.r * f.h + f.y0;
  });
}

}  // namespace distort

namespace distort2 {

std::vector<float> displace(const Image& image, const Rect& area, const TileContext& ctx, float horizontal,
                            float vertical, uint8_t fit, uint8_t undefined_areas, const DisplaceMap& map) {
  // Without a map the area is returned unchanged.
  if (map.empty()) return Image::crop(image, area);
  const Frame f(ctx.bounds, 1.0f);
  const int32_t mw = map.width, mh = map.height;
  const float fmw = float(mw), fmh = float(mh);
  // With more than two map channels, the vertical shift reads channel 1; otherwise both shifts
  // read channel 0.
  const std::size_t vch = map.channels > 2 ? 1 : 0;
  auto lookup = [&](float mx, float my, float& h, float& v) {
    // The half-pixel offset puts map values at pixel centres, and the taps are clamped to the
    // map's edge pixels.
    const float mu = mx - 0.5f, mv = my - 0.5f;
    const float flx = std::floor(mu), fly = std::floor(mv);
    const int32_t ix = quiba::sat_cast<int32_t>(flx), iy = quiba::sat_cast<int32_t>(fly);
    const auto taps = image::bilinear_taps(ix, iy, ornifex_geom::sat_add(ix, 1), ornifex_geom::sat_add(iy, 1),
                                           mu - flx, mv - fly);
    h = v = 0.0f;
    for (const auto& t : taps) {
      const int32_t tx = std::clamp(t.x, 0, mw - 1), ty = std::clamp(t.y, 0, mh - 1);
      const float* px = map.px(tx, ty);
      h += t.w * px[0];
      v += t.w * px[vch];
    }
  };
  auto wrapped = [](float v, float n) {
    float m = std::fmod(v, n);
    if (m < 0.0f) m += n;
    return m;
  };
  // 100% means 128 pixels; a map value of 0.5 shifts by nothing, while 0 and 1 shift by -128 and
  // +128.
  const float hs = horizontal / 100.0f * 128.0f, vs = vertical / 100.0f * 128.0f;
  return warp(image, area, ctx, undefined_mode(undefined_areas), [&](float px, float py, float& sx, float& sy) {
    const float fx = px - f.x0, fy = py - f.y0;
    // Fit 0 tiles the map at its own size from the canvas origin; any other fit stretches one copy
    // over the canvas.
    const float mx = fit == 0 ? wrapped(fx, fmw) : fx / f.w * fmw, my = fit == 0 ? wrapped(fy, fmh) : fy / f.h * fmh;
    float h, v;
    lookup(mx, my, h, v);
    sx = px + hs * (2.0f * h - 1.0f);
    sy = py + vs * (2.0f * v - 1.0f);
  });
}

// A cubic Hermite segment whose tangents are the slopes across the neighbouring points, scaled to
// the segment's length, falling back to the chord at either end. Outside the points' range the end
// values hold, and an empty curve gives 0.
float curve_at(const std::vector<std::pair<float, float>>& points, float t) {
  if (points.empty()) return 0.0f;
  if (points.size() == 1 || t <= points.front().first) return points.front().second;
  if (t >= points.back().first) return points.back().second;
  std::size_t i = 0;
  // Takes the first segment that contains t; this relies on the points being sorted.
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    if (points[k].first <= t && t <= points[k + 1].first) {
      i = k;
      break;
    }
  }
  const auto& [t0, y0] = points[i];
  const auto& [t1, y1] = points[i + 1];
  const float h = std::max(t1 - t0, 1e-6f), s = (t - t0) / h;
  const float m0 = i > 0 ? h * (y1 - points[i - 1].second) / std::max(t1 - points[i - 1].first, 1e-6f) : y1 - y0;
  const float m1 = i + 2 < points.size()
                       ? h * (points[i + 2].second - y0) / std::max(points[i + 2].first - t0, 1e-6f)
                       : y1 - y0;
  const float s2 = s * s, s3 = s2 * s;
  return y0 * (2.0f * s3 - 3.0f * s2 + 1.0f) + y1 * (3.0f * s2 - 2.0f * s3) + m0 * (s3 - 2.0f * s2 + s) +
         m1 * (s3 - s2);
}

std::vector<float> shear(const Image& image, const Rect& area, const TileContext& ctx,
                         const std::vector<std::pair<float, float>>& points, uint8_t undefined_areas) {
  std::vector<std::pair<float, float>> sorted;
  sorted.reserve(points.size());
  for (const auto& [t, o] : points) sorted.push_back({std::clamp(t, 0.0f, 1.0f), std::clamp(o, -1.0f, 1.0f)});
  // A total order, so that NaN positions cannot break the sort.
  auto key = [](float v) {
    const int32_t b = std::bit_cast<int32_t>(v);
    // Flipping the lower bits of negative floats makes signed-integer order match float order,
    // NaNs included.
    return b < 0 ? b ^ 0x7fffffff : b;
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
  std::vector<std::pair<float, float>> kept;
  kept.reserve(sorted.size());
  for (const auto& p : sorted)
    if (kept.empty() || !(std::fabs(p.first - kept.back().first) < 1e-6f)) kept.push_back(p);
  const Frame f(ctx.bounds, 1.0f);
  std::vector<float> shift(area.empty() ? 0 : std::size_t(area.height()));
  for (std::size_t r = 0; r < shift.size(); ++r)
    shift[r] = curve_at(kept, (float(int64_t(area.y0) + int64_t(r)) + 0.5f - f.y0) / f.h) * f.w * 0.5f;
  return warp(image, area, ctx, undefined_mode(undefined_areas), [&](float px, float py, float& sx, float&) {
    // py is a row centre, so floor(py) is the row; sy is left as it is.
    sx = px - shift[std::size_t(int64_t(std::floor(py)) - area.y0)];
  });
}

std::vector<float> zigzag(const Image& image, const Rect& area, const TileContext& ctx, uint8_t style, float amount,
                          float ridges) {
  const float a = std::clamp(amount / 100.0f, -1.0f, 1.0f);
  // Ridges are clamped to 0..20 and then raised to at least 0.5.
  const float r = std::max(std::clamp(ridges, 0.0f, 20.0f), 0.5f);
  const Frame f(ctx.bounds, 0.0f);
  return warp(image, area, ctx, EdgeMode::Clamp, [&](float px, float py, float& sx, float& sy) {
    if (a == 0.0f) return;
    const float dx = px - f.cx, dy = py - f.cy, d = std::sqrt(dx * dx + dy * dy);
    if (d == 0.0f || d >= f.r) return;
    // The swing is zero at the centre and at the edge and passes through r waves between them,
    // decaying linearly outward.
    const float n = d / f.r, m = a * (1.0f - n) * std::sin(kTwoPi * r * n);
    float turn_by = 0.0f, grow_by = 0.0f;
    // Style 0 only turns, style 1 only moves along the radius, and any other style does half of
    // each.
    if (style == 0) {
      turn_by = m * kPi / (2.0f * r);
    } else if (style == 1) {
      grow_by = f.r * m / (4.0f * r);
    } else {
      turn_by = m * kPi / (4.0f * r);
      grow_by = f.r * m / (8.0f * r);
    }
    // The distance is floored at 0, so a strong inward swing cannot cross the centre.
    const float t = std::atan2(dy, dx) + turn_by, dd = std::max(d + grow_by, 0.0f);
    sx = f.cx + dd * std::cos(t);
    sy = f.cy + dd * std::sin(t);
  });
}

}  // namespace distort2

}  // namespace ornifex_algo
