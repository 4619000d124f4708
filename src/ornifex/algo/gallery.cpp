/*
 * Implements the blur-gallery filters. Tilt-shift, iris and field each build a per-pixel sigma
 * function for variable_blur, and return the plain crop when their largest sigma is under 0.3.
 * variable_blur blurs premultiplied copies of the tile at seven levels and blends each pixel
 * between its two nearest levels. Spin and path start from a copy of the output area and replace
 * pixels with means of bilinear samples. Those samples come through one PremulSampler over the
 * bounds clipped to the tile and are gathered in a Samples accumulator.
 */
#include "ornifex/algo/gallery.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"

namespace ornifex_algo::gallery {

namespace {

// Degrees to radians, pi / 180.
constexpr float kDegree = 0.017453292f;

// The bounds as an origin, a size and the scale N of pin lengths.
struct Frame {
  float x0, y0, w, h, n;
  explicit Frame(const Rect& b) {
    // Sizes are taken in 64 bits so extreme coordinates cannot overflow. An empty rect gives size
    // 0 and N falls back to 1.
    const int64_t bw = int64_t(b.x1) - b.x0, bh = int64_t(b.y1) - b.y0;
    x0 = float(b.x0), y0 = float(b.y0);
    w = bw > 0 ? float(bw) : 0.0f;
    h = bh > 0 ? float(bh) : 0.0f;
    n = w > 0.0f && h > 0.0f ? std::max(std::min(w, h), 1.0f) : 1.0f;
  }
  float px(float u) const { return x0 + w * u; }
  float py(float v) const { return y0 + h * v; }
};

float smoothstep01(float t) { return t * t * (3.0f - 2.0f * t); }
float clamp_blur(float b) { return std::clamp(b, 0.0f, 500.0f); }

// The weight of level k in the hat function over the level sigmas.
float level_weight(const std::array<float, 7>& l, int k, float s) {
  // Level k's weight rises linearly from the level below and falls to the level above, so a sigma
  // between two levels is split between just those two, summing to 1. With max sigma 32 the levels
  // are 0, 1, 2, 4, 8, 16 and 32, and sigma 3 gives levels 2 and 3 weight 0.5 each.
  auto span = [](float d) { return d <= 0.000001f ? 0.000001f : d; };
  if (k >= 1 && l[k - 1] <= s && s <= l[k]) return (s - l[k - 1]) / span(l[k] - l[k - 1]);
  if (k <= 5 && l[k] <= s && s <= l[k + 1]) return (l[k + 1] - s) / span(l[k + 1] - l[k]);
  if (k == 6 && s >= l[6]) return 1.0f;
  return 0.0f;
}

// Samples taken one by one: a fixed accumulator, averaged and un-premultiplied.
struct Samples {
  const Image& tile;
  const fxutil::PremulSampler& sampler;
  bool alpha;
  std::array<float, 8> acc{};
  int count = 0;

