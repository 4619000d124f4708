#include "ornifex/algo/blur/surface.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/saturate.h"
#include "base/vec4.h"

namespace ornifex_algo::blur {

namespace {

constexpr uint16_t kMarker = 256;  // a level that takes no part

struct Setup {
  int32_t r = 0;     // window radius
  float t = 0.0f;    // cutoff on the 0..1 scale
  int32_t levels = 0;  // 8-bit levels within the cutoff
  std::size_t c = 0, colours = 0;
  Rect grown;  // the output rect grown by r
};

Setup surface_setup(const Image& tile, const Rect& out, bool alpha, float radius, float threshold) {
  Setup s;
  s.r = quiba::sat_round<int32_t>(radius > 0.0f ? radius : 0.0f);
  s.t = (std::max(threshold, 1.0f) / 255.0f) * 2.5f;
  s.levels = std::min(quiba::sat_cast<int32_t>(std::ceil(s.t * 255.0f)), 255);
  s.c = tile.channels;
  s.colours = alpha && s.c > 0 ? s.c - 1 : s.c;
  s.grown = out.grown(s.r);
  return s;
}

// Whether the pixel at (x, y) takes part, and its value in channel k.
struct Source {
  const Image& tile;
  bool alpha;
  bool takes_part(int64_t x, int64_t y) const {
    const float* p = tile.find(x, y);
    if (!alpha) return true;
    return p && p[tile.channels - 1] > 0.0f;
  }
  float value(int64_t x, int64_t y, std::size_t k) const {
    const float* p = tile.find(x, y);
    return p ? p[k] + 0.0f : 0.0f;
  }
};

// Calls f(x, y) for every pixel of the grown rect inside the tile; stops and
// returns false at the first f that does.
template <typename F>
bool all_inside(const Setup& s, const Image& tile, F f) {
  const Rect in = Rect::intersect(s.grown, tile.rect);
  for (int64_t y = in.y0; y < in.y1; ++y)
    for (int64_t x = in.x0; x < in.x1; ++x)
      if (!f(x, y)) return false;
  return true;
}

int32_t level_of(float v) { return quiba::sat_round<int32_t>(v * 255.0f); }

bool exact_level(float v) {
  const int32_t l = level_of(v);
  return l >= 0 && l <= 255 && float(l) / 255.0f == v;
}

// Every pixel of the window weighs its value by its closeness to the
// centre's; pixels that take no part are left out. Four neighbouring output
// pixels run side by side, each in its own lane with the scalar formula's
// operations in their order: a pixel left out adds a zero weight times a zero
// value, which leaves both sums as they are (they start at +0 and never turn
// to -0).
std::vector<float> surface_direct(const Setup& s, const Image& tile, const Rect& out, bool alpha) {
  using quiba::v4f;
  typedef int32_t v4i __attribute__((vector_size(16)));
  std::vector<float> result = Image::crop(tile, out);
  const Source src{tile, alpha};
  const std::size_t ow = out.width(), oh = out.height(), w = std::size_t(2 * s.r + 1);
  const std::size_t gw = s.grown.width(), gh = s.grown.height();
  // The grown rect channel by channel, rows padded so that the last group
  // of four may read past the edge (those lanes are dropped).
  const std::size_t pw = gw + 4;
  std::vector<float> values(s.colours * gh * pw, 0.0f);
  std::vector<int32_t> part(gh * pw, 0);
  for (std::size_t gy = 0; gy < gh; ++gy)
    for (std::size_t gx = 0; gx < gw; ++gx) {
      const int64_t x = int64_t(s.grown.x0) + int64_t(gx), y = int64_t(s.grown.y0) + int64_t(gy);
      if (!src.takes_part(x, y)) continue;
      part[gy * pw + gx] = -1;
      for (std::size_t k = 0; k < s.colours; ++k) values[(k * gh + gy) * pw + gx] = src.value(x, y, k);
    }
  const v4f zero = quiba::splat4(0.0f), one = quiba::splat4(1.0f), t = quiba::splat4(s.t);
  const v4i magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  for (std::size_t k = 0; k < s.colours; ++k) {
    const float* vk = values.data() + k * gh * pw;
    for (std::size_t oy = 0; oy < oh; ++oy)
      for (std::size_t ox = 0; ox < ow; ox += 4) {
        const std::size_t lanes = std::min<std::size_t>(4, ow - ox);
        float centre[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::size_t i = 0; i < lanes; ++i) centre[i] = result[(oy * ow + ox + i) * s.c + k];
        const v4f c = quiba::load4(centre);
        v4f sum = zero, weights = zero;
        for (std::size_t wy = 0; wy < w; ++wy) {
          const float* row = vk + (oy + wy) * pw + ox;
          const int32_t* takes = part.data() + (oy + wy) * pw + ox;
          for (std::size_t wx = 0; wx < w; ++wx) {
            const v4f v = quiba::load4(row + wx);
            v4i m;
            std::memcpy(&m, takes + wx, sizeof m);
            const v4f d = v - c;
            const v4f dist = v4f(v4i(d) & magnitude);
            const v4f x = one - dist / t;
            // max(0, x): x where 0 < x, else +0; then nothing where the
            // pixel takes no part.
            const v4f wt = v4f(v4i(x) & (zero < x) & m);
            sum += wt * v;
            weights += wt;
          }
        }
        for (std::size_t i = 0; i < lanes; ++i)
          if (weights[i] > 0.0f) result[(oy * ow + ox + i) * s.c + k] = sum[i] / weights[i];
      }
  }
  return result;
}

std::optional<std::vector<float>> histogram(const Setup& s, const Image& tile, const Rect& out, bool alpha) {
  if (!all_inside(s, tile, [&](int64_t x, int64_t y) {
        const float* p = tile.find(x, y);
        for (std::size_t k = 0; k < s.colours; ++k)
          if (!exact_level(p[k])) return false;
        return true;
      }))
    return std::nullopt;
  const Source src{tile, alpha};
  const std::size_t gw = s.grown.width(), gh = s.grown.height();
  // Levels of the grown rect, channel by channel.
  std::vector<uint16_t> grid(gw * gh * s.colours);
  for (std::size_t gy = 0; gy < gh; ++gy)
    for (std::size_t gx = 0; gx < gw; ++gx) {
      const int64_t x = int64_t(s.grown.x0) + int64_t(gx), y = int64_t(s.grown.y0) + int64_t(gy);
      const bool part = src.takes_part(x, y);
      for (std::size_t k = 0; k < s.colours; ++k)
        grid[(k * gh + gy) * gw + gx] = part ? uint16_t(std::clamp(level_of(src.value(x, y, k)), 0, 255)) : kMarker;
    }
  std::vector<float> result = Image::crop(tile, out);
  const std::size_t ow = out.width(), oh = out.height(), w = std::size_t(2 * s.r + 1);
  // A centre at level cl weighs level l by weight(l, cl) and adds l's value
  // times that: the two floats depend on the levels alone, so they are
  // computed once per level pair within the cutoff (band[cl][l - cl + levels]).
  const std::size_t span = std::size_t(2 * s.levels + 1);
  std::vector<float> band_weight(256 * span, 0.0f), band_value(256 * span, 0.0f);
  for (int32_t cl = 0; cl < 256; ++cl) {
    const float c = float(cl) / 255.0f;
    for (int32_t l = std::max(cl - s.levels, 0); l < std::min(cl + s.levels + 1, 256); ++l) {
      const float lv = float(l) / 255.0f;
      const float weight = std::max(0.0f, 1.0f - std::fabs(lv - c) / s.t);
      const std::size_t at = std::size_t(cl) * span + std::size_t(l - cl + s.levels);
      band_weight[at] = weight;
      band_value[at] = lv * weight;
    }
  }
  std::vector<uint32_t> hist(257);
  // The levels the window holds, one bit each: the sums below visit only
  // those, in rising order, as the loop over every level did.
  uint64_t present[5];
  auto add = [&](uint16_t v) {
    if (hist[v]++ == 0) present[v >> 6] |= uint64_t(1) << (v & 63);
  };
  auto remove = [&](uint16_t v) {
    if (--hist[v] == 0) present[v >> 6] &= ~(uint64_t(1) << (v & 63));
  };
  for (std::size_t k = 0; k < s.colours; ++k) {
    const uint16_t* g = grid.data() + k * gh * gw;
    for (std::size_t oy = 0; oy < oh; ++oy) {
      // The window of output pixel (ox, oy) is grid columns ox .. ox + w - 1
      // and rows oy .. oy + w - 1.
      std::fill(hist.begin(), hist.end(), 0u);
      std::fill(std::begin(present), std::end(present), uint64_t(0));
      for (std::size_t wy = 0; wy < w; ++wy)
        for (std::size_t wx = 0; wx < w; ++wx) add(g[(oy + wy) * gw + wx]);
      for (std::size_t ox = 0; ox < ow; ++ox) {
        if (ox > 0)
          for (std::size_t wy = 0; wy < w; ++wy) {
            remove(g[(oy + wy) * gw + ox - 1]);
            add(g[(oy + wy) * gw + ox + w - 1]);
          }
        float& o = result[(oy * ow + ox) * s.c + k];
        const int32_t cl = std::max(level_of(o), 0);
        const std::size_t row = std::size_t(cl) * span + std::size_t(s.levels) - std::size_t(cl);  // + l
        const uint32_t lo = uint32_t(std::max(cl - s.levels, 0)), hi = uint32_t(std::min(cl + s.levels + 1, 256));
        double vs = 0.0, ws = 0.0;
        for (uint32_t word = lo >> 6; word <= (hi - 1) >> 6; ++word) {
          uint64_t bits = present[word];
          if (word == lo >> 6) bits &= ~uint64_t(0) << (lo & 63);
          if (word == (hi - 1) >> 6 && (hi & 63) != 0) bits &= ~(~uint64_t(0) << (hi & 63));
          for (; bits != 0; bits &= bits - 1) {
            const uint32_t l = word * 64 + uint32_t(__builtin_ctzll(bits));
            const double n = double(hist[l]);
            vs += n * double(band_value[row + l]);
            ws += n * double(band_weight[row + l]);
          }
        }
        if (ws > 0.0) o = float(vs / ws);
      }
    }
  }
  return result;
}

// Count, sum and sum of squares over ranks, as a binary indexed tree.
class Fenwick {
 public:
  explicit Fenwick(std::size_t n) : n_(n), node_(n + 1) {}
  void clear() { std::fill(node_.begin(), node_.end(), Node{}); }
  void add(std::size_t rank, double sign, double v) {
    for (std::size_t i = rank + 1; i <= n_; i += i & (~i + 1)) {
      node_[i].count += sign;
      node_[i].sum += sign * v;
      node_[i].squares += sign * v * v;
    }
  }
  struct Node {
    double count = 0, sum = 0, squares = 0;
  };
  // Totals over ranks [0, end).
  Node prefix(std::size_t end) const {
    Node t;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) {
      t.count += node_[i].count;
      t.sum += node_[i].sum;
      t.squares += node_[i].squares;
    }
    return t;
  }

