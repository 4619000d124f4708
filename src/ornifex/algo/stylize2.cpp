/*
 * Diffuse, Tiles, Trace Contour, Wind and Extrude each start from a copy of the source over the
 * tile and overwrite pixels in row order. Neighbours are read from source, never from out, so a
 * result does not depend on where tile edges fall. Random choices come from hashing pixel, row,
 * tile or block coordinates with the seed, which makes every tile of a run agree. Extrude also
 * keeps a per-call BlockCache that builds each block's mean colour and height the first time a
 * pixel needs it.
 */
#include "ornifex/algo/stylize2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/hash.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::stylize2 {

namespace {

// The model code tested for CMYK, whose samples are inverted (1 - s) where brightness matters.
constexpr uint8_t kCmyk = 4;
constexpr std::size_t kMaxChannels = 8;
// The all-zero pixel that read returns for positions the source lacks.
constexpr float kZeros[kMaxChannels] = {};

int64_t floor_i64(float v) { return quiba::sat_cast<int64_t>(std::floor(v)); }
int64_t trunc_i64(float v) { return quiba::sat_cast<int64_t>(v); }

// Rounds towards negative infinity for either sign, so -7 / 2 gives -4 and 7 / 2 gives 3.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The source pixel at (x, y), zeros outside its rect.
const float* read(const Image& src, int64_t x, int64_t y) {
  const float* p = src.find(x, y);
  return p ? p : kZeros;
}

// Calls f(x, y, out pixel) for every pixel of the tile, row by row.
template <typename F>
void each_pixel(std::vector<float>& out, const Rect& tile, std::size_t ch, F&& f) {
  // out must hold the tile's pixels in row order with ch samples each, and o steps by one pixel
  // per call.
  float* o = out.data();
  for (int64_t y = tile.y0; y < tile.y1; ++y)
    for (int64_t x = tile.x0; x < tile.x1; ++x, o += ch) f(x, y, o);
}

bool inside(const Rect& r, int64_t x, int64_t y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; }

}  // namespace

