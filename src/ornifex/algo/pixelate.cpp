/*
 * Implements the pixelate filters one tile at a time: each starts from Image::crop of the tile
 * (fragment from zeros), writes only the tile and reads neighbours from the whole source.
 * Crystallize and pointillize lay a Grid anchored at ctx.bounds whose seed points and dot sizes
 * come from pixel_key and hash_unit of absolute cell indices; color halftone anchors its rotated
 * screens at the same origin, so adjacent tiles agree. Color halftone caches dot radii per screen
 * in a window that lay_memo sets up before the pixel loop reads it. In Lab, halftone and mezzotint
 * work on the pixel's RGBA reading and convert back with from_rgba_into.
 */
#include "ornifex/algo/pixelate.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/hash.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::pixelate {

namespace {

using ornifex_color::PixelFormat;
using ornifex_color::SampleType;

// Colour model values compared with ctx.model: in CMYK halftone dots follow the samples themselves
// and pointillize's jitter is subtracted; Lab pixels are processed through their RGBA reading.
constexpr uint8_t kCmyk = 4;
constexpr uint8_t kLab = 5;
constexpr std::size_t kMaxChannels = 8;
constexpr float kPi = 3.1415927f;

PixelFormat format_of(const TileContext& ctx) { return {uint8_t(ctx.has_alpha ? 1 : 0), SampleType::F32, ctx.model}; }

int64_t floor_i64(float v) { return quiba::sat_cast<int64_t>(std::floor(v)); }

// C++ division truncates towards zero; this one rounds down, so floor_div(-1, 3) is -1 and
// floor_div(-3, 3) is -1.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Pixel (x, y) of the source, or none outside its rect.
const float* pixel_at(const Image& src, int64_t x, int64_t y) {
  const Rect& r = src.rect;
  if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) return nullptr;
  return src.px(int32_t(x), int32_t(y));
}

// The grid of the cell filters: cells of side s from the origin of bounds.
struct Grid {
  float s, ox, oy;
  uint32_t seed;

  // Cell index of a coordinate along x (or y with oy).
  int64_t cell(float p, float origin) const { return floor_i64((p - origin) / s); }
  // The seed point of cell (i, j), never in the outer tenth of the cell.
  std::pair<float, float> site(int64_t i, int64_t j) const {
    // One key per absolute cell; xoring it with two different constants gives separate draws for x
    // and y.
    const uint32_t k = pixel_key(i, j, seed);
    return {ox + s * (float(i) + 0.1f + 0.8f * hash_unit(k ^ 0xba25b255u)),
            oy + s * (float(j) + 0.1f + 0.8f * hash_unit(k ^ 0x85406574u))};
  }
  // Calls f(i, j) for the nine cells around the pixel centre's cell, rows
  // top to bottom, each left to right.
  template <typename F>
  void candidates(float px, float py, F&& f) const {
    const int64_t gx = cell(px, ox), gy = cell(py, oy);
    for (int64_t j = gy - 1; j <= gy + 1; ++j)
      for (int64_t i = gx - 1; i <= gx + 1; ++i) f(i, j);
  }
  // The cell whose seed point is nearest to the centre of pixel (x, y); ties
  // go to the earlier candidate.
  std::pair<int64_t, int64_t> owner(int64_t x, int64_t y) const {
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    float best = 3.4028235e38f;
    std::optional<std::pair<int64_t, int64_t>> win;
    candidates(px, py, [&](int64_t i, int64_t j) {
      const auto [sx, sy] = site(i, j);
      const float d = (sx - px) * (sx - px) + (sy - py) * (sy - py);
      // The !win test accepts the first candidate even when its distance is not finite, so *win
      // below is always set.
      if (d < best || !win) {
        if (d < best) best = d;
        win = {i, j};
      }
    });
    return *win;
  }
};

// Sides of 2 or less, and NaN, all give 2.
float cell_size(float s) { return s > 2.0f ? s : 2.0f; }

