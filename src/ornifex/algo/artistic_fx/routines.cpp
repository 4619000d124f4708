/*
 * Implements the shared routines the gallery effects call: lattice noises built on cell_hash,
 * procedural height fields and the relief shading that lights them, Voronoi cells, Sobel
 * gradients, and the smoothers unsharp, kuwahara and line_blur. The noises and textures take
 * absolute coordinates, so texture_grid can sample a border one pixel beyond the window and
 * texturize takes its slopes from that grid. The smoothers rewrite their buffer in place, and
 * sobel and kuwahara split their rows over the pool with par_rows2 and par_rows.
 */
#include "ornifex/algo/artistic_fx/routines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/color/convert.h"

namespace ornifex_algo::artistic_fx {

namespace {

constexpr float kPi = 3.14159265358979f;

// The coordinates and seed are hashed as unsigned values, so negative lattice indices wrap modulo
// 2^32 instead of overflowing.
float cell_hash_u(uint32_t i, uint32_t j, uint32_t seed) { return hash_unit((i * kKeyX) ^ (j * kKeyY) ^ (seed * kKeySeed)); }

int32_t floor_i(float v) { return quiba::sat_cast<int32_t>(std::floor(v)); }

}  // namespace

// fmod keeps the sign of a, so a negative remainder is lifted by |d|: mod_pos(-1, 12) is -1 + 12 =
// 11.
float mod_pos(float a, float d) {
  float r = std::fmod(a, d);
  if (r < 0.0f) r += std::fabs(d);
  return r;
}

float cell_hash(int32_t i, int32_t j, uint32_t seed) { return cell_hash_u(uint32_t(i), uint32_t(j), seed); }

float value_noise(uint32_t seed, float x, float y) {
  // The lattice cell and the fraction inside it: x = -0.25 gives i = -1 and fx = 0.75.
  const int32_t i = floor_i(x), j = floor_i(y);
  const float fx = x - float(i), fy = y - float(j);
  // The fade f^2 (3 - 2f) has zero slope at 0 and 1, so neighbouring cells join without a crease;
  // f = 0.5 maps to 0.5.
  const float sx = fx * fx * (3.0f - 2.0f * fx), sy = fy * fy * (3.0f - 2.0f * fy);
  // The +1 neighbours are taken in unsigned arithmetic, so i = INT32_MAX wraps rather than
  // overflowing.
  const uint32_t ui = uint32_t(i), uj = uint32_t(j);
  const float c00 = cell_hash_u(ui, uj, seed), c10 = cell_hash_u(ui + 1, uj, seed);
  const float c01 = cell_hash_u(ui, uj + 1, seed), c11 = cell_hash_u(ui + 1, uj + 1, seed);
  const float a0 = c00 + (c10 - c00) * sx;
  const float a1 = c01 + (c11 - c01) * sx;
  return a0 + (a1 - a0) * sy;
}

float fbm(uint32_t seed, float x, float y) {
  // The octave weights 0.57, 0.29 and 0.14 sum to 1, and each higher octave has its own seed
  // variant and a roughly doubled frequency.
  float v = 0.57f * value_noise(seed, x, y) + 0.29f * value_noise(seed ^ 0x51u, 2.03f * x, 2.03f * y);
  return v + 0.14f * value_noise(seed ^ 0xa3u, 4.1f * x, 4.1f * y);
}

float weave(float x, float y, float period, float mix) {
  // The parity of the period-sized square picks the thread direction: with period 7, (8, 1) gives
  // p = 1, odd, so t = x.
  const int64_t p = int64_t(floor_i(x / period)) + floor_i(y / period);
  const float t = (p & 1) == 0 ? y : x;
  const float f = mod_pos(t, period);
  // Half a sine over the period is 0 at a thread's edges and 1 at its middle: f = 3.5 with period
  // 7 gives sin(pi/2) = 1.
  const float thread = std::sin(f / period * kPi);
  const float n = value_noise(97, x / (0.7f * period), y / (2.0f * period));
  return (1.0f - mix) * thread + mix * n;
}

float strokes(int32_t x, int32_t y, int32_t slope, uint32_t seed, float length, float width) {
  const float k = float(slope);
  // (ux, uy) is the unit vector along (1, slope); slope 1 gives about (0.707, 0.707).
  const float d = std::max(std::sqrt(k * k + 1.0f), 1e-6f);
  const float ux = 1.0f / d, uy = k / d;
  const float len = length >= 0.5f ? length : 0.5f;  // NaN counts as the bound
  const float wid = width >= 0.3f ? width : 0.3f;
  const float fx = float(x), fy = float(y);
  // Along the stroke, coordinates are divided by the length, and across it by the width. With
  // length 10 and width 1, ten pixels along the stroke cross one noise cell while one pixel across
  // does, which gives streaks.
  const float a = (ux * fx + uy * fy) / len;
  const float b = (ux * fy - uy * fx) / wid;
  return value_noise(seed, a, b);
}

float texture(std::string_view kind, float x, float y, float scale) {
  const float u = x / scale, v = y / scale;
  if (kind == "sandstone")
    return 0.3f * cell_hash(quiba::sat_cast<int32_t>(u), quiba::sat_cast<int32_t>(v), 94) +
           0.7f * fbm(93, u / 7.0f, v / 7.0f);
  if (kind == "frosted") return fbm(95, u / 2.5f, v / 2.5f);
  if (kind == "tinyLens") {
    // Each 12-unit cell maps to p, q in [-1, 1), and the height is the dome sqrt(1 - p^2 - q^2),
    // which is 0 in the cell corners outside the circle.
    const float p = 2.0f * (mod_pos(u, 12.0f) / 12.0f - 0.5f);
    const float q = 2.0f * (mod_pos(v, 12.0f) / 12.0f - 0.5f);
    return std::sqrt(std::max(1.0f - (p * p + q * q), 0.0f));
  }
  if (kind == "brick") {
    // Alternate 12-unit rows shift by half a 24-unit brick. e is the distance to the nearest
    // mortar line, smoothed from 0 at e <= 0.6 up to full height at e >= 2.2.
    const float shift = (floor_i(v / 12.0f) & 1) ? 12.0f : 0.0f;
    const float bx = mod_pos(u + shift, 24.0f), by = mod_pos(v, 12.0f);
    const float e = std::min({bx, 24.0f - bx, by, 12.0f - by});
    float t = std::clamp((e - 0.6f) / 1.6f, 0.0f, 1.0f);
    t = t * t * (3.0f - 2.0f * t);
    return t * (0.85f + 0.15f * value_noise(91, u / 3.0f, v / 3.0f));
  }
  if (kind == "burlap") return weave(u, v, 7.0f, 0.35f);
  if (kind == "canvas") return weave(u, v, 3.5f, 0.18f);
  if (kind == "blocks") {
    const float a = mod_pos(u, 18.0f) / 18.0f, b = mod_pos(v, 18.0f) / 18.0f;
    // The height rises linearly across the outer quarter of each 18-unit block and is 1 inside it:
    // a = 0.1 gives 0.4.
    return std::min(4.0f * std::min({a, 1.0f - a, b, 1.0f - b}), 1.0f);
  }
  return 0.5f;
}

std::vector<float> texture_grid(std::string_view kind, const Win& window, float scale) {
  const Rect& rect = window.rect;
  // One extra column and row on every side let texturize take central differences at the window's
  // edges.
  const std::size_t tw = window.w + 2, th = window.h + 2;
  std::vector<float> tex(tw * th);
  for (std::size_t row = 0; row < th; ++row) {
    // Row 0 is the window's y0 - 1; the sum is taken in int64 so that y0 at the int32 limit cannot
    // overflow.
    const int64_t y = int64_t(rect.y0) + int64_t(row) - 1;
    for (std::size_t col = 0; col < tw; ++col)
      tex[row * tw + col] = texture(kind, float(int64_t(rect.x0) + int64_t(col) - 1), float(y), scale);
  }
  return tex;
}

std::pair<float, float> light_dir(std::string_view word) {
  if (word == "left") return {-1.0f, 0.0f};
  if (word == "right") return {1.0f, 0.0f};
  if (word == "bottom") return {0.0f, 1.0f};
  if (word == "topLeft") return {-kDiagonal, -kDiagonal};
  if (word == "topRight") return {kDiagonal, -kDiagonal};
  if (word == "bottomLeft") return {-kDiagonal, kDiagonal};
  if (word == "bottomRight") return {kDiagonal, kDiagonal};
  return {0.0f, -1.0f};
}

void texturize(Win& window, std::string_view kind, std::string_view light, bool invert, float scaling, float relief) {
  // The negated test also returns on a NaN relief.
  if (!(relief > 0.0f)) return;
  // scaling is a percentage clamped to 50..200, so 100 makes one texture unit one pixel.
  const float s = std::clamp(scaling / 100.0f, 0.5f, 2.0f);
  const auto [lx, ly] = light_dir(light);
  const float g = invert ? -1.0f : 1.0f;
  // The normal is (k dx, k dy, 1); relief 50 gives k = -3, and invert flips the sign of the slopes
  // through g.
  const float k = -3.0f * relief / 50.0f;
  const float len = std::sqrt(lx * lx + ly * ly + 1.0f);
  // The texture once per pixel: each pixel's slopes read its four
  // neighbours' values.
  const std::size_t tw = window.w + 2;
  const std::vector<float> tex = texture_grid(kind, window, s);
  for (std::size_t row = 0; row < window.h; ++row) {
    for (std::size_t col = 0; col < window.w; ++col) {
      const std::size_t at = (row + 1) * tw + col + 1;  // the pixel (col, row)
      const float dx = g * (tex[at + 1] - tex[at - 1]) * 0.5f;
      const float dy = g * (tex[at + tw] - tex[at - tw]) * 0.5f;
      const float nx = k * dx, ny = k * dy;
      const float norm = std::sqrt(nx * nx + ny * ny + 1.0f);
      // The lit cosine is divided by the cosine of a flat surface, 1/len. A flat pixel gets nx =
      // ny = 0, norm = 1 and shade 1, so it is unchanged, while slopes facing the light reach at
      // most 2 and slopes facing away drop to 0.
      const float shade = std::clamp(((lx * nx + ly * ny + 1.0f) / (len * norm)) / (1.0f / len), 0.0f, 2.0f);
      const float factor = (shade - 1.0f) + 1.0f;
      float* p = window.px(col, row);
      for (int c = 0; c < 3; ++c) p[c] *= factor;
    }
  }
}

Voronoi voronoi(uint32_t seed, float x, float y, float cell) {
  const int32_t i0 = floor_i(x / cell), j0 = floor_i(y / cell);
  const uint32_t sd = seed * kKeySeed;
  // Both distances start at float max, so the first site always becomes f1; the site position
  // starts at the point itself.
  Voronoi r{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), x, y};
  for (int64_t j = int64_t(j0) - 1; j <= int64_t(j0) + 1; ++j) {
    for (int64_t i = int64_t(i0) - 1; i <= int64_t(i0) + 1; ++i) {
      const uint32_t base = (uint32_t(i) * kKeyX) ^ (uint32_t(j) * kKeyY) ^ sd;
      const float sx = (float(i) + 0.1f + 0.8f * hash_unit(base ^ 0xba25b255u)) * cell;
      const float sy = (float(j) + 0.1f + 0.8f * hash_unit(base ^ 0x85406574u)) * cell;
      const float ddx = x - sx, ddy = y - sy;
      const float d = std::sqrt(ddx * ddx + ddy * ddy);
      // A nearer site pushes the old nearest distance into f2; otherwise the site can only replace
      // f2.
      if (d < r.f1) {
        r.f2 = r.f1;
        r.f1 = d;
        r.sx = sx;
        r.sy = sy;
      } else if (d < r.f2) {
        r.f2 = d;
      }
    }
  }
  return r;
}