std::vector<float> diffuse(const Image& source, const Rect& tile, const TileContext& ctx, uint8_t mode,
                           uint32_t seed) {
  const std::size_t ch = source.channels;
  fxutil::require_channels(ch, "diffuse");
  std::vector<float> out = Image::crop(source, tile);
  const bool alpha = ctx.has_alpha & 1;
  auto lum = [&](const float* p) { return fxutil::luma(ctx.model, alpha, p); };
  // The eight neighbours, counter-clockwise from the right (y grows down).
  static constexpr std::array<std::array<int, 2>, 8> kRing{
      {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};
  each_pixel(out, tile, ch, [&](int64_t x, int64_t y, float* o) {
    const uint32_t k = pixel_key(x, y, seed);
    // Mode 3 blends each pixel with the neighbour closest to it in luma. The ring search starts at
    // a random one of the eight neighbours, and the strict < keeps the first of any equal ones, so
    // ties go in a random direction.
    if (mode == 3) {
      const float c = lum(o);
      const int64_t start = trunc_i64(hash_unit(k ^ 0x6150195du) * 8.0f);
      float least = std::numeric_limits<float>::max();
      int dx = 0, dy = 0;
      for (int64_t i = 0; i < 8; ++i) {
        const auto& off = kRing[std::size_t((start + i) % 8)];
        const float d = std::fabs(lum(read(source, x + off[0], y + off[1])) - c);
        if (d < least) {
          least = d;
          dx = off[0];
          dy = off[1];
        }
      }
      // The pixel stays only when no difference fell below the float maximum, as when every luma
      // is NaN.
      if (dx == 0 && dy == 0) return;
      const float* w = read(source, x + dx, y + dy);
      // Every channel, alpha included, becomes the average of the pixel and that neighbour.
      for (std::size_t c2 = 0; c2 < ch; ++c2) o[c2] = (o[c2] + w[c2]) * 0.5f;
      return;
    }
    // For u in [0, 1), truncating u × 3 and subtracting 1 gives -1, 0 or 1, so the candidate is
    // one of the nine pixels around and including this one.
    const int64_t ny = y + trunc_i64(hash_unit(k ^ 0x9635663eu) * 3.0f) - 1;
    const int64_t nx = x + trunc_i64(hash_unit(k ^ 0xcb1ab31fu) * 3.0f) - 1;
    const float* cand = read(source, nx, ny);
    // Outside normal mode a transparent neighbour never replaces a pixel that
    // shows something.
    if (alpha && mode != 0 && cand[ch - 1] <= 0.0f && o[ch - 1] > 0.0f) return;
    // Mode 1 takes only darker candidates and mode 2 only lighter ones, while mode 0 or any other
    // value always takes it; a candidate outside the source is all zeros.
    const bool take = mode == 1 ? lum(cand) < lum(o) : mode == 2 ? lum(cand) > lum(o) : true;
    if (take) std::copy(cand, cand + ch, o);
  });
  return out;
}

std::vector<float> tiles(const Image& source, const Rect& tile, const TileContext& ctx, const TilesParams& p) {
  const std::size_t ch = source.channels;
  fxutil::require_channels(ch, "tiles");
  std::vector<float> out = Image::crop(source, tile);
  const bool alpha = ctx.has_alpha & 1;
  const int32_t count = std::clamp(p.count, 1, 99);
  const float max_offset = std::clamp(p.max_offset, 0.0f, 99.0f);
  float fg[kMaxChannels] = {}, bg[kMaxChannels] = {};
  // At most ch samples of each fill colour are used, so samples beyond what the conversion gave
  // keep the source value.
  const std::size_t nfg = std::min(ornifex_raster::from_rgba_into(alpha, ctx.model, p.foreground, fg), ch);
  const std::size_t nbg = std::min(ornifex_raster::from_rgba_into(alpha, ctx.model, p.background, bg), ch);
  const Rect& b = ctx.bounds;
  const float W = float(b.width()), H = float(b.height());
  const float shorter = b.empty() ? 0.0f : std::min(W, H);
  // For example, 800 × 600 bounds and count 10 give side 60, and max_offset 10 then gives amp 6, a
  // shift of up to 6 pixels per axis.
  const float side = std::max(shorter / float(count), 1.0f);
  const float amp = (max_offset / 100.0f) * side;
  each_pixel(out, tile, ch, [&](int64_t x, int64_t y, float* o) {
    if (!inside(b, x, y)) return;
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    const float fx = px - float(b.x0), fy = py - float(b.y0);
    const int64_t col = floor_i64(fx / side), row = floor_i64(fy / side);
    bool covered = false;
    float cover_x = 0.0f, cover_y = 0.0f;
    // Row-major order: a later covering tile lies on top.
    for (int64_t r = row - 1; r <= row + 1; ++r) {
      for (int64_t c = col - 1; c <= col + 1; ++c) {
        // max_offset is at most 99, so a tile moves less than one side and only the 3 × 3 cells
        // around the pixel's cell can cover it. Cells before the origin, or starting past the
        // bounds' far edge, have no tile.
        if (c < 0 || r < 0 || !(side * float(c) < W) || !(side * float(r) < H)) continue;
        const uint32_t k = pixel_key(c, r, p.seed);
        // Each tile's shift is hashed from its column, row and seed, so every pixel in every image
        // tile sees the same shift for it.
        const float ox = (2.0f * hash_unit(k ^ 0x983bb0c1u) - 1.0f) * amp;
        const float oy = (2.0f * hash_unit(k ^ 0x635663e0u) - 1.0f) * amp;
        const float ix = fx - ox - side * float(c), iy = fy - oy - side * float(r);
        if (ix >= 0.0f && ix < side && iy >= 0.0f && iy < side) {
          covered = true;
          cover_x = ox;
          cover_y = oy;
        }
      }
    }
    if (covered) {
      // A covered pixel shows the source at the tile's unshifted position, clamped into the
      // bounds.
      const int64_t sx = std::clamp<int64_t>(floor_i64(px - cover_x), b.x0, int64_t(b.x1) - 1);
      const int64_t sy = std::clamp<int64_t>(floor_i64(py - cover_y), b.y0, int64_t(b.y1) - 1);
      const float* s = read(source, sx, sy);
      std::copy(s, s + ch, o);
      return;
    }
    // Uncovered gaps get the background for 0, the foreground for 1, the inverted source colours
    // with alpha kept for 2, and the source as it is for any other value.
    switch (p.fill) {
      case 0:
        std::copy(bg, bg + nbg, o);
        break;
      case 1:
        std::copy(fg, fg + nfg, o);
        break;
      case 2:
        for (std::size_t c = 0; c + (alpha ? 1 : 0) < ch; ++c) o[c] = 1.0f - o[c];
        break;
      default:
        break;
    }
  });
  return out;
}

std::vector<float> trace_contour(const Image& source, const Rect& tile, const TileContext& ctx, float level,
                                 bool upper) {
  const std::size_t ch = source.channels;
  fxutil::require_channels(ch, "trace contour", SIZE_MAX);
  std::vector<float> out = Image::crop(source, tile);
  // With no source pixels, every sample becomes 1, alpha included.
  if (source.rect.empty()) {
    std::fill(out.begin(), out.end(), 1.0f);
    return out;
  }
  const bool cmyk = ctx.model == kCmyk;
  const std::size_t colours = (ctx.has_alpha & 1) ? ch - 1 : ch;
  const float t = std::clamp(level, 0.0f, 255.0f) / 255.0f;
  // Clamping positions to this rect repeats the edge pixels, so the image border never forms a
  // contour. A source outside the bounds uses its own rect instead.
  Rect clip = Rect::intersect(ctx.bounds, source.rect);
  if (clip.empty()) clip = source.rect;
  auto above = [&](int64_t x, int64_t y, std::size_t c) {
    const int64_t cx = std::clamp<int64_t>(x, clip.x0, int64_t(clip.x1) - 1);
    const int64_t cy = std::clamp<int64_t>(y, clip.y0, int64_t(clip.y1) - 1);
    const float s = source.px(int32_t(cx), int32_t(cy))[c];
    // The test is strictly above the level, and CMYK samples are inverted first. Level 128 gives t
    // ≈ 0.502, so 0.6 is above and 0.4 is not.
    return t < (cmyk ? 1.0f - s : s);
  };
  each_pixel(out, tile, ch, [&](int64_t x, int64_t y, float* o) {
    for (std::size_t c = 0; c < colours; ++c) {
      const bool a = above(x, y, c);
      float result = 1.0f;
      // A pixel on the chosen side that has any of its four neighbours on the other side becomes a
      // 0 line. With upper set, a 0.6 pixel beside a 0.4 one is marked, and the 0.4 one stays 1.
      if (a == upper && (above(x + 1, y, c) != a || above(x - 1, y, c) != a || above(x, y + 1, c) != a ||
                         above(x, y - 1, c) != a))
        result = 0.0f;
      // CMYK output is inverted, so the line is full ink.
      o[c] = cmyk ? 1.0f - result : result;
    }
  });
  return out;
}

std::vector<float> wind(const Image& source, const Rect& tile, const TileContext& ctx, uint8_t method,
                        bool from_right, uint32_t seed) {
  const std::size_t ch = source.channels;
  fxutil::require_channels(ch, "wind");
  std::vector<float> out = Image::crop(source, tile);
  const bool alpha = ctx.has_alpha & 1;
  auto lum = [&](const float* p) { return fxutil::luma(ctx.model, alpha, p); };
  // The furthest reach in pixels is 40 for method 1, 12 for method 2 (where it bounds the shift)
  // and 16 otherwise.
  const int64_t longest = method == 1 ? 40 : method == 2 ? 12 : 16;
  const int64_t d = from_right ? -1 : 1;  // a streak's source lies at x - j * d
  const uint32_t S = seed * kKeySeed;
  // Method 2 cuts each row into runs whose period and phase are drawn per row (8 to 39 pixels for
  // hash values in [0, 1)). Every pixel of a run copies from the same random distance upwind.
  if (method == 2) {
    each_pixel(out, tile, ch, [&](int64_t x, int64_t y, float* o) {
      const uint32_t r0 = (uint32_t(uint64_t(y)) * kKeyY) ^ S;
      const int64_t period = trunc_i64(hash_unit(r0 ^ 0x8746aff7u) * 32.0f) + 8;
      const int64_t shift = trunc_i64(hash_unit(r0 ^ 0xdfc7d055u) * float(period));
      // Multiplying by d makes runs follow the wind, and floor_div keeps runs on both sides of x =
      // 0 apart.
      const int64_t g = floor_div(x * d + shift, period);
      const float u = hash_unit(r0 ^ 0x1d7c1635u ^ (uint32_t(uint64_t(g)) * kKeyX));
      const int64_t n = trunc_i64(u * u * float(longest));
      const float* s = read(source, x - n * d, y);
      std::copy(s, s + ch, o);
    });
    return out;
  }
  // The other methods drag colour from edges upwind. Each pixel within reach gets a random streak
  // length, and a streak that reaches x adds weight by its edge strength and by how near x lies to
  // its start.
  const float strength = method == 1 ? 8.0f : 4.0f;
  each_pixel(out, tile, ch, [&](int64_t x, int64_t y, float* o) {
    const uint32_t row = (uint32_t(uint64_t(y)) * kKeyY) ^ S ^ 0xe896c954u;
    float best = 0.0f;
    int64_t at = x;
    for (int64_t j = 1; j <= longest; ++j) {
      const int64_t m = x - j * d;
      const float u = hash_unit(row ^ (uint32_t(uint64_t(m)) * kKeyX));
      // Squaring makes most streaks short, and the floor of 1 lets the nearest pixel always take
      // part.
      const float len = std::max(u * u * float(longest), 1.0f);
      if (!(float(j) <= len)) continue;
      // Edge strength at m is its luma step from the pixel one further upwind.
      const float step = std::fabs(lum(read(source, m, y)) - lum(read(source, m - d, y)));
      // For example, len 10, j 2, step 0.5 and strength 4 give (1 - 2 / 11) × min(2, 1) ≈ 0.82;
      // the strict > below keeps the nearest of equal weights.
      const float w = (1.0f - float(j) / (len + 1.0f)) * std::min(strength * step, 1.0f);
      if (w > best) {
        best = w;
        at = m;
      }
    }
    if (!(best > 0.0f)) return;
    const float* s = read(source, at, y);
    // All channels, alpha included, move towards that pixel by the weight, and with no edge in
    // reach the pixel was left unchanged.
    for (std::size_t c = 0; c < ch; ++c) o[c] = o[c] + (s[c] - o[c]) * best;
  });
  return out;
}

}  // namespace ornifex_algo::stylize2

