#include "ornifex/algo/other.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/saturate.h"

namespace ornifex_algo::other {

namespace {

// The minimum ignores a NaN operand (as fmin does, written out so that it
// inlines); the maximum keeps the earlier value unless it is <= the later one.
struct Min {
  static float of(float earlier, float later) { return (later < earlier || earlier != earlier) ? later : earlier; }
  static constexpr float kStart = std::numeric_limits<float>::max();
};
struct Max {
  static float of(float earlier, float later) { return earlier <= later ? later : earlier; }
  static constexpr float kStart = -std::numeric_limits<float>::max();
};

// Scratch of the running extremes, kept by the caller across lines so that a
// tile allocates it once.
struct Scratch {
  std::vector<float> g, h;
};

// running_extreme over `lanes` interleaved sequences at once: value (i, l)
// of n positions lies at in[i * lanes + l]. Blocks of k positions start at
// multiples of k; g holds the extreme from the block's start up to i, h the
// extreme from i to the block's end. out receives (n - k + 1) * lanes values.
template <typename E>
void extreme_lanes(const float* in, std::size_t n, std::size_t lanes, std::size_t k, float* out, Scratch& s) {
  if (k <= 1) {
    std::copy(in, in + n * lanes, out);
    return;
  }
  if (n < k) return;
  if (s.g.size() < n * lanes) s.g.resize(n * lanes), s.h.resize(n * lanes);
  float* g = s.g.data();
  float* h = s.h.data();
  for (std::size_t start = 0; start < n; start += k) {
    const std::size_t end = std::min(start + k, n);
    std::copy(in + start * lanes, in + (start + 1) * lanes, g + start * lanes);
    for (std::size_t i = start + 1; i < end; ++i) {
      const float* src = in + i * lanes;
      const float* prev = g + (i - 1) * lanes;
      float* gi = g + i * lanes;
      for (std::size_t l = 0; l < lanes; ++l) gi[l] = E::of(prev[l], src[l]);
    }
    std::copy(in + (end - 1) * lanes, in + end * lanes, h + (end - 1) * lanes);
    for (std::size_t i = end - 1; i-- > start;) {
      const float* src = in + i * lanes;
      const float* next = h + (i + 1) * lanes;
      float* hi = h + i * lanes;
      for (std::size_t l = 0; l < lanes; ++l) hi[l] = E::of(src[l], next[l]);
    }
  }
  for (std::size_t i = 0; i + k <= n; ++i) {
    const float* a = h + i * lanes;
    const float* b = g + (i + k - 1) * lanes;
    float* o = out + i * lanes;
    for (std::size_t l = 0; l < lanes; ++l) o[l] = E::of(a[l], b[l]);
  }
}

// The pixels x0..x1 of row y of the image: in place when the image holds
// them all, else copied into `row` with zeros where it holds none.
const float* row_of(const Image& image, int64_t y, int64_t x0, int64_t x1, std::vector<float>& row) {
  if (const float* p = image.find(x0, y); p && x1 <= image.rect.x1) return p;
  const std::size_t ch = image.channels;
  row.assign(std::size_t(x1 - x0) * ch, 0.0f);
  if (y < image.rect.y0 || y >= image.rect.y1) return row.data();
  const int64_t a = std::max<int64_t>(x0, image.rect.x0), b = std::min<int64_t>(x1, image.rect.x1);
  if (a < b) std::memcpy(row.data() + std::size_t(a - x0) * ch, image.find(a, y), std::size_t(b - a) * ch * sizeof(float));
  return row.data();
}

template <typename E>
std::vector<float> square(const Image& image, const Rect& area, int64_t R) {
  const std::size_t ch = image.channels;
  const std::size_t w = area.width(), h = area.height();
  const std::size_t k = std::size_t(2 * R + 1);
  const std::size_t rows = h + 2 * std::size_t(R);
  // Horizontal pass over the area's rows extended by R above and below.
  std::vector<float> mid(rows * w * ch), row;
  Scratch s;
  for (std::size_t r = 0; r < rows; ++r) {
    const float* in = row_of(image, int64_t(area.y0) - R + int64_t(r), int64_t(area.x0) - R, int64_t(area.x1) + R, row);
    extreme_lanes<E>(in, w + 2 * std::size_t(R), ch, k, mid.data() + r * w * ch, s);
  }
  // Vertical pass: the columns of the intermediate rows, all at once.
  std::vector<float> out(h * w * ch);
  extreme_lanes<E>(mid.data(), rows, w * ch, k, out.data(), s);
  return out;
}

template <typename E>
std::vector<float> disc(const Image& image, const Rect& area, float r, int64_t R) {
  const std::size_t ch = image.channels;
  const std::size_t w = area.width(), h = area.height();
  std::vector<float> out(h * w * ch, E::kStart), row, part(w * ch);
  Scratch s;
  // The chord half-width of every row of the disc.
  std::vector<int64_t> half(std::size_t(2 * R + 1));
  for (int64_t dy = -R; dy <= R; ++dy) {
    const float fy = float(dy);
    half[std::size_t(dy + R)] = quiba::sat_cast<int64_t>(std::floor(std::sqrt(std::max(r * r - fy * fy, 0.0f)) + 0.0001f));
  }
  for (std::size_t y = 0; y < h; ++y) {
    float* o = out.data() + y * w * ch;
    for (int64_t dy = -R; dy <= R; ++dy) {
      const int64_t hw = half[std::size_t(dy + R)];
      const float* in = row_of(image, int64_t(area.y0) + int64_t(y) + dy, int64_t(area.x0) - hw, int64_t(area.x1) + hw, row);
      extreme_lanes<E>(in, w + 2 * std::size_t(hw), ch, std::size_t(2 * hw + 1), part.data(), s);
      for (std::size_t i = 0; i < w * ch; ++i) o[i] = E::of(o[i], part[i]);
    }
  }
  return out;
}

}  // namespace

void running_extreme(const std::vector<float>& in, std::size_t k, bool maximum, std::vector<float>& out) {
  const std::size_t n = in.size();
  out.assign(k <= 1 ? n : (n < k ? 0 : n - k + 1), 0.0f);
  Scratch s;
  if (maximum) extreme_lanes<Max>(in.data(), n, 1, k, out.data(), s);
  else extreme_lanes<Min>(in.data(), n, 1, k, out.data(), s);
}

std::vector<float> min_max_preserve(const Image& image, const Rect& area, bool maximum, uint8_t preserve,
                                    float radius) {
  if (area.empty() || image.channels == 0) return Image::crop(image, area);
  const float r = radius > 0.0f ? radius : 0.0f;  // NaN counts as 0
  if (preserve == 1) {
    const int64_t R = quiba::sat_cast<int64_t>(std::floor(r));
    if (R == 0) return Image::crop(image, area);
    return maximum ? disc<Max>(image, area, r, R) : disc<Min>(image, area, r, R);
  }
  const int64_t R = quiba::sat_round<int64_t>(r);
  if (R == 0) return Image::crop(image, area);
  return maximum ? square<Max>(image, area, R) : square<Min>(image, area, R);
}

std::vector<float> offset(const Image& image, const Rect& area, const TileContext& ctx, int32_t horizontal,
                          int32_t vertical, uint8_t undefined_areas) {
  const std::size_t ch = image.channels;
  std::vector<float> out = Image::crop(image, area);
  if (area.empty() || ch == 0) return out;
  const Rect& b = ctx.bounds;
  if (b.empty()) {
    std::fill(out.begin(), out.end(), 0.0f);
    return out;
  }
  // Positions in 64 bits: a shift of the whole 32-bit range never overflows.
  const int64_t bw = std::max<int64_t>(b.width(), 1), bh = std::max<int64_t>(b.height(), 1);
  auto wrap = [](int64_t v, int64_t lo, int64_t n) {
    const int64_t m = (v - lo) % n;
    return lo + (m < 0 ? m + n : m);
  };
  const std::size_t w = area.width();
  for (int64_t y = area.y0; y < area.y1; ++y) {
    for (int64_t x = area.x0; x < area.x1; ++x) {
      int64_t sx = x - horizontal, sy = y - vertical;
      const float* p = nullptr;
      if (sx >= b.x0 && sx < b.x1 && sy >= b.y0 && sy < b.y1) {
        p = image.find(sx, sy);
      } else if (undefined_areas == 1) {  // repeat the edge
        p = image.find(std::clamp<int64_t>(sx, b.x0, int64_t(b.x1) - 1), std::clamp<int64_t>(sy, b.y0, int64_t(b.y1) - 1));
      } else if (undefined_areas != 2) {  // wrap around
        p = image.find(wrap(sx, b.x0, bw), wrap(sy, b.y0, bh));
      }
      float* o = out.data() + (std::size_t(y - area.y0) * w + std::size_t(x - area.x0)) * ch;
      if (p) std::copy(p, p + ch, o);
      else std::fill(o, o + ch, 0.0f);
    }
  }
  return out;
}

}  // namespace ornifex_algo::other