// --- Color Halftone ---

// One screen: its angle and, per cell of the tile's reach, the memoised dot
// radius (when the reach is small enough to hold).
struct Screen {
  // cos_t, sin_t turn the screen; col0, row0, w, h place the memo window in rotated cell indices;
  // radius and known run in parallel, row-major. An empty radius means no memo, so every radius is
  // computed afresh.
  float cos_t = 1.0f, sin_t = 0.0f;
  int64_t col0 = 0, row0 = 0, w = 0, h = 0;
  std::vector<float> radius;
  std::vector<uint8_t> known;

  float* slot(int64_t i, int64_t j) {
    // Null outside the window or for a cell not yet computed, telling the caller to compute it.
    if (radius.empty() || i < col0 || j < row0 || i >= col0 + w || j >= row0 + h) return nullptr;
    const auto at = std::size_t((j - row0) * w + (i - col0));
    return known[at] ? &radius[at] : nullptr;
  }
  void remember(int64_t i, int64_t j, float r) {
    if (radius.empty() || i < col0 || j < row0 || i >= col0 + w || j >= row0 + h) return;
    const auto at = std::size_t((j - row0) * w + (i - col0));
    radius[at] = r;
    known[at] = 1;
  }
};

// Lays the memo over the cells the tile's pixels can reach: the rotated cell
// coordinates of the four corner pixel centres, two cells more on each side.
void lay_memo(Screen& sc, const Rect& tile, float p, float ox, float oy) {
  float umin = 0, umax = 0, vmin = 0, vmax = 0;
  const float xs[2] = {float(tile.x0) + 0.5f - ox, float(int64_t(tile.x1) - 1) + 0.5f - ox};
  const float ys[2] = {float(tile.y0) + 0.5f - oy, float(int64_t(tile.y1) - 1) + 0.5f - oy};
  bool first = true;
  for (float X : xs) {
    for (float Y : ys) {
      const float u = (X * sc.cos_t + Y * sc.sin_t) / p, v = (Y * sc.cos_t - X * sc.sin_t) / p;
      // A corner that is not finite or lies over 4e6 cells away leaves the memo empty; radii are
      // then computed on every use.
      if (!std::isfinite(u) || !std::isfinite(v) || std::fabs(u) > 4.0e6f || std::fabs(v) > 4.0e6f) return;
      umin = first ? u : std::min(umin, u), umax = first ? u : std::max(umax, u);
      vmin = first ? v : std::min(vmin, v), vmax = first ? v : std::max(vmax, v);
      first = false;
    }
  }
  // Floors give the inclusive span; +5 is one for inclusiveness and two per side. Example: u from
  // 3.2 to 5.7 gives w 7 starting at column 1.
  const int64_t w = floor_i64(umax) - floor_i64(umin) + 5, h = floor_i64(vmax) - floor_i64(vmin) + 5;
  if (w * h > 0x40000) return;
  sc.col0 = floor_i64(umin) - 2, sc.row0 = floor_i64(vmin) - 2, sc.w = w, sc.h = h;
  sc.radius.assign(std::size_t(w * h), 0.0f);
  sc.known.assign(std::size_t(w * h), 0);
}

}  // namespace