// The blocks of Extrude.
namespace ornifex_algo::extrude {

namespace {
constexpr uint8_t kCmyk = 4;
constexpr std::size_t kMaxChannels = 8;
}  // namespace

// One block: its mean colour (alpha-weighted) and its height in 0..1.
struct BlockRecord {
  std::array<float, kMaxChannels> mean{};
  float h = 0.0f;
  // Stays false until build fills the record, which is how BlockCache finds unused slots.
  bool built = false;
};

// What every block record is computed from.
struct Environment {
  // Held by reference, so the source and context must outlive the Environment and any cache that
  // uses it.
  const Image& source;
  const TileContext& ctx;
  std::size_t channels;
  bool alpha;
  int64_t s;
  bool level_based;
  uint32_t seed;
};

BlockRecord build(const Environment& env, int64_t i, int64_t j) {
  BlockRecord rec;
  rec.built = true;
  const Rect& b = env.ctx.bounds;
  const int64_t bx0 = std::max<int64_t>(b.x0 + env.s * i, b.x0), bx1 = std::min<int64_t>(b.x0 + env.s * (i + 1), b.x1);
  const int64_t by0 = std::max<int64_t>(b.y0 + env.s * j, b.y0), by1 = std::min<int64_t>(b.y0 + env.s * (j + 1), b.y1);
  // Samples are spaced s / 8 apart, at least 1, so s = 64 reads every 8th pixel, 8 × 8 samples in
  // all. Samples the source lacks still count, as transparent black.
  const int64_t g = std::max<int64_t>(env.s / 8, 1);
  const std::size_t ch = env.channels;
  std::array<float, kMaxChannels> sum{};
  float count = 0.0f;
  for (int64_t y = by0; y < by1; y += g) {
    for (int64_t x = bx0; x < bx1; x += g) {
      count += 1.0f;
      const float* p = env.source.find(x, y);
      if (!p) continue;
      if (env.alpha) {
        for (std::size_t c = 0; c + 1 < ch; ++c) sum[c] += p[ch - 1] * p[c];
        sum[ch - 1] += p[ch - 1];
      } else {
        for (std::size_t c = 0; c < ch; ++c) sum[c] += p[c];
      }
    }
  }
  if (count > 0.0f)
    for (std::size_t c = 0; c < ch; ++c) rec.mean[c] = sum[c] / count;
  if (env.alpha) {
    const float a = rec.mean[ch - 1];
    // Colours were summed weighted by alpha, so this gives the alpha-weighted mean, or 0 when the
    // mean alpha is 1e-7 or less.
    for (std::size_t c = 0; c + 1 < ch; ++c) rec.mean[c] = a > 0.0000001f ? rec.mean[c] / a : 0.0f;
  }
  if (env.level_based)
    rec.h = std::clamp(fxutil::luma(env.ctx.model, env.alpha, rec.mean.data()), 0.0f, 1.0f);
  else
    rec.h = hash_unit(pixel_key(i, j, env.seed) ^ 0xa930b18bu);
  return rec;
}

// The records of the blocks a tile can see, built on first use. A record
// depends only on its block, so keeping all of them (rather than a few
// recent ones) only saves work.
class BlockCache {
 public:
  // Covers i0..i1 and j0..j1 with the upper ends excluded, and an empty range gives no slots.
  BlockCache(const Environment& env, int64_t i0, int64_t j0, int64_t i1, int64_t j1)
      : env_(env), i0_(i0), j0_(j0), cols_(std::max<int64_t>(i1 - i0, 0)),
        recs_(std::size_t(cols_ * std::max<int64_t>(j1 - j0, 0))) {}