Gradients sobel(const std::vector<float>& buffer, std::size_t w, std::size_t h) {
  Gradients g{std::vector<float>(w * h, 0.0f), std::vector<float>(w * h, 0.0f)};
  // An empty or too short buffer leaves both gradients all zero.
  if (w == 0 || h == 0 || buffer.size() < w * h) return g;
  par_rows2(g.gx, g.gy, w, [&](std::size_t y, float* gx, float* gy) {
    // Border rows and columns repeat the edge sample, so a flat buffer has zero gradient there
    // too.
    const std::size_t ym = y > 0 ? y - 1 : 0, yp = std::min(y + 1, h - 1);
    const float* up = buffer.data() + ym * w;
    const float* mid = buffer.data() + y * w;
    const float* down = buffer.data() + yp * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t xm = x > 0 ? x - 1 : 0, xp = std::min(x + 1, w - 1);
      // A step from 0 to 1 between x and x + 1 gives gx = (1 + 2 + 1) * 0.125 = 0.5 at x.
      gx[x] = ((up[xp] + 2.0f * mid[xp] + down[xp]) - (up[xm] + 2.0f * mid[xm] + down[xm])) * 0.125f;
      gy[x] = ((down[xm] + 2.0f * down[x] + down[xp]) - (up[xm] + 2.0f * up[x] + up[xp])) * 0.125f;
    }
  });
  return g;
}