std::vector<float> color_halftone(const Image& source, const Rect& tile, const TileContext& ctx,
                                  const std::array<float, 4>& angles, float max_radius) {
  std::vector<float> out = Image::crop(source, tile);
  const std::size_t ch = source.channels;
  // Samples are read only inside the source and the run's bounds; reads beyond them are clamped to
  // the nearest edge pixel.
  const Rect clip = Rect::intersect(ctx.bounds, source.rect);
  if (out.empty() || clip.empty()) return out;
  // With r at least 1, a dot at full density reaches exactly r (see dot_radius), and p is the cell
  // pitch of every screen.
  const float r = max_radius > 1.0f ? max_radius : 1.0f;
  const float p = r * 1.4142135f;
  // Screens are anchored at the origin of the bounds, not the tile, so all tiles share one dot
  // lattice.
  const float ox = float(ctx.bounds.x0), oy = float(ctx.bounds.y0);
  const bool alpha = ctx.has_alpha != 0;
  const bool lab = ctx.model == kLab, cmyk = ctx.model == kCmyk;
  const PixelFormat fmt = format_of(ctx);
  const std::size_t colour = ch - (alpha && ch > 0 ? 1 : 0);
  // Lab gets three screens on its RGB reading; other models one per colour channel, at most
  // kMaxChannels, leaving alpha alone.
  const std::size_t screens = std::min(lab ? std::size_t(3) : colour, kMaxChannels);

  std::array<Screen, kMaxChannels> sc;
  for (std::size_t c = 0; c < screens; ++c) {
    const float theta = angles[std::min<std::size_t>(c, 3)] * 0.017453292f;
    sc[c].cos_t = std::cos(theta), sc[c].sin_t = std::sin(theta);
    lay_memo(sc[c], tile, p, ox, oy);
  }

  // Screen channel c of a source pixel (clamped into clip).
  auto value = [&](std::size_t c, float fx, float fy) {
    const int64_t x = std::clamp<int64_t>(floor_i64(fx), clip.x0, int64_t(clip.x1) - 1);
    const int64_t y = std::clamp<int64_t>(floor_i64(fy), clip.y0, int64_t(clip.y1) - 1);
    const float* px = source.px(int32_t(x), int32_t(y));
    return lab ? ornifex_raster::to_rgba(fmt, px)[c] : px[c];
  };
  // A dot's density averages five samples: the cell centre and four points a quarter pitch away
  // diagonally.
  const float q = p / 4.0f;
  auto dot_radius = [&](std::size_t c, int64_t i, int64_t j, float uc, float vc) {
    if (const float* known = sc[c].slot(i, j)) return *known;
    const float cx = uc * sc[c].cos_t - vc * sc[c].sin_t + ox, cy = uc * sc[c].sin_t + vc * sc[c].cos_t + oy;
    const float sum = value(c, cx, cy) + value(c, cx - q, cy - q) + value(c, cx + q, cy - q) +
                      value(c, cx - q, cy + q) + value(c, cx + q, cy + q);
    const float m = std::clamp(sum / 5.0f, 0.0f, 1.0f);
    // d is ink density: in CMYK the sample itself, otherwise 1 minus it, so darker cells get
    // larger dots.
    const float d = cmyk ? m : 1.0f - m;
    // Up to d 0.7853982 the dot's area pi R^2 equals p^2 d, so it covers fraction d of the cell,
    // and there R is p / 2; above it R grows linearly to about 0.7071 p, which is r, at d 1.
    const float rad = d <= 0.7853982f ? p * std::sqrt(d / kPi)
                                      : p * ((d - 0.7853982f) / 0.21460181f * 0.20710677f + 0.5f);
    sc[c].remember(i, j, rad);
    return rad;
  };

  const std::size_t tw = tile.width();
  std::array<float, kMaxChannels> vals{};
  for (std::size_t row = 0; row < tile.height(); ++row) {
    const float Y = float(int64_t(tile.y0) + int64_t(row)) + 0.5f - oy;
    for (std::size_t col = 0; col < tw; ++col) {
      const float X = float(int64_t(tile.x0) + int64_t(col)) + 0.5f - ox;
      for (std::size_t c = 0; c < screens; ++c) {
        const float U = X * sc[c].cos_t + Y * sc[c].sin_t, V = Y * sc[c].cos_t - X * sc[c].sin_t;
        // fu, fv are the rotated cell holding the pixel; its eight neighbours are searched too
        // because a dot can spill past its cell.
        const int64_t fu = floor_i64(U / p), fv = floor_i64(V / p);
        float coverage = 0.0f;
        for (int64_t dj = -1; dj <= 1; ++dj) {
          for (int64_t di = -1; di <= 1; ++di) {
            const int64_t I = fu + di, J = fv + dj;
            const float uc = p * (float(I) + 0.5f), vc = p * (float(J) + 0.5f);
            const float d = std::sqrt((V - vc) * (V - vc) + (U - uc) * (U - uc));
            // No dot radius exceeds about r, so a cell centre at r + 0.5 or farther cannot cover
            // this pixel and its radius is not computed.
            if (d >= r + 0.5f) continue;
            const float R = dot_radius(c, I, J, uc, vc);
            // R - d + 0.5 gives a one-pixel soft edge, e.g. R 3 at d 2.8 covers 0.7; the pi R^2
            // cap makes dots smaller than a pixel fade by area; overlapping dots take the maximum.
            coverage = std::max(coverage, std::min(std::clamp(R - d + 0.5f, 0.0f, 1.0f), kPi * (R * R)));
          }
        }
        vals[c] = cmyk ? coverage : 1.0f - coverage;
      }
      float* px = out.data() + (row * tw + col) * ch;
      if (lab) {
        float buf[kMaxChannels];
        const float a = alpha ? px[ch - 1] : 1.0f;
        const std::size_t n = ornifex_raster::from_rgba_into(alpha, ctx.model, {vals[0], vals[1], vals[2], a}, buf);
        std::copy_n(buf, std::min(n, ch), px);
      } else {
        std::copy_n(vals.begin(), screens, px);
      }
    }
  }
  return out;
}