 private:
  std::size_t n_;
  std::vector<Node> node_;
};

std::optional<std::vector<float>> distinct(const Setup& s, const Image& tile, const Rect& out, bool alpha) {
  if (!all_inside(s, tile, [&](int64_t x, int64_t y) {
        const float* p = tile.find(x, y);
        for (std::size_t k = 0; k < s.colours; ++k)
          if (!std::isfinite(p[k])) return false;
        return true;
      }))
    return std::nullopt;
  const Source src{tile, alpha};
  const std::size_t gw = s.grown.width(), gh = s.grown.height();
  std::vector<uint8_t> part(gw * gh);
  std::vector<float> values(gw * gh * s.colours);
  for (std::size_t gy = 0; gy < gh; ++gy)
    for (std::size_t gx = 0; gx < gw; ++gx) {
      const int64_t x = int64_t(s.grown.x0) + int64_t(gx), y = int64_t(s.grown.y0) + int64_t(gy);
      part[gy * gw + gx] = src.takes_part(x, y);
      for (std::size_t k = 0; k < s.colours; ++k) values[(k * gh + gy) * gw + gx] = src.value(x, y, k);
    }
  std::vector<float> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  auto rank = [&](float v) { return std::size_t(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin()); };
  std::vector<uint32_t> ranks(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) ranks[i] = uint32_t(rank(values[i]));

  std::vector<float> result = Image::crop(tile, out);
  const std::size_t ow = out.width(), oh = out.height(), w = std::size_t(2 * s.r + 1);
  const double t = s.t;
  Fenwick tree(sorted.size());
  for (std::size_t k = 0; k < s.colours; ++k) {
    const float* vals = values.data() + k * gh * gw;
    const uint32_t* rk = ranks.data() + k * gh * gw;
    auto column = [&](std::size_t gx, std::size_t oy, double sign) {
      for (std::size_t wy = 0; wy < w; ++wy) {
        const std::size_t i = (oy + wy) * gw + gx;
        if (part[i]) tree.add(rk[i], sign, vals[i]);
      }
    };
    for (std::size_t oy = 0; oy < oh; ++oy) {
      tree.clear();
      for (std::size_t wx = 0; wx < w; ++wx) column(wx, oy, 1.0);
      for (std::size_t ox = 0; ox < ow; ++ox) {
        if (ox > 0) {
          column(ox - 1, oy, -1.0);
          column(ox + w - 1, oy, 1.0);
        }
        const double c = vals[(oy + std::size_t(s.r)) * gw + ox + std::size_t(s.r)];
        // Ranks of the values in (c - t, c] and (c, c + t).
        const std::size_t a = std::size_t(
            std::partition_point(sorted.begin(), sorted.end(), [&](float v) { return !(c - double(v) < t); }) -
            sorted.begin());
        const std::size_t b = std::size_t(
            std::partition_point(sorted.begin(), sorted.end(), [&](float v) { return double(v) <= c; }) - sorted.begin());
        const std::size_t e = std::size_t(
            std::partition_point(sorted.begin(), sorted.end(), [&](float v) { return double(v) - c < t; }) -
            sorted.begin());
        const Fenwick::Node pa = tree.prefix(a), pb = tree.prefix(b), pe = tree.prefix(std::max(e, b));
        const double n_lo = pb.count - pa.count, s_lo = pb.sum - pa.sum, q_lo = pb.squares - pa.squares;
        const double n_hi = pe.count - pb.count, s_hi = pe.sum - pb.sum, q_hi = pe.squares - pb.squares;
        const double weights = (s_lo + (t - c) * n_lo + (t + c) * n_hi - s_hi) / t;
        const double sum = (q_lo + (t - c) * s_lo + (t + c) * s_hi - q_hi) / t;
        float& o = result[(oy * ow + ox) * s.c + k];
        if (n_lo + n_hi > 0.5 && weights > 0.0) o = float(sum / weights);
      }
    }
  }
  return result;
}

}  // namespace