std::vector<float> grad_mag(const std::vector<float>& buffer, std::size_t w, std::size_t h) {
  Gradients g = sobel(buffer, w, h);
  // The magnitude overwrites gx, which is then moved out as the result.
  for (std::size_t i = 0; i < g.gx.size(); ++i) g.gx[i] = std::sqrt(g.gx[i] * g.gx[i] + g.gy[i] * g.gy[i]);
  return std::move(g.gx);
}

void unsharp(Win& window, float sigma, float amount) {
  if (!(amount > 0.0f)) return;
  std::vector<float> blurred = window.pixels;
  // A copy is blurred over three channels; with v = 0.6, blurred 0.5 and amount 2 the result is
  // 0.8.
  fxutil::gauss_blur_n(blurred, window.w, window.h, 3, sigma);
  for (std::size_t i = 0; i < blurred.size(); ++i) {
    const float v = window.pixels[i];
    window.pixels[i] = v + (v - blurred[i]) * amount;
  }
}

void kuwahara(Win& window, std::size_t size) {
  const std::size_t w = window.w, h = window.h;
  if (w == 0 || h == 0) return;
  // The radius is size - size/2, at least 1: size 5 gives 3.
  const std::size_t r = std::max<std::size_t>(1, size - size / 2);
  // Five values per pixel (RGB, luma, luma squared) are box-averaged together, so each entry holds
  // local means.
  std::vector<float> stats(w * h * 5);
  for (std::size_t k = 0; k < w * h; ++k) {
    const float* p = window.pixels.data() + k * 3;
    const float y = ornifex_color::luma601(p[0], p[1], p[2]);
    float* s = stats.data() + k * 5;
    s[0] = p[0];
    s[1] = p[1];
    s[2] = p[2];
    s[3] = y;
    s[4] = y * y;
  }
  fxutil::box_blur_n(stats, w, h, 5, r);
  const int64_t ri = int64_t(std::min<std::size_t>(r, INT32_MAX));
  par_rows(window.pixels, w * 3, [&](std::size_t row, float* out) {
    const int64_t y = int64_t(row);
    for (std::size_t col = 0; col < w; ++col) {
      const int64_t x = int64_t(col);
      // The averages at the four points offset diagonally by r stand for the four quadrants around
      // the pixel; they are clamped into the window.
      const int64_t xs[4] = {x - ri, x + ri, x - ri, x + ri};
      const int64_t ys[4] = {y - ri, y - ri, y + ri, y + ri};
      float best = std::numeric_limits<float>::max();
      float colour[3] = {0.0f, 0.0f, 0.0f};
      for (int q = 0; q < 4; ++q) {
        const std::size_t cx = std::size_t(std::clamp<int64_t>(xs[q], 0, int64_t(w) - 1));
        const std::size_t cy = std::size_t(std::clamp<int64_t>(ys[q], 0, int64_t(h) - 1));
        const float* s = stats.data() + (cy * w + cx) * 5;
        // The variance is E[y^2] - E[y]^2. The mean colour of the quadrant with the lowest
        // variance wins, and on a tie the earlier quadrant is kept.
        const float var = s[4] - s[3] * s[3];
        if (var < best) {
          best = var;
          colour[0] = s[0];
          colour[1] = s[1];
          colour[2] = s[2];
        }
      }
      std::copy(colour, colour + 3, out + col * 3);
    }
  });
}