std::vector<float> crystallize(const Image& source, const Rect& tile, const TileContext& ctx, uint32_t seed,
                               float cell_size_) {
  std::vector<float> out = Image::crop(source, tile);
  const std::size_t ch = source.channels;
  if (out.empty()) return out;
  const Grid g{cell_size(cell_size_), float(ctx.bounds.x0), float(ctx.bounds.y0), seed};
  const bool alpha = ctx.has_alpha != 0;

  // The cells whose seed points can own a tile pixel, and two more around.
  const int64_t gx0 = g.cell(float(tile.x0), g.ox), gx1 = g.cell(float(tile.x1), g.ox);
  const int64_t gy0 = g.cell(float(tile.y0), g.oy), gy1 = g.cell(float(tile.y1), g.oy);
  // Accumulators for cells gx0 - 2 to gx1 + 2, each holding ch sums plus a pixel count.
  const int64_t ax0 = gx0 - 2, ay0 = gy0 - 2, aw = gx1 - gx0 + 5, ah = gy1 - gy0 + 5;
  std::vector<float> acc(std::size_t(aw * ah) * (ch + 1), 0.0f);
  auto record = [&](std::pair<int64_t, int64_t> cell) -> float* {
    const int64_t i = cell.first - ax0, j = cell.second - ay0;
    if (i < 0 || j < 0 || i >= aw || j >= ah) return nullptr;
    return acc.data() + std::size_t(j * aw + i) * (ch + 1);
  };

  // Every pixel of those cells: the scan rect, within the source and bounds.
  auto edge = [&](int64_t origin, int64_t cell, bool up) {
    const float e = g.s * float(cell);
    // Pixel coordinate of a cell edge, floored on the low side and ceiled on the high one so
    // partly covered pixels are kept, clamped to int32.
    return std::clamp<int64_t>(origin + quiba::sat_cast<int64_t>(up ? std::ceil(e) : std::floor(e)), INT32_MIN,
                               INT32_MAX);
  };
  // The scan runs from the left edge of cell gx0 - 2 to the right edge of gx1 + 2, the same cells
  // as acc.
  Rect scan{int32_t(edge(ctx.bounds.x0, gx0 - 2, false)), int32_t(edge(ctx.bounds.y0, gy0 - 2, false)),
            int32_t(edge(ctx.bounds.x0, gx1 + 3, true)), int32_t(edge(ctx.bounds.y0, gy1 + 3, true))};
  scan = Rect::intersect(Rect::intersect(scan, source.rect), ctx.bounds);

  const std::size_t tw = tile.width();
  // Owners of tile pixels met during the scan are cached so the output pass need not recompute
  // them.
  std::vector<std::pair<int64_t, int64_t>> owners(out.size() / ch);
  std::vector<uint8_t> known(owners.size(), 0);
  for (int64_t y = scan.y0; y < scan.y1; ++y) {
    for (int64_t x = scan.x0; x < scan.x1; ++x) {
      const auto owner = g.owner(x, y);
      if (tile.contains(int32_t(x), int32_t(y))) {
        const std::size_t at = std::size_t(y - tile.y0) * tw + std::size_t(x - tile.x0);
        owners[at] = owner;
        known[at] = 1;
      }
      float* rec = record(owner);
      if (!rec) continue;
      const float* px = source.px(int32_t(x), int32_t(y));
      const float a = alpha ? px[ch - 1] : 1.0f;
      // Colour is summed premultiplied by alpha, alpha itself plainly, so transparent pixels add
      // no colour.
      for (std::size_t c = 0; c < ch; ++c) rec[c] += (alpha && c + 1 == ch) ? px[c] : a * px[c];
      rec[ch] += 1.0f;
    }
  }

  for (std::size_t row = 0; row < tile.height(); ++row) {
    for (std::size_t col = 0; col < tw; ++col) {
      const int64_t x = int64_t(tile.x0) + int64_t(col), y = int64_t(tile.y0) + int64_t(row);
      if (!ctx.bounds.contains(int32_t(x), int32_t(y))) continue;
      const std::size_t at = row * tw + col;
      // A tile pixel the scan did not reach, e.g. one outside the source, gets its owner computed
      // here.
      const float* rec = record(known[at] ? owners[at] : g.owner(x, y));
      float* px = out.data() + at * ch;
      if (!rec || !(rec[ch] > 0.0f)) continue;
      for (std::size_t c = 0; c < ch; ++c) px[c] = rec[c] / rec[ch];
      // Colour is the alpha-weighted mean, alpha the plain mean.
      if (ch >= 2) fxutil::unpremul_px(px, ch, alpha);
    }
  }
  return out;
}