SurfaceStrategy surface_strategy(const Image& tile, const Rect& out, bool alpha, float radius, float threshold) {
  const Setup s = surface_setup(tile, out, alpha, radius, threshold);
  const int64_t w = 2 * int64_t(s.r) + 1;
  if (w * w > 2 * int64_t(s.levels) + 4 * w + 1 && all_inside(s, tile, [&](int64_t x, int64_t y) {
        const float* p = tile.find(x, y);
        for (std::size_t k = 0; k < s.colours; ++k)
          if (!exact_level(p[k])) return false;
        return true;
      }))
    return SurfaceStrategy::Histogram;
  if (s.r > 9 && all_inside(s, tile, [&](int64_t x, int64_t y) {
        const float* p = tile.find(x, y);
        for (std::size_t k = 0; k < s.colours; ++k)
          if (!std::isfinite(p[k])) return false;
        return true;
      }))
    return SurfaceStrategy::Distinct;
  return SurfaceStrategy::Direct;
}

std::optional<std::vector<float>> surface_with(SurfaceStrategy strategy, const Image& tile, const Rect& out,
                                               bool alpha, float radius, float threshold) {
  const Setup s = surface_setup(tile, out, alpha, radius, threshold);
  if (s.c == 0 || out.empty() || s.r == 0) return Image::crop(tile, out);
  switch (strategy) {
    case SurfaceStrategy::Histogram: return histogram(s, tile, out, alpha);
    case SurfaceStrategy::Distinct: return distinct(s, tile, out, alpha);
    case SurfaceStrategy::Direct: break;
  }
  return surface_direct(s, tile, out, alpha);
}

std::vector<float> surface(const Image& tile, const Rect& out, bool alpha, float radius, float threshold) {
  const SurfaceStrategy strategy = surface_strategy(tile, out, alpha, radius, threshold);
  if (auto r = surface_with(strategy, tile, out, alpha, radius, threshold)) return std::move(*r);
  return *surface_with(SurfaceStrategy::Direct, tile, out, alpha, radius, threshold);
}

}  // namespace ornifex_algo::blur