  // i and j must lie within the constructor's ranges, because the slot index is not checked. A
  // record is built once and then returned as stored.
  const BlockRecord& block_record(int64_t i, int64_t j) {
    BlockRecord& r = recs_[std::size_t((j - j0_) * cols_ + (i - i0_))];
    if (!r.built) r = build(env_, i, j);
    return r;
  }

 private:
  const Environment& env_;
  int64_t i0_, j0_, cols_;
  std::vector<BlockRecord> recs_;
};

void shade_block(float f, uint8_t model, bool alpha, float* pixel, std::size_t ch, const BlockRecord& rec) {
  const std::size_t colours = alpha ? ch - 1 : ch;
  for (std::size_t c = 0; c < colours; ++c)
    pixel[c] = model == kCmyk ? std::clamp(1.0f - f * (1.0f - rec.mean[c]), 0.0f, 1.0f)
                              : std::clamp(f * rec.mean[c], 0.0f, 1.0f);
  if (alpha) pixel[ch - 1] = rec.mean[ch - 1];
}

// The range of t (0 base, 1 front face) over which a block's column covers
// position p along one axis; false when it never does.
[[gnu::always_inline]] inline bool axis_range(float p, float bc, float d, float half, float& lo, float& hi) {
  // The column's square slides from bc at t = 0 to bc + d at t = 1 and covers p where |rel - t ×
  // d| ≤ half. For example, rel 10, half 5 and d 20 give t from 0.25 to 0.75.
  const float rel = p - bc;
  if (std::fabs(d) < 0.000001f) {
    lo = 0.0f;
    hi = 1.0f;
    return std::fabs(rel) <= half;
  }
  const float t1 = (rel - half) / d, t2 = (half + rel) / d;
  lo = std::max(std::min(t1, t2), 0.0f);
  hi = std::min(std::max(t1, t2), 1.0f);
  return lo <= hi;
}

}  // namespace ornifex_algo::extrude