std::vector<float> pointillize(const Image& source, const Rect& tile, const TileContext& ctx, uint32_t seed,
                               const std::array<float, 4>& background, float cell_size_) {
  std::vector<float> out = Image::crop(source, tile);
  const std::size_t ch = source.channels;
  if (out.empty()) return out;
  const Grid g{cell_size(cell_size_), float(ctx.bounds.x0), float(ctx.bounds.y0), seed};
  const bool alpha = ctx.has_alpha != 0;
  const std::size_t colour = ch - (alpha ? 1 : 0);
  std::array<float, kMaxChannels> bg{};
  {
    float buf[kMaxChannels] = {};
    // The RGBA background is converted to the tile's model and truncated to the channel count.
    const std::size_t n = ornifex_raster::from_rgba_into(alpha, ctx.model, background, buf);
    std::copy_n(buf, std::min({n, ch, kMaxChannels}), bg.begin());
  }
  const float jitter_sign = ctx.model == kCmyk ? -1.0f : 1.0f;
  const std::size_t tw = tile.width();
  std::array<float, kMaxChannels> base{}, dot{};
  for (std::size_t row = 0; row < tile.height(); ++row) {
    const int64_t y = int64_t(tile.y0) + int64_t(row);
    for (std::size_t col = 0; col < tw; ++col) {
      const int64_t x = int64_t(tile.x0) + int64_t(col);
      float* px = out.data() + (row * tw + col) * ch;
      base = bg;
      // The result is never more transparent than the source pixel or the background alpha capped
      // at 1.
      if (alpha) base[ch - 1] = std::max(px[ch - 1], std::min(background[3], 1.0f));

      const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
      float best_e = 0.0f;
      std::optional<std::pair<int64_t, int64_t>> win;
      float wx = 0.0f, wy = 0.0f;
      g.candidates(fx, fy, [&](int64_t i, int64_t j) {
        const auto [sx, sy] = g.site(i, j);
        // Per-cell dot radius: 0.45 s plus up to 0.35 s scaled by a hash of its own.
        const float R = g.s * (0.45f + 0.35f * hash_unit(pixel_key(i, j, seed) ^ 0x505b1893u));
        // e is how far the pixel centre lies inside the dot's edge, negative outside.
        const float e = R - std::sqrt((sx - fx) * (sx - fx) + (sy - fy) * (sy - fy));
        // Dots whose edge is half a pixel or more away, or whose e is NaN, are skipped; a later
        // candidate must be strictly deeper to win.
        if (!(e > -0.5f) || (win && !(e > best_e))) return;
        best_e = e, win = {i, j}, wx = sx, wy = sy;
      });
      if (!win) {
        std::copy_n(base.begin(), std::min(ch, kMaxChannels), px);
        continue;
      }
      dot.fill(0.0f);
      // The dot takes the source colour at its seed point; a seed outside the source leaves zeros.
      if (const float* s = pixel_at(source, floor_i64(wx), floor_i64(wy))) std::copy_n(s, std::min(ch, kMaxChannels), dot.begin());
      // A per-cell shift of (h - 0.5) * 0.08, e.g. a hash of 0.75 gives 0.02, added to every
      // colour channel and clamped to 0..1.
      const float t = (hash_unit(pixel_key(win->first, win->second, seed) ^ 0x7cc5e50fu) - 0.5f) * 0.08f;
      for (std::size_t c = 0; c < colour && c < kMaxChannels; ++c) dot[c] = std::clamp(dot[c] + jitter_sign * t, 0.0f, 1.0f);
      // Coverage ramps over one pixel: e = 0, the pixel centre on the dot's edge, gives 0.5; every
      // channel, alpha included, then blends from background to dot.
      const float a = std::clamp(best_e + 0.5f, 0.0f, 1.0f);
      for (std::size_t c = 0; c < ch && c < kMaxChannels; ++c) px[c] = base[c] + a * (dot[c] - base[c]);
    }
  }
  return out;
}