void line_blur(std::vector<float>& buffer, std::size_t channels, std::size_t w, std::size_t h, int32_t dx, int32_t dy,
               std::size_t radius) {
  if (w == 0 || h == 0 || radius == 0 || channels == 0 || (dx == 0 && dy == 0)) return;
  if (buffer.size() < w * h * channels) return;
  const int64_t W = int64_t(w), H = int64_t(h);
  auto inside = [&](int64_t x, int64_t y) { return x >= 0 && x < W && y >= 0 && y < H; };
  const int64_t r = int64_t(std::min<std::size_t>(radius, INT32_MAX));
  std::vector<std::size_t> line;
  std::vector<float> vals;
  for (int64_t y0 = 0; y0 < H; ++y0) {
    for (int64_t x0 = 0; x0 < W; ++x0) {
      // A line starts only where the previous step (x - dx, y - dy) is outside the buffer, so
      // every pixel lies on exactly one line.
      if (inside(x0 - dx, y0 - dy)) continue;
      line.clear();
      for (int64_t x = x0, y = y0; inside(x, y); x += dx, y += dy) line.push_back(std::size_t(y * W + x));
      // At most the first three channels of each pixel are blurred.
      for (std::size_t c = 0; c < std::min<std::size_t>(channels, 3); ++c) {
        // The samples are copied first, so running_means reads unblurred values while it writes
        // means back to the buffer.
        vals.resize(line.size());
        for (std::size_t k = 0; k < line.size(); ++k) vals[k] = buffer[line[k] * channels + c];
        fxutil::running_means(
            int64_t(line.size()), r, [&](int64_t k) { return vals[std::size_t(k)]; },
            [&](int64_t k, double mean) { buffer[line[std::size_t(k)] * channels + c] = float(mean); });
      }
    }
  }
}

std::size_t daubs_radius(const GalleryEffect& effect) {
  float b = 0.5f * effect.get("brushSize");
  const std::string_view type = effect.choice("brushType");
  // The wide brush types take 1.5 times the half size: brushSize 10 gives 7.5 before conversion.
  if (type == "wideSharp" || type == "wideBlurry") b = 1.5f * b;
  return std::size_t(quiba::sat_cast<uint32_t>(b >= 1.0f ? b : 1.0f));  // NaN gives 1
}

float smoothstep(float e0, float e1, float v) {
  // Edges closer than 1e-9 give a hard step, which avoids dividing by nearly zero.
  if (std::fabs(e1 - e0) < 1e-9f) return v < e1 ? 0.0f : 1.0f;
  const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace ornifex_algo::artistic_fx