namespace ornifex_algo::stylize2 {

std::vector<float> extrude(const Image& source, const Rect& tile, const TileContext& ctx, const ExtrudeParams& p) {
  const std::size_t ch = source.channels;
  fxutil::require_channels(ch, "extrude");
  std::vector<float> out = Image::crop(source, tile);
  const Rect& b = ctx.bounds;
  const Rect area = Rect::intersect(tile, b);
  // Tile pixels outside the bounds keep the source copy.
  if (area.empty()) return out;
  const bool alpha = ctx.has_alpha & 1;
  const int64_t s = quiba::sat_round<int64_t>(std::clamp(p.size, 2.0f, 255.0f));
  const float D = std::clamp(p.depth, 0.0f, 255.0f) * 0.25f;
  const float cx = float(int64_t(b.x0) + b.x1) / 2.0f, cy = float(int64_t(b.y0) + b.y1) / 2.0f;
  const float R = std::max(std::hypot(float(b.width()), float(b.height())) * 0.5f, 1.0f);
  const float half = float(s) * 0.5f;
  // A front face moves roughly D pixels at most, about r blocks, so only blocks within r + 1 can
  // cover a pixel. Pyramids never leave their own block.
  const int64_t r = quiba::sat_cast<int64_t>(std::ceil(D / float(s)));
  const int64_t reach = p.pyramids ? 0 : r + 1;

  const extrude::Environment env{source, ctx, ch, alpha, s, p.level_based, p.seed};
  const int64_t bi0 = floor_div(int64_t(area.x0) - b.x0, s), bi1 = floor_div(int64_t(area.x1) - 1 - b.x0, s);
  const int64_t bj0 = floor_div(int64_t(area.y0) - b.y0, s), bj1 = floor_div(int64_t(area.y1) - 1 - b.y0, s);
  // The cache spans the area's blocks widened by reach on each side, the same range that the
  // candidate lists search.
  extrude::BlockCache cache(env, bi0 - reach, bj0 - reach, bi1 + reach + 1, bj1 + reach + 1);

  auto overlaps = [&](int64_t i, int64_t j) {
    const int64_t x0 = b.x0 + s * i, y0 = b.y0 + s * j;
    return x0 < b.x1 && x0 + s > b.x0 && y0 < b.y1 && y0 + s > b.y0;
  };
  // A whole block lies entirely inside the bounds, which mask_incomplete_blocks requires.
  auto whole = [&](int64_t i, int64_t j) {
    const int64_t x0 = b.x0 + s * i, y0 = b.y0 + s * j;
    return x0 >= b.x0 && x0 + s <= b.x1 && y0 >= b.y0 && y0 + s <= b.y1;
  };

  // Whether a block centred at bc can reach position p along one axis at
  // the greatest height (the exact test follows; the slack keeps this one
  // from refusing what rounding there would accept).
  const float most = D / R;
  auto within_reach = [&](float pos, float bc, float c) {
    const float d = (bc - c) * most;
    return pos >= bc - half + std::min(d, 0.0f) - 0.01f && pos <= bc + half + std::max(d, 0.0f) + 0.01f;
  };

  // The candidate rows of blocks within reach of each pixel row, and the
  // candidate columns within reach of each pixel column, in their order: the
  // test along one axis does not depend on the other.
  std::vector<int64_t> cand_j, cand_i;
  // Each offset list starts at 0 and gains one end per pixel row or column, so area row k's
  // candidates are cand_j[from_j[k]] up to cand_j[from_j[k + 1]].
  std::vector<std::size_t> from_j{0}, from_i{0};
  if (!p.pyramids) {
    for (int64_t y = area.y0; y < area.y1; ++y) {
      const int64_t bj = floor_div(y - b.y0, s);
      for (int64_t j = bj - (r + 1); j <= bj + r + 1; ++j)
        if (within_reach(float(y) + 0.5f, float(b.y0 + s * j) + half, cy)) cand_j.push_back(j);
      from_j.push_back(cand_j.size());
    }
    for (int64_t x = area.x0; x < area.x1; ++x) {
      const int64_t bi = floor_div(x - b.x0, s);
      for (int64_t i = bi - (r + 1); i <= bi + r + 1; ++i)
        if (within_reach(float(x) + 0.5f, float(b.x0 + s * i) + half, cx)) cand_i.push_back(i);
      from_i.push_back(cand_i.size());
    }
  }

  float* const base = out.data();
  const std::size_t row_len = std::size_t(tile.width()) * ch;
  for (int64_t y = area.y0; y < area.y1; ++y) {
    for (int64_t x = area.x0; x < area.x1; ++x) {
      float* o = base + std::size_t(y - tile.y0) * row_len + std::size_t(x - tile.x0) * ch;
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      const int64_t bi = floor_div(x - b.x0, s), bj = floor_div(y - b.y0, s);
      if (p.pyramids) {
        // When masking, pixels in incomplete blocks keep the source copy.
        if (p.mask_incomplete_blocks && !whole(bi, bj)) continue;
        const extrude::BlockRecord& rec = cache.block_record(bi, bj);
        const float rx = px - (float(b.x0 + s * bi) + half), ry = py - (float(b.y0 + s * bj) + half);
        const float height = (std::clamp(p.depth, 1.0f, 255.0f) * rec.h / 255.0f) * float(s);
        const auto sign = [](float v) { return std::signbit(v) ? -1.0f : 1.0f; };
        float nx = 0.0f, ny = 0.0f;
        // The larger of |rx| and |ry| picks the facet, with ties going to x, and the normal leans
        // along that axis by the height.
        if (std::fabs(rx) < std::fabs(ry))
          ny = height * sign(ry);
        else
          nx = height * sign(rx);
        // Takes the cosine between the facet normal (nx, ny, half) and the unit light (-0.5, -0.5,
        // 0.70710677). A flat block gives 0.707 and a shade of about 0.99.
        float v = (half * 0.70710677f - 0.5f * ny - 0.5f * nx) / std::sqrt(half * half + ny * ny + nx * nx);
        v = std::max(v, 0.0f);
        extrude::shade_block(v * 0.9f + 0.35f, ctx.model, alpha, o, ch, rec);
        continue;
      }
      const extrude::BlockRecord* best = nullptr;
      int64_t best_i = 0, best_j = 0;
      int face = 0;  // 0 front, 1..4 side walls
      float best_e = 0.0f;
      const std::size_t row = std::size_t(y - area.y0), col = std::size_t(x - area.x0);
      for (std::size_t jj = from_j[row]; jj < from_j[row + 1]; ++jj) {
        const int64_t j = cand_j[jj];
        for (std::size_t ii = from_i[col]; ii < from_i[col + 1]; ++ii) {
          const int64_t i = cand_i[ii];
          if (!overlaps(i, j) || (p.mask_incomplete_blocks && !whole(i, j))) continue;
          const extrude::BlockRecord& rec = cache.block_record(i, j);
          // Only a taller block can replace the current one, so the tallest covering block wins.
          // Equal heights keep the first found in j, then i order.
          if (best && !(rec.h > best->h)) continue;
          // Blocks move outward from the bounds' centre in proportion to their distance from it
          // and their height.
          const float e = D * rec.h / R;
          const float bcx = float(b.x0 + s * i) + half, bcy = float(b.y0 + s * j) + half;
          const float dx = (bcx - cx) * e, dy = (bcy - cy) * e;
          float lox, hix, loy, hiy;
          if (!extrude::axis_range(px, bcx, dx, half, lox, hix) || !extrude::axis_range(py, bcy, dy, half, loy, hiy))
            continue;
          const float lo = std::max(lox, loy), hi = std::min(hix, hiy);
          if (!(lo <= hi)) continue;
          best = &rec;
          best_i = i;
          best_j = j;
          best_e = e;
          // Reaching t = 1 means the pixel is on the front face. Otherwise the axis whose range
          // ends first, with the sign of its displacement, picks the side wall.
          face = hi >= 1.0f ? 0 : hix < hiy ? (dx > 0.0f ? 1 : 2) : (dy > 0.0f ? 3 : 4);
        }
      }
      if (!best) continue;
      if (face == 0 && !p.solid_front_faces) {
        const int64_t left = b.x0 + s * best_i, top = b.y0 + s * best_j;
        const float bcx = float(left) + half, bcy = float(top) + half;
        // The front face shows the block's own source pixels, with the displacement undone and the
        // position kept within the block's square.
        const int64_t sx = std::clamp<int64_t>(floor_i64(px - best_e * (bcx - cx)), left, left + s - 1);
        const int64_t sy = std::clamp<int64_t>(floor_i64(py - best_e * (bcy - cy)), top, top + s - 1);
        const float* src = read(source, sx, sy);
        std::copy(src, src + ch, o);
        continue;
      }
      // Shades are for the front, then the walls for dx > 0, dx ≤ 0, dy > 0 and dy ≤ 0.
      static constexpr float kFaceShade[5] = {1.0f, 0.85f, 0.55f, 0.95f, 0.45f};
      extrude::shade_block(kFaceShade[face], ctx.model, alpha, o, ch, *best);
    }
  }
  return out;
}

}  // namespace ornifex_algo::stylize2