std::vector<float> fragment(const Image& source, const Rect& tile, const TileContext& ctx) {
  const std::size_t ch = source.channels;
  const std::size_t tw = tile.width(), th = tile.height();
  // Starts from zeros, not the crop: each neighbour inside the source adds a quarter, one outside
  // adds nothing.
  std::vector<float> out(tw * th * ch, 0.0f);
  const bool alpha = ctx.has_alpha != 0;
  constexpr int64_t kOffsets[4][2] = {{-4, 0}, {4, 0}, {0, -4}, {0, 4}};
  for (std::size_t row = 0; row < th; ++row) {
    const int64_t y = int64_t(tile.y0) + int64_t(row);
    for (std::size_t col = 0; col < tw; ++col) {
      const int64_t x = int64_t(tile.x0) + int64_t(col);
      float* px = out.data() + (row * tw + col) * ch;
      for (const auto& o : kOffsets) {
        const float* s = pixel_at(source, x + o[0], y + o[1]);
        if (!s) continue;
        const float w = alpha ? s[ch - 1] : 1.0f;
        // Colour is premultiplied by the neighbour's alpha and alpha added as is, before
        // unpremul_px turns the sums back.
        for (std::size_t c = 0; c < ch; ++c) px[c] += (alpha && c + 1 == ch) ? s[c] * 0.25f : w * s[c] * 0.25f;
      }
      if (ch >= 2) fxutil::unpremul_px(px, ch, alpha);
    }
  }
  return out;
}