  void add(float x, float y) {
    sampler.add(acc.data(), x, y);
    // count grows even when the sampler drops a non-finite position.
    ++count;
  }
  // The mean into out (the tile's channels).
  void mean(float* out) {
    const std::size_t c = tile.channels;
    for (std::size_t k = 0; k < c; ++k) out[k] = acc[k] / float(std::max(count, 1));
    fxutil::unpremul_px(out, c, alpha);
  }
};

// An empty output or a tile without channels gives nothing; more channels
// than the accumulator holds are a programming fault.
bool runnable(const Image& tile, const Rect& out) {
  if (out.empty() || tile.channels == 0) return false;
  // More channels than the 8-float accumulator holds stop the program here.
  fxutil::require_channels(tile.channels, "blur gallery");
  return true;
}

}  // namespace

PreparedIris PreparedIris::make(const IrisPin& pin, const Rect& bounds) {
  const Frame f(bounds);
  // A non-finite angle becomes 0. The radii floor keeps sigma_at from dividing by zero, roundness
  // 0..100 maps to exponent 2..8, and feather stays below 1 so 1 - feather stays positive.
  const float a = std::isfinite(pin.angle) ? pin.angle * kDegree : 0.0f;
  return {f.px(pin.x),
          f.py(pin.y),
          std::max(pin.radiusX, 0.001f) * f.n,
          std::max(pin.radiusY, 0.001f) * f.n,
          std::sin(a),
          std::cos(a),
          std::clamp(pin.roundness, 0.0f, 100.0f) / 100.0f * 6.0f + 2.0f,
          std::clamp(pin.feather, 0.0f, 0.999f),
          clamp_blur(pin.blur) * 0.6f};
}

float PreparedIris::sigma_at(float px, float py) const {
  const float dx = px - cx, dy = py - cy;
  const float u = (dx * cos_a + dy * sin_a) / rx;
  const float v = (dy * cos_a - dx * sin_a) / ry;
  float n = std::numeric_limits<float>::infinity();
  // Outside the unit square in pin axes, n stays infinite and the pixel gets the full sigma.
  if (std::fabs(u) < 1.0f && std::fabs(v) < 1.0f) {
    n = std::fabs(exponent - 2.0f) < 0.001f
            ? std::sqrt(u * u + v * v)
            : std::pow(std::pow(std::fabs(u), exponent) + std::pow(std::fabs(v), exponent), 1.0f / exponent);
    if (!std::isfinite(n)) n = std::numeric_limits<float>::infinity();
  }
  // With feather 0.5, a norm of 0.75 gives t 0.5 and half the sigma; any norm below the feather
  // gives 0.
  const float t = std::clamp((n - feather) / (1.0f - feather), 0.0f, 1.0f);
  return sigma * smoothstep01(t);
}

std::vector<float> variable_blur(const Image& tile, const Rect& out, bool alpha, float max_sigma,
                                 const std::function<float(int32_t, int32_t)>& sigma_of) {
  const std::size_t c = tile.channels;
  const std::size_t ow = out.width(), oh = out.height();
  std::vector<float> sigmas;
  sigmas.reserve(ow * oh);
  for (int32_t y = out.y0; y < out.y1; ++y)
    for (int32_t x = out.x0; x < out.x1; ++x) sigmas.push_back(std::clamp(sigma_of(x, y), 0.0f, max_sigma));

  // The whole tile is blurred, not just out, so output pixels near the edge see their neighbours.
  // Premultiplied colour keeps transparent pixels' colour from bleeding.
  const std::vector<float> work = fxutil::premul_window(tile, tile.rect, alpha);
  const std::size_t tw = tile.rect.width(), th = tile.rect.height();
  const float s = max_sigma;
  const std::array<float, 7> levels{0.0f, s / 32.0f, s / 16.0f, s / 8.0f, s / 4.0f, s / 2.0f, s};
  std::vector<float> acc(ow * oh * c, 0.0f);
  std::vector<float> weights(ow * oh);
  std::vector<float> level;
  for (int k = 0; k < 7; ++k) {
    bool any = false;
    for (std::size_t i = 0; i < sigmas.size(); ++i) {
      weights[i] = level_weight(levels, k, sigmas[i]);
      any = any || weights[i] > 0.0f;
    }
    // Levels that no pixel uses are never blurred.
    if (!any) continue;
    const std::vector<float>* src = &work;
    if (k >= 1) {
      // Level 0 is the unblurred tile. Each other level blurs a fresh copy, and levels under 0.3
      // stay unblurred because gauss_blur_n leaves them alone.
      level = work;
      fxutil::gauss_blur_n(level, tw, th, c, levels[std::size_t(k)]);
      src = &level;
    }
    for (std::size_t i = 0; i < weights.size(); ++i) {
      const float wgt = weights[i];
      if (!(wgt > 0.0f)) continue;
      // Maps output index i into the tile, which assumes out lies within tile.rect.
      const std::size_t lx = std::size_t(int64_t(out.x0) + int64_t(i % ow) - tile.rect.x0);
      const std::size_t ly = std::size_t(int64_t(out.y0) + int64_t(i / ow) - tile.rect.y0);
      const float* p = src->data() + (ly * tw + lx) * c;
      float* a = acc.data() + i * c;
      for (std::size_t ch = 0; ch < c; ++ch) a[ch] += wgt * p[ch];
    }
  }
  // The blend is still premultiplied, so colour is divided by alpha once at the end.
  if (alpha && c > 1)
    for (std::size_t i = 0; i < ow * oh; ++i) fxutil::unpremul_px(acc.data() + i * c, c, true);
  return acc;
}

std::vector<float> tilt_shift(const Image& tile, const Rect& out, const TileContext& ctx, float blur, float center_x,
                              float center_y, float angle, float focus, float transition) {
  if (!runnable(tile, out)) return {};
  const float s = 0.6f * clamp_blur(blur);
  if (s < 0.3f) return Image::crop(tile, out);
  const Frame f(ctx.bounds);
  const float cx = f.px(center_x), cy = f.py(center_y);
  const float a = angle * kDegree, sn = std::sin(a), cs = std::cos(a);
  // The transition floor keeps f1 - f0 above 0.
  const float f0 = std::max(focus, 0.0f), f1 = f0 + std::max(transition, 0.001f);
  return variable_blur(tile, out, ctx.has_alpha != 0, s, [&](int32_t x, int32_t y) {
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    // g is the distance from the line through the centre, in units of N; angle 0 gives a
    // horizontal band. With N 1000, focus 0.1 and transition 0.2, a pixel 200 px away gets ramp
    // 0.5 and half the sigma.
    const float g = std::fabs((px - cx) * sn + (py - cy) * cs) / f.n;
    return s * smoothstep01(std::clamp((g - f0) / (f1 - f0), 0.0f, 1.0f));
  });
}

std::vector<float> iris(const Image& tile, const Rect& out, const TileContext& ctx, const std::vector<IrisPin>& pins) {
  if (!runnable(tile, out)) return {};
  std::vector<PreparedIris> prepared;
  float s = 0.0f;
  for (const IrisPin& pin : pins) {
    prepared.push_back(PreparedIris::make(pin, ctx.bounds));
    s = std::max(s, prepared.back().sigma);
  }
  if (s < 0.3f) return Image::crop(tile, out);
  return variable_blur(tile, out, ctx.has_alpha != 0, s, [&](int32_t x, int32_t y) {
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    float best = std::numeric_limits<float>::infinity();
    // The smallest sigma of any pin wins, so a pixel in any pin's sharp core stays sharp; no pins
    // means s is 0 and the crop was returned.
    for (const PreparedIris& p : prepared) best = std::min(best, p.sigma_at(px, py));
    return best;
  });
}

std::vector<float> field(const Image& tile, const Rect& out, const TileContext& ctx, const std::vector<FieldPin>& pins) {
  if (!runnable(tile, out)) return {};
  struct Pin {
    float x, y, sigma;
  };
  const Frame f(ctx.bounds);
  std::vector<Pin> prepared;
  float s = 0.0f;
  for (const FieldPin& pin : pins) {
    prepared.push_back({f.px(pin.x), f.py(pin.y), clamp_blur(pin.blur) * 0.6f});
    s = std::max(s, prepared.back().sigma);
  }
  if (s < 0.3f) return Image::crop(tile, out);
  return variable_blur(tile, out, ctx.has_alpha != 0, s, [&](int32_t x, int32_t y) {
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    float sum = 0.0f, weights = 0.0f;
    for (const Pin& p : prepared) {
      const float dx = px - p.x, dy = py - p.y;
      // Adding 1 keeps the weight finite on a pin, and keeps the sum positive. A pixel on a pin of
      // sigma 10, with a sigma-0 pin 3 px away, gets (10 + 0) / 1.1, about 9.1.
      const float w = 1.0f / (1.0f + dx * dx + dy * dy);
      sum += w * p.sigma;
      weights += w;
    }
    return sum / weights;
  });
}

std::vector<float> spin(const Image& tile, const Rect& out, const TileContext& ctx, const std::vector<SpinPin>& pins) {
  if (!runnable(tile, out)) return {};
  std::vector<float> result = Image::crop(tile, out);
  // Samples clamp to the bounds within the tile; no overlap leaves the area unchanged.
  const Rect clip = Rect::intersect(ctx.bounds, tile.rect);
  if (clip.empty()) return result;
  const Frame f(ctx.bounds);
  const std::size_t c = tile.channels;
  const bool alpha = ctx.has_alpha != 0;
  const fxutil::PremulSampler sampler(tile, clip, alpha, 8);
  // What a pin gives every pixel, worked out once: its centre and axes, and
  // the rotations of its arc for every sample count (cosine and sine of the
  // i-th of n angles).
  constexpr int kMost = 64;
  struct Pin {
    float cx, cy, cs, sn, du, dv, phi, reach, nrx, nry;
    std::vector<std::pair<float, float>> turns;  // row n starts at n (n - 1) / 2 - 1
  };
  std::vector<Pin> prepared;
  prepared.reserve(pins.size());
  for (const SpinPin& pin : pins) {
    Pin p;
    p.cx = f.px(pin.x), p.cy = f.py(pin.y);
    const float th = std::isfinite(pin.angle) ? pin.angle * kDegree : 0.0f;
    p.cs = std::cos(th), p.sn = std::sin(th);
    p.du = f.n * std::max(pin.radiusX, 0.001f);
    p.dv = f.n * std::max(pin.radiusY, 0.001f);
    p.phi = std::clamp(pin.blurAngle, 0.0f, 360.0f) * kDegree;
    p.reach = std::max(pin.radiusX, pin.radiusY);
    p.nrx = f.n * pin.radiusX, p.nry = f.n * pin.radiusY;
    for (int n = 2; n <= kMost; ++n)
      for (int i = 0; i < n; ++i) {
        // n angles spread evenly across phi and centred on 0, so each arc is symmetric about its
        // pixel.
        const float beta = p.phi * (float(i) / float(n - 1) - 0.5f);
        p.turns.emplace_back(std::cos(beta), std::sin(beta));
      }
    prepared.push_back(std::move(p));
  }
  float* px = result.data();
  for (int32_t y = out.y0; y < out.y1; ++y) {
    for (int32_t x = out.x0; x < out.x1; ++x, px += c) {
      const float pxc = float(x) + 0.5f, pyc = float(y) + 0.5f;
      for (const Pin& pin : prepared) {
        const float dx = pxc - pin.cx, dy = pyc - pin.cy;
        const float u = (dx * pin.cs + dy * pin.sn) / pin.du;
        const float v = (dy * pin.cs - dx * pin.sn) / pin.dv;
        float r = std::sqrt(u * u + v * v);
        if (!std::isfinite(r)) r = std::numeric_limits<float>::infinity();
        // Pixels outside this pin's ellipse are left to the later pins.
        if (!(r < 1.0f)) continue;

        const float arc = std::max(pin.reach * r * f.n, 0.0f);
        int n = 2;
        if (std::isfinite(pin.phi) && std::isfinite(arc))
          n = std::clamp(quiba::sat_cast<int>(std::ceil(pin.phi * arc * 0.5f)), 2, kMost);
        // Rows 2 .. n - 1 hold 2 + .. + (n - 1) pairs, so the row for n 3 starts at 2.
        const std::pair<float, float>* turn = pin.turns.data() + (n * (n - 1) / 2 - 1);
        Samples acc{tile, sampler, alpha};
        for (int i = 0; i < n; ++i) {
          const auto [cb, sb] = turn[i];
          // Rotates the normalized offset by the sample angle, scales it back along the pin's axes
          // and turns it to the pin's angle, so the samples follow the ellipse through the pixel.
          const float u2 = u * cb - v * sb, v2 = u * sb + v * cb;
          const float lx = pin.nrx * u2, ly = pin.nry * v2;
          acc.add(pin.cx + (lx * pin.cs - ly * pin.sn), pin.cy + (lx * pin.sn + ly * pin.cs));
        }
        float spun[8];
        acc.mean(spun);
        // Full spin up to r 0.85, fading to none at the rim; the divisor is 1 - 0.85.
        const float t = std::clamp((r - 0.85f) / 0.14999998f, 0.0f, 1.0f);
        const float k = 1.0f - smoothstep01(t);
        for (std::size_t ch = 0; ch < c; ++ch) px[ch] = px[ch] + k * (spun[ch] - px[ch]);
        break;  // the first pin that holds the pixel decides
      }
    }
  }
  return result;
}

std::vector<float> path(const Image& tile, const Rect& out, const TileContext& ctx,
                        const std::vector<BlurPath>& paths) {
  if (!runnable(tile, out)) return {};
  std::vector<float> result = Image::crop(tile, out);
  const Rect clip = Rect::intersect(ctx.bounds, tile.rect);
  if (clip.empty()) return result;
  const Frame f(ctx.bounds);
  struct Segment {
    float ax, ay, bx, by, t0, t1, speed, taper;
  };
  std::vector<Segment> segments;
  for (const BlurPath& p : paths) {
    if (p.points.size() < 2) continue;
    std::vector<std::array<float, 2>> pts;
    for (const auto& [u, v] : p.points) pts.push_back({f.px(u), f.py(v)});
    std::vector<float> before{0.0f};
    for (std::size_t k = 1; k < pts.size(); ++k)
      before.push_back(before.back() + std::hypot(pts[k][0] - pts[k - 1][0], pts[k][1] - pts[k - 1][1]));
    // Cumulative lengths give each segment its fraction t0..t1 of the path, and a zero-length path
    // divides by 0.001.
    const float len = std::max(before.back(), 0.001f);
    for (std::size_t k = 0; k + 1 < pts.size(); ++k)
      segments.push_back({pts[k][0], pts[k][1], pts[k + 1][0], pts[k + 1][1], before[k] / len, before[k + 1] / len,
                          std::fabs(p.speed), std::clamp(p.taper, 0.0f, 100.0f) / 100.0f});
  }
  if (segments.empty()) return result;
  const std::size_t c = tile.channels;
  const bool alpha = ctx.has_alpha != 0;
  const fxutil::PremulSampler sampler(tile, clip, alpha, 8);
  float* px = result.data();
  for (int32_t y = out.y0; y < out.y1; ++y) {
    for (int32_t x = out.x0; x < out.x1; ++x, px += c) {
      const float pxc = float(x) + 0.5f, pyc = float(y) + 0.5f;
      float dir_x = 0.0f, dir_y = 0.0f, weights = 0.0f, lengths = 0.0f;
      for (const Segment& s : segments) {
        const float ex = s.bx - s.ax, ey = s.by - s.ay;
        const float q = std::max(ex * ex + ey * ey, 0.000001f);
        const float rx = pxc - s.ax, ry = pyc - s.ay;
        // Projecting onto the segment, clamped to its ends, finds the nearest point; q's floor
        // handles segments of zero length.
        const float t = std::clamp((rx * ex + ry * ey) / q, 0.0f, 1.0f);
        const float ox = rx - ex * t, oy = ry - ey * t;
        const float w = 1.0f / (1.0f + ox * ox + oy * oy);
        const float root = std::sqrt(q);
        dir_x += ex * w / root;
        dir_y += ey * w / root;
        weights += w;
        // Length tapers along the path: with taper 50, a point halfway along gets 0.75 of the
        // speed.
        lengths += w * s.speed * (1.0f - (s.t0 + t * (s.t1 - s.t0)) * s.taper);
      }
      const float len = lengths / weights;
      // Under half a pixel, or with directions that cancel, the pixel stays as copied.
      if (!(len >= 0.5f)) continue;
      const float norm = std::sqrt(dir_x * dir_x + dir_y * dir_y);
      if (!(norm >= 0.000001f)) continue;
      dir_x /= norm, dir_y /= norm;
      // Samples sit about 1.5 px apart, 2..64 of them, centred on the pixel: len 30 gives 20 + 1 =
      // 21 samples.
      const int n = int(std::clamp<int32_t>(quiba::sat_cast<int32_t>(std::ceil(len / 1.5f)), 1, 63)) + 1;
      Samples acc{tile, sampler, alpha};
      for (int i = 0; i < n; ++i) {
        const float off = len * (float(i) / float(n - 1) - 0.5f);
        acc.add(pxc + dir_x * off, pyc + dir_y * off);
      }
      acc.mean(px);
    }
  }
  return result;
}

}  // namespace ornifex_algo::gallery