float mezzo_threshold(uint8_t type, int32_t x, int32_t y, uint32_t c, uint32_t seed) {
  // Every channel has a pattern of its own.
  const uint32_t C = c * 0xcb1ab31fu;
  // One hash per div x div block of absolute pixels; floor_div keeps blocks whole across zero,
  // e.g. x -1 and -2 share block -1 for div 2.
  auto dots = [&](int64_t div) { return hash_unit(pixel_key(floor_div(x, div), floor_div(y, div), seed) ^ C); };
  switch (type) {
    case 1:
      return dots(2);
    case 2:
      return 0.5f * dots(1) +
             0.5f * hash_unit(pixel_key(floor_div(x, 3), floor_div(y, 3), seed) ^ (C + 0x8dbae5d9u));
    case 3:
      return dots(3);
    case 4:
    case 5:
    case 6: {  // horizontal segments, each row with its own phase
      const int64_t L = type == 4 ? 6 : type == 5 ? 14 : 32;
      const float ph = float(L) * hash_unit(pixel_key(0, y, seed) ^ (C + 0xbc2bfcd8u));
      // Each row's phase moves where its segments of length L break, so the break points vary from
      // row to row.
      const int64_t g = floor_div(int64_t(x) + quiba::sat_cast<int64_t>(ph), L);
      return hash_unit(pixel_key(g, y, seed) ^ C);
    }
    case 7:
    case 8:
    case 9: {  // segments along the diagonals x - y = d
      const int64_t L = type == 7 ? 5 : type == 8 ? 10 : 20;
      // d numbers the diagonal; along it x + y steps by 2 per pixel, so a segment spans about L /
      // 2 pixels.
      const int64_t d = int64_t(x) - int64_t(y);
      const float ph = float(L) * hash_unit(pixel_key(d, 0, seed) ^ (C + 0xab36fc0eu));
      const int64_t g = floor_div(int64_t(x) + int64_t(y) + quiba::sat_cast<int64_t>(ph), L);
      return hash_unit(pixel_key(g, d, seed) ^ (C + 0x9a41fb44u));
    }
    default:
      return dots(1);
  }
}

std::vector<float> mezzotint(const Image& source, const Rect& tile, const TileContext& ctx, uint8_t type,
                             uint32_t seed) {
  std::vector<float> out = Image::crop(source, tile);
  const std::size_t ch = source.channels;
  const bool alpha = ctx.has_alpha != 0;
  const std::size_t colour = ch - (alpha && ch > 0 ? 1 : 0);
  if (out.empty() || colour == 0) return out;
  const PixelFormat fmt = format_of(ctx);
  const std::size_t tw = tile.width();
  for (std::size_t row = 0; row < tile.height(); ++row) {
    const auto y = int32_t(int64_t(tile.y0) + int64_t(row));
    for (std::size_t col = 0; col < tw; ++col) {
      const auto x = int32_t(int64_t(tile.x0) + int64_t(col));
      float* px = out.data() + (row * tw + col) * ch;
      // Strictly greater: a sample equal to its threshold becomes 0.
      auto dot = [&](float v, uint32_t c) { return v > mezzo_threshold(type, x, y, c, seed) ? 1.0f : 0.0f; };
      if (ctx.model == kLab) {
        const auto rgba = ornifex_raster::to_rgba(fmt, px);
        float buf[kMaxChannels];
        const std::size_t n =
            ornifex_raster::from_rgba_into(alpha, ctx.model, {dot(rgba[0], 0), dot(rgba[1], 1), dot(rgba[2], 2), rgba[3]}, buf);
        std::copy_n(buf, std::min(n, ch), px);
      } else {
        // Channel c uses pattern c; alpha, past the colour channels, is untouched.
        for (std::size_t c = 0; c < colour; ++c) px[c] = dot(px[c], uint32_t(c));
      }
    }
  }
  return out;
}

}  // namespace ornifex_algo::pixelate
