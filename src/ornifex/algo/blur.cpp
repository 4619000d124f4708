#include "ornifex/algo/blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/parallel.h"
#include "base/saturate.h"
#include "base/vec4.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/params.h"
#include "ornifex/algo/lib.h"

namespace ornifex_algo::blur {

using ornifex_geom::sat_add;
using ornifex_raster::Interrupt;
using ornifex_raster::Surface;

namespace {

constexpr float kAlphaFloor = 1e-7f;
constexpr uint64_t kMaxMargin = uint64_t(std::numeric_limits<int32_t>::max());

// Colour divided by alpha; colour 0 where alpha is (nearly) zero. Alpha
// keeps its averaged value.
void unpremultiply(float* px, std::size_t pixels, std::size_t c) {
  if (c == 0) return;
  for (std::size_t i = 0; i < pixels; ++i, px += c) {
    const float a = px[c - 1];
    if (a > kAlphaFloor) {
      for (std::size_t k = 0; k + 1 < c; ++k) px[k] = px[k] / a;
    } else {
      for (std::size_t k = 0; k + 1 < c; ++k) px[k] = 0.0f;
    }
  }
}

// The w x h region at (x0, y0) of the tile into buf, transparent black
// outside the tile; with alpha, colour is multiplied by alpha. A region
// within the tile (as every window the engine reads is) is copied and
// multiplied in one pass, into buf as it is when it has the right size.
void padded(const Image& tile, int64_t x0, int64_t y0, std::size_t w, std::size_t h, bool alpha,
            std::vector<float>& buf) {
  const std::size_t c = tile.channels;
  const bool inside = x0 >= tile.rect.x0 && y0 >= tile.rect.y0 && x0 + int64_t(w) <= tile.rect.x1 &&
                      y0 + int64_t(h) <= tile.rect.y1;
  if (inside && c > 0) {
    if (buf.size() != w * h * c) buf.resize(w * h * c);
    for (std::size_t y = 0; y < h; ++y) {
      const float* src = tile.px(int32_t(x0), int32_t(y0 + int64_t(y)));
      float* dst = buf.data() + y * w * c;
      if (!alpha || c == 1) {
        std::memcpy(dst, src, w * c * sizeof(float));
        continue;
      }
      for (std::size_t i = 0; i < w; ++i, src += c, dst += c) {
        const float a = src[c - 1];
        for (std::size_t k = 0; k + 1 < c; ++k) dst[k] = src[k] * a;
        dst[c - 1] = a;
      }
    }
    return;
  }
  buf.assign(w * h * c, 0.0f);
  for (std::size_t y = 0; y < h; ++y) {
    const int64_t sy = y0 + int64_t(y);
    if (sy < tile.rect.y0 || sy >= tile.rect.y1) continue;
    const int64_t x_lo = std::max<int64_t>(x0, tile.rect.x0), x_hi = std::min<int64_t>(x0 + int64_t(w), tile.rect.x1);
    if (x_lo >= x_hi) continue;
    std::memcpy(buf.data() + (y * w + std::size_t(x_lo - x0)) * c, tile.px(int32_t(x_lo), int32_t(sy)),
                std::size_t(x_hi - x_lo) * c * sizeof(float));
  }
  if (alpha) image::premultiply(buf, c, true);
}

using V4 = quiba::v4f;
using quiba::load4;
using quiba::splat4;
using quiba::store4;

// Two doubles side by side, for the 64-bit running sums of four floats.
typedef double V2D __attribute__((vector_size(16)));
typedef float V2F __attribute__((vector_size(8)));
typedef int32_t V4I __attribute__((vector_size(16)));
inline V2D lo2(V4 v) { return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), V2D); }
inline V2D hi2(V4 v) { return __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), V2D); }
inline V4 join4(V2D lo, V2D hi) {
  return __builtin_shufflevector(__builtin_convertvector(lo, V2F), __builtin_convertvector(hi, V2F), 0, 1, 2, 3);
}
inline V2D load2d(const double* p) {
  V2D v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline void store2d(double* p, V2D v) { std::memcpy(p, &v, sizeof(v)); }
// Lanes whose sample a running sum cannot carry (see fxutil::unsafe_in_sum):
// all bits set there.
inline V4I unsafe4(V4 v) {
  V4I bits;
  std::memcpy(&bits, &v, sizeof(bits));
  V4 magnitude;
  const V4I cleared = bits & V4I{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  std::memcpy(&magnitude, &cleared, sizeof(magnitude));
  return ~(magnitude <= splat4(65536.0f));
}
inline bool any4(V4I m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

// acc[i] = sum over k of w[k] x src[off(k) + i] for i < n, summed from zero
// in tap order (the first term added to 0.0f, as a cleared buffer would
// give, so that a product of -0 still sums to +0). Blocks of outputs stay in
// registers across all taps.
template <typename Offset>
void weighted_sum(float* acc, const float* src, std::size_t n, const float* w, std::size_t count, Offset off) {
  if (count == 0) {
    std::fill(acc, acc + n, 0.0f);
    return;
  }
  const V4 zero = splat4(0.0f);
  constexpr std::size_t kLanes = 8;
  std::size_t i = 0;
  for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
    V4 a[kLanes];
    const float* s = src + off(0) + i;
    V4 t = splat4(w[0]);
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes; ++l) a[l] = zero + t * load4(s + 4 * l);
    for (std::size_t k = 1; k < count; ++k) {
      s = src + off(k) + i;
      t = splat4(w[k]);
#pragma GCC unroll 8
      for (std::size_t l = 0; l < kLanes; ++l) a[l] += t * load4(s + 4 * l);
    }
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes; ++l) store4(acc + i + 4 * l, a[l]);
  }
  for (; i + 4 <= n; i += 4) {
    V4 a = zero + splat4(w[0]) * load4(src + off(0) + i);
    for (std::size_t k = 1; k < count; ++k) a += splat4(w[k]) * load4(src + off(k) + i);
    store4(acc + i, a);
  }
  for (; i < n; ++i) {
    float a = 0.0f + w[0] * src[off(0) + i];
    for (std::size_t k = 1; k < count; ++k) a += w[k] * src[off(k) + i];
    acc[i] = a;
  }
}

// weighted_sum with taps `step` floats apart.
void tap_sum(float* acc, const float* src, std::size_t n, std::size_t step, const std::vector<float>& taps) {
  weighted_sum(acc, src, n, taps.data(), taps.size(), [step](std::size_t k) { return std::ptrdiff_t(k * step); });
}

// Running sums are kept in 64-bit floats, which hold any window of 32-bit
// samples of moderate size exactly (a transparent window sums to exactly 0
// after opaque pixels have passed). A sample that is not finite, or so large
// that adding and removing it again would leave a rounding residue, would
// stay in the sum after it left the window; a sum that took one in is
// therefore recomputed from its window as soon as the last such sample has
// left, so that no value moves a result outside the window it lies in.
bool unsafe_element(const float* p, std::size_t elem) {
  bool bad = false;
  for (std::size_t e = 0; e < elem; ++e) bad |= fxutil::unsafe_in_sum(p[e]);
  return bad;
}

// Tracks the unsafe elements a running sum has taken in: after taking
// element i, recompute() tells whether the window starting at `start` no
// longer holds one though the sum still carries it.
struct Taint {
  bool carried = false;
  std::size_t end = 0;  // one past the last unsafe element taken in
  void took(std::size_t i, bool bad) {
    if (!bad) return;
    carried = true;
    end = i + 1;
  }
  bool clean_from(std::size_t start) const { return carried && end <= start; }
};

template <std::size_t E>
void box_pass_fixed(const float* src, std::size_t n, float* dst, std::size_t d, std::size_t w, double scale) {
  double s[E] = {};
  Taint taint;
  const std::size_t init = std::min(w, n);
  for (std::size_t i = 0; i < init; ++i) {
    for (std::size_t e = 0; e < E; ++e) s[e] += double(src[i * E + e]);
    taint.took(i, unsafe_element(src + i * E, E));
  }
  for (std::size_t j = 0; j < d; ++j) {
    for (std::size_t e = 0; e < E; ++e) dst[j * E + e] = float(s[e] * scale);
    if (j + w >= n) continue;
    const float* add = src + (j + w) * E;
    taint.took(j + w, unsafe_element(add, E));
    if (taint.clean_from(j + 1)) {
      for (std::size_t e = 0; e < E; ++e) s[e] = 0.0;
      for (std::size_t i = j + 1; i <= j + w; ++i)
        for (std::size_t e = 0; e < E; ++e) s[e] += double(src[i * E + e]);
      taint = Taint{};
      continue;
    }
    for (std::size_t e = 0; e < E; ++e) s[e] += double(add[e]) - double(src[j * E + e]);
  }
}

// The same for one pixel of four floats, the sums in two vector registers.
template <>
void box_pass_fixed<4>(const float* src, std::size_t n, float* dst, std::size_t d, std::size_t w, double scale) {
  V2D s0{0.0, 0.0}, s1{0.0, 0.0};
  const V2D sc{scale, scale};
  Taint taint;
  auto whole = [&](std::size_t from, std::size_t to) {
    s0 = V2D{0.0, 0.0};
    s1 = V2D{0.0, 0.0};
    for (std::size_t i = from; i < to; ++i) {
      const V4 a = load4(src + i * 4);
      s0 += lo2(a);
      s1 += hi2(a);
      taint.took(i, any4(unsafe4(a)));
    }
  };
  whole(0, std::min(w, n));
  for (std::size_t j = 0; j < d; ++j) {
    store4(dst + j * 4, join4(s0 * sc, s1 * sc));
    if (j + w >= n) continue;
    const V4 a = load4(src + (j + w) * 4), b = load4(src + j * 4);
    taint.took(j + w, any4(unsafe4(a)));
    if (taint.clean_from(j + 1)) {
      taint = Taint{};
      whole(j + 1, j + w + 1);
      continue;
    }
    s0 += lo2(a) - lo2(b);
    s1 += hi2(a) - hi2(b);
  }
}

void box_pass_wide(const float* src, std::size_t n, float* dst, std::size_t d, std::size_t elem, std::size_t w,
                   double scale, std::vector<double>& sums) {
  sums.assign(elem, 0.0);
  double* s = sums.data();
  Taint taint;
  const std::size_t init = std::min(w, n);
  for (std::size_t i = 0; i < init; ++i) {
    const float* p = src + i * elem;
    for (std::size_t e = 0; e < elem; ++e) s[e] += double(p[e]);
    taint.took(i, unsafe_element(p, elem));
  }
  for (std::size_t j = 0; j < d; ++j) {
    float* o = dst + j * elem;
    if (j + w >= n) {
      for (std::size_t e = 0; e < elem; ++e) o[e] = float(s[e] * scale);
      continue;
    }
    const float* add = src + (j + w) * elem;
    const float* sub = src + j * elem;
    if (taint.carried && taint.end <= j + 1 && !unsafe_element(add, elem)) {
      // The window that starts at j + 1 holds no unsafe element any more.
      for (std::size_t e = 0; e < elem; ++e) o[e] = float(s[e] * scale);
      std::fill(s, s + elem, 0.0);
      for (std::size_t i = j + 1; i <= j + w; ++i) {
        const float* p = src + i * elem;
        for (std::size_t e = 0; e < elem; ++e) s[e] += double(p[e]);
      }
      taint = Taint{};
      continue;
    }
    // One pass: the output, the step, and whether the entering element is
    // unsafe.
    const V2D sc{scale, scale};
    V4I bad4{0, 0, 0, 0};
    std::size_t e = 0;
    for (; e + 4 <= elem; e += 4) {
      const V2D s0 = load2d(s + e), s1 = load2d(s + e + 2);
      store4(o + e, join4(s0 * sc, s1 * sc));
      const V4 a = load4(add + e), b = load4(sub + e);
      bad4 |= unsafe4(a);
      store2d(s + e, s0 + (lo2(a) - lo2(b)));
      store2d(s + e + 2, s1 + (hi2(a) - hi2(b)));
    }
    bool bad = any4(bad4);
    for (; e < elem; ++e) {
      const double v = s[e];
      o[e] = float(v * scale);
      bad |= fxutil::unsafe_in_sum(add[e]);
      s[e] = v + (double(add[e]) - double(sub[e]));
    }
    taint.took(j + w, bad);
  }
}

std::vector<std::size_t> radii_of(const std::vector<uint64_t>& widths) {
  std::vector<std::size_t> r;
  r.reserve(widths.size());
  for (uint64_t w : widths) r.push_back(std::size_t(w / 2));
  return r;
}

// Buffers of the per-tile convolution, kept by each pool thread between
// tiles (fresh large allocations cost a page fault per page every time);
// windows larger than this many floats get buffers of their own.
constexpr std::size_t kReusedScratchFloats = std::size_t(1) << 22;
Scratch& thread_scratch() {
  thread_local Scratch s;
  return s;
}

// Buffers of the box passes, kept by each pool thread between lines. A line
// takes them and gives them back after, so that a line that runs nested on
// the same thread (while a reader waits for its own parallel loop) takes
// empty ones instead of sharing them; oversized ones are not kept.
Scratch& box_slot() {
  thread_local Scratch s;
  return s;
}
Scratch take_box_scratch() { return std::exchange(box_slot(), Scratch{}); }
void give_back_box_scratch(Scratch&& s) {
  if (s.cur.size() + s.next.size() + s.sums.size() + 2 * s.wide.size() <= kReusedScratchFloats) box_slot() = std::move(s);
}

uint64_t margin_of(const std::vector<uint64_t>& widths) {
  uint64_t b = 0;
  for (uint64_t w : widths) b = std::min(kMaxMargin, b + std::min(kMaxMargin, w / 2));
  return b;
}

}  // namespace

std::vector<float> gaussian_kernel(float sigma) {
  if (sigma < 0.05f) return {1.0f};
  const int32_t a = quiba::sat_cast<int32_t>(std::ceil(3.0f * sigma));
  std::vector<float> taps;
  taps.reserve(std::size_t(2) * std::size_t(std::max(a, 0)) + 1);
  const float denom = sigma * (sigma + sigma);
  float sum = 0.0f;
  for (int64_t i = -int64_t(a); i <= int64_t(a); ++i) {
    const float w = std::exp(-float(i * i) / denom);
    taps.push_back(w);
    sum += w;
  }
  for (float& t : taps) t = t / sum;
  return taps;
}

std::vector<float> conv_sep(const Image& tile, const Rect& out, const std::vector<float>& taps_h,
                            const std::vector<float>& taps_v, bool alpha) {
  const std::size_t c = tile.channels;
  const std::size_t ow = out.width(), oh = out.height();
  std::vector<float> result;
  if (ow * oh * c == 0) return result;
  const int64_t rx = int64_t(taps_h.size() / 2), ry = int64_t(taps_v.size() / 2);
  const int64_t gx0 = int64_t(out.x0) - rx, gy0 = int64_t(out.y0) - ry;
  const std::size_t gw = ow + 2 * std::size_t(rx), gh = oh + 2 * std::size_t(ry);

  // Source region with transparent black outside the tile.
  Scratch local;
  Scratch& scratch = gw * gh * c <= kReusedScratchFloats ? thread_scratch() : local;
  std::vector<float>& buf = scratch.cur;
  padded(tile, gx0, gy0, gw, gh, alpha, buf);

  // Horizontal pass: output width, region height; taps in order per sample.
  std::vector<float>& hbuf = scratch.next;
  const std::size_t row_out = ow * c;
  if (hbuf.size() != row_out * gh) hbuf.resize(row_out * gh);
  for (std::size_t y = 0; y < gh; ++y) tap_sum(hbuf.data() + y * row_out, buf.data() + y * gw * c, row_out, c, taps_h);
  // Vertical pass, a row at a time into the result, which is written once.
  result.reserve(row_out * oh);
  std::vector<float>& row = scratch.sums;
  if (row.size() != row_out) row.resize(row_out);
  for (std::size_t y = 0; y < oh; ++y) {
    tap_sum(row.data(), hbuf.data() + y * row_out, row_out, row_out, taps_v);
    if (alpha) unpremultiply(row.data(), ow, c);
    result.insert(result.end(), row.begin(), row.end());
  }
  return result;
}

namespace {

// Running sums of a tap list from the left (pre[m] = t_0 + ... + t_m) and
// from the right (suf[m] = t_last + ... + t_(last - m)).
struct TapSums {
  std::vector<float> pre, suf;
  explicit TapSums(const std::vector<float>& taps) : pre(taps.size()), suf(taps.size()) {
    float l = 0.0f, r = 0.0f;
    for (std::size_t m = 0; m < taps.size(); ++m) {
      l += taps[m];
      r += taps[taps.size() - 1 - m];
      pre[m] = l;
      suf[m] = r;
    }
  }
};

// One line of n elements of c floats convolved with taps (2a + 1 of them)
// into d = n - 2a elements written `stride` floats apart. A run of equal
// elements at either end of an element's tap window is weighted at once by
// the sum of its taps; everything in between tap by tap, in order.
void conv_line_runs(const float* line, std::size_t n, std::size_t c, const std::vector<float>& taps,
                    const TapSums& sums, float* out, std::size_t stride, std::vector<uint32_t>& right,
                    std::vector<uint32_t>& left) {
  const std::size_t span = taps.size() - 1;
  if (n <= span) return;
  auto same = [&](std::size_t p, std::size_t q) { return std::memcmp(line + p * c, line + q * c, c * sizeof(float)) == 0; };
  // right[p]: how many elements after p equal it; left[p]: before it.
  right.assign(n, 0);
  left.assign(n, 0);
  for (std::size_t p = n - 1; p-- > 0;)
    if (same(p, p + 1)) right[p] = right[p + 1] + 1;
  for (std::size_t p = 1; p < n; ++p)
    if (same(p, p - 1)) left[p] = left[p - 1] + 1;
  const std::size_t d = n - span;
  float acc[8];
  for (std::size_t j = 0; j < d; ++j) {
    float* o = out + j * stride;
    const std::size_t ml = std::min<std::size_t>(right[j], span);
    const float* lv = line + j * c;
    if (ml == span) {
      for (std::size_t k = 0; k < c; ++k) o[k] = sums.pre[span] * lv[k];
      continue;
    }
    const std::size_t mr = std::min<std::size_t>(left[j + span], span - ml - 1);
    if (c == 4) {
      // The same sums, the four channels side by side.
      V4 a4 = splat4(sums.pre[ml]) * load4(lv);
      for (std::size_t t = ml + 1; t < span - mr; ++t) a4 += splat4(taps[t]) * load4(line + (j + t) * 4);
      a4 += splat4(sums.suf[mr]) * load4(line + (j + span) * 4);
      store4(o, a4);
      continue;
    }
    const bool small = c <= 8;
    float* a = small ? acc : o;
    for (std::size_t k = 0; k < c; ++k) a[k] = sums.pre[ml] * lv[k];
    for (std::size_t t = ml + 1; t < span - mr; ++t) {
      const float w = taps[t];
      const float* v = line + (j + t) * c;
      for (std::size_t k = 0; k < c; ++k) a[k] += w * v[k];
    }
    const float* rv = line + (j + span) * c;
    for (std::size_t k = 0; k < c; ++k) a[k] += sums.suf[mr] * rv[k];
    if (small) std::memcpy(o, acc, c * sizeof(float));
  }
}

}  // namespace

void conv_sep_runs_blocks(const Image& tile, const Rect& out, const std::vector<float>& taps, bool alpha,
                          const std::optional<Rect>& clamp, const BlockSink& sink) {
  const std::size_t c = tile.channels;
  const std::size_t ow = out.width(), oh = out.height();
  if (ow * oh * c == 0 || taps.empty()) return;
  const int64_t r = int64_t(taps.size() / 2);
  const int64_t gx0 = int64_t(out.x0) - r, gy0 = int64_t(out.y0) - r;
  const std::size_t gh = oh + 2 * std::size_t(r);
  const TapSums sums(taps);
  std::vector<uint32_t> right, left;

  // Where a position of the convolution reads: beyond the clamp rect (when
  // given) the nearest position inside it; kOutside where that lies outside
  // the tile (transparent black).
  constexpr int64_t kOutside = std::numeric_limits<int64_t>::min();
  auto source = [&](int64_t v, int32_t lo, int32_t hi, int32_t t0, int32_t t1) -> int64_t {
    if (clamp && hi > lo) v = std::clamp<int64_t>(v, lo, int64_t(hi) - 1);
    return v >= t0 && v < t1 ? v : kOutside;
  };
  auto source_col = [&](int64_t x) {
    return clamp ? source(x, clamp->x0, clamp->x1, tile.rect.x0, tile.rect.x1)
                 : source(x, 0, 0, tile.rect.x0, tile.rect.x1);
  };
  // The rows of the convolution and the source row each reads; the
  // horizontal pass runs once per run of rows that read the same one.
  std::vector<std::size_t> slot_of(gh);
  std::vector<int64_t> slot_row;
  for (std::size_t y = 0; y < gh; ++y) {
    const int64_t sy = clamp ? source(gy0 + int64_t(y), clamp->y0, clamp->y1, tile.rect.y0, tile.rect.y1)
                             : source(gy0 + int64_t(y), 0, 0, tile.rect.y0, tile.rect.y1);
    if (slot_row.empty() || slot_row.back() != sy) slot_row.push_back(sy);
    slot_of[y] = slot_row.size() - 1;
  }
  // Blocks of output columns, as wide as about 1 Mi floats of horizontal
  // results allow, so that the buffers stay small whatever the radius.
  const std::size_t slots = slot_row.size();
  const std::size_t block = std::clamp<std::size_t>((std::size_t(1) << 20) / std::max<std::size_t>(slots * c, 1), 16, ow);
  std::vector<float> hbuf, line, col, px;
  for (std::size_t bx = 0; bx < ow; bx += block) {
    const std::size_t bw = std::min(block, ow - bx);
    const std::size_t row_out = bw * c;
    const std::size_t lw = bw + 2 * std::size_t(r);
    hbuf.assign(slots * row_out, 0.0f);
    // Horizontal pass, one source row at a time; a row equal to the one
    // before gives the same result, which is copied.
    std::vector<float> previous;
    bool have_previous = false;
    for (std::size_t k = 0; k < slots; ++k) {
      line.assign(lw * c, 0.0f);
      if (slot_row[k] != kOutside) {
        const float* row = tile.data.data() + std::size_t(slot_row[k] - tile.rect.y0) * tile.rect.width() * c;
        for (std::size_t i = 0; i < lw; ++i) {
          const int64_t sx = source_col(gx0 + int64_t(bx + i));
          if (sx != kOutside) std::memcpy(line.data() + i * c, row + std::size_t(sx - tile.rect.x0) * c, c * sizeof(float));
        }
      }
      float* dst = hbuf.data() + k * row_out;
      if (have_previous && std::memcmp(previous.data(), line.data(), line.size() * sizeof(float)) == 0) {
        std::memcpy(dst, dst - row_out, row_out * sizeof(float));
        continue;
      }
      previous = line;
      have_previous = true;
      if (alpha) image::premultiply(line, c, true);
      conv_line_runs(line.data(), lw, c, taps, sums, dst, c, right, left);
    }
    // Vertical pass, one column at a time.
    px.assign(oh * row_out, 0.0f);
    col.resize(gh * c);
    for (std::size_t x = 0; x < bw; ++x) {
      for (std::size_t y = 0; y < gh; ++y) {
        const float* from = hbuf.data() + slot_of[y] * row_out + x * c;
        std::copy(from, from + c, col.data() + y * c);
      }
      conv_line_runs(col.data(), gh, c, taps, sums, px.data() + x * c, row_out, right, left);
    }
    if (alpha) unpremultiply(px.data(), bw * oh, c);
    sink(bx, bx + bw, px);
  }
}

std::vector<float> conv_sep_runs(const Image& tile, const Rect& out, const std::vector<float>& taps, bool alpha) {
  const std::size_t c = tile.channels;
  const std::size_t ow = out.width();
  std::vector<float> result(ow * out.height() * c, 0.0f);
  conv_sep_runs_blocks(tile, out, taps, alpha, std::nullopt,
                       [&](std::size_t x0, std::size_t x1, const std::vector<float>& px) {
                         const std::size_t n = (x1 - x0) * c;
                         for (std::size_t y = 0; y < out.height(); ++y)
                           std::memcpy(result.data() + (y * ow + x0) * c, px.data() + y * n, n * sizeof(float));
                       });
  return result;
}

std::optional<std::vector<uint64_t>> box_widths(const FilterParams& params) {
  if (const auto* g = params.get_if<FilterParams::GaussianBlur>()) {
    const float sigma = g->radius;
    if (!(sigma > 4.0f)) return std::nullopt;
    const float e = sigma * (sigma * 12.0f);
    const float ideal = std::sqrt(e / 3.0f + 1.0f);
    int32_t wl = quiba::sat_cast<int32_t>(std::floor(ideal));
    if (wl % 2 == 0) wl = wl - 1;
    wl = std::max(wl, 1);
    const int32_t wu = wl + 2;
    const float fwl = float(wl);
    const float num = e - 3.0f * (fwl * fwl) - 12.0f * fwl - 9.0f;
    const float den = -4.0f * fwl - 4.0f;
    const int32_t m = std::clamp(quiba::sat_round<int32_t>(num / den), 0, 3);
    std::vector<uint64_t> w(3);
    for (int32_t i = 0; i < 3; ++i) w[std::size_t(i)] = uint64_t(i < m ? wl : wu);
    return w;
  }
  if (const auto* b = params.get_if<FilterParams::BoxBlur>()) {
    const float r = b->radius > 0.0f ? b->radius : 0.0f;
    const uint64_t n = quiba::sat_round<uint64_t>(r);
    if (n < 5) return std::nullopt;
    return std::vector<uint64_t>{2 * n + 1};
  }
  return std::nullopt;
}

void box_pass(const float* src, std::size_t n, float* dst, std::size_t d, std::size_t elem, std::size_t r,
              std::vector<double>& sums) {
  const std::size_t w = 2 * r + 1;
  const double scale = 1.0 / double(w);
  switch (elem) {
    case 1: return box_pass_fixed<1>(src, n, dst, d, w, scale);
    case 2: return box_pass_fixed<2>(src, n, dst, d, w, scale);
    case 3: return box_pass_fixed<3>(src, n, dst, d, w, scale);
    case 4: return box_pass_fixed<4>(src, n, dst, d, w, scale);
    case 5: return box_pass_fixed<5>(src, n, dst, d, w, scale);
    default: return box_pass_wide(src, n, dst, d, elem, w, scale, sums);
  }
}

void line_passes(float* out, std::size_t d, std::size_t elem, const std::vector<std::size_t>& radii,
                 Scratch& scratch) {
  if (elem == 0 || radii.empty()) return;
  std::size_t total = 0;
  for (std::size_t r : radii) total += r;
  std::size_t n = d + 2 * total;
  std::size_t after = total;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    after -= radii[i];
    if (i + 1 == radii.size()) {
      box_pass(scratch.cur.data(), n, out, d, elem, radii[i], scratch.wide);
    } else {
      const std::size_t len = d + 2 * after;
      scratch.next.resize(len * elem);
      box_pass(scratch.cur.data(), n, scratch.next.data(), len, elem, radii[i], scratch.wide);
      std::swap(scratch.cur, scratch.next);
      n = len;
    }
  }
}

std::vector<Rect> strips(const Rect& s) {
  std::vector<Rect> out;
  if (s.empty()) return out;
  int64_t x = int64_t(s.x0);
  x = (x >= 0 ? x / 64 : -((-x + 63) / 64)) * 64;
  for (; x < s.x1; x += 64)
    out.push_back(Rect{int32_t(std::max<int64_t>(x, s.x0)), s.y0, int32_t(std::min<int64_t>(x + 64, s.x1)), s.y1});
  return out;
}

std::optional<std::vector<Piece>> box_blur(const Rect& bounds, const Reader& reader, const Rect& strip,
                                           std::size_t channels, bool alpha, const std::vector<uint64_t>& widths,
                                           const Interrupt& interrupt) {
  const std::vector<std::size_t> radii = radii_of(widths);
  const uint64_t b = margin_of(widths);
  const Rect grown = strip.grown(int64_t(b));
  const Rect read = Rect::intersect(grown, bounds);
  const std::vector<Rect> bands = strips(strip);
  const std::size_t c = channels;

  std::vector<Piece> pieces;
  pieces.reserve(bands.size());
  if (read.empty() || c == 0) {
    for (const Rect& band : bands) pieces.push_back(Piece{band, std::vector<float>(std::size_t(band.width()) * band.height() * c, 0.0f)});
    return pieces;
  }
  const std::size_t left = std::size_t(int64_t(read.x0) - (int64_t(strip.x0) - int64_t(b)));
  const std::size_t right = std::size_t((int64_t(strip.x1) + int64_t(b)) - int64_t(read.x1));
  const std::size_t top = std::size_t(int64_t(read.y0) - (int64_t(strip.y0) - int64_t(b)));
  const std::size_t bottom = std::size_t((int64_t(strip.y1) + int64_t(b)) - int64_t(read.y1));

  const std::size_t sw = strip.width(), sh = strip.height();
  const std::size_t rw = read.width(), rh = read.height();
  const std::size_t row_len = sw * c;
  // The row pass writes every value (a cancelled pass's buffer is never
  // read), so the buffer is not cleared first: a large one would be cleared
  // on one thread.
  const std::unique_ptr<float[]> rows_buffer(new float[rh * row_len]);
  float* const rows = rows_buffer.get();

  // Row pass: chunks of 8 rows.
  constexpr std::size_t kChunk = 8;
  const std::size_t chunks = (rh + kChunk - 1) / kChunk;
  quiba::pool::parallel_for(0, chunks, [&](std::size_t ci) {
    Scratch scratch = take_box_scratch();
    std::vector<float> row;
    const std::size_t end = std::min(rh, (ci + 1) * kChunk);
    for (std::size_t i = ci * kChunk; i < end; ++i) {
      if (interrupt.cancelled()) break;
      const int32_t y = int32_t(int64_t(read.y0) + int64_t(i));
      reader(Rect{read.x0, y, read.x1, y + 1}, row);
      if (row.size() != rw * c) row.resize(rw * c, 0.0f);
      if (alpha) image::premultiply(row, c, true);
      scratch.cur.resize((left + rw + right) * c);
      float* line = scratch.cur.data();
      for (std::size_t k = 0; k < left; ++k) std::memcpy(line + k * c, row.data(), c * sizeof(float));
      std::memcpy(line + left * c, row.data(), rw * c * sizeof(float));
      const float* last = row.data() + (rw - 1) * c;
      for (std::size_t k = 0; k < right; ++k) std::memcpy(line + (left + rw + k) * c, last, c * sizeof(float));
      line_passes(rows + i * row_len, sw, c, radii, scratch);
    }
    give_back_box_scratch(std::move(scratch));
  });

  // Column pass: bands of at most 64 columns, one line per band.
  pieces.resize(bands.size());
  quiba::pool::parallel_for(0, bands.size(), [&](std::size_t bi) {
    const Rect& band = bands[bi];
    pieces[bi].rect = band;
    if (interrupt.cancelled()) return;
    const std::size_t v = std::size_t(band.width()) * c;
    const std::size_t off = std::size_t(int64_t(band.x0) - strip.x0) * c;
    Scratch scratch = take_box_scratch();
    scratch.cur.resize((top + rh + bottom) * v);
    float* line = scratch.cur.data();
    const float* first = rows + off;
    const float* last = rows + (rh - 1) * row_len + off;
    std::size_t at = 0;
    for (std::size_t k = 0; k < top; ++k, at += v) std::memcpy(line + at, first, v * sizeof(float));
    for (std::size_t k = 0; k < rh; ++k, at += v) std::memcpy(line + at, rows + k * row_len + off, v * sizeof(float));
    for (std::size_t k = 0; k < bottom; ++k, at += v) std::memcpy(line + at, last, v * sizeof(float));
    std::vector<float>& px = pieces[bi].pixels;
    px.assign(sh * v, 0.0f);
    line_passes(px.data(), sh, v, radii, scratch);
    give_back_box_scratch(std::move(scratch));
    if (alpha) unpremultiply(px.data(), sh * band.width(), c);
  });
  if (interrupt.cancelled()) return std::nullopt;
  return pieces;
}

std::vector<float> box_passes(const Image& tile, const Rect& out, bool alpha, const std::vector<uint64_t>& widths) {
  const std::size_t c = tile.channels;
  const std::size_t ow = out.width();
  std::vector<float> result(ow * out.height() * c, 0.0f);
  if (result.empty()) return result;
  Reader reader = [&](const Rect& r, std::vector<float>& v) {
    v.assign(std::size_t(r.width()) * r.height() * c, 0.0f);
    for (int64_t y = r.y0; y < r.y1; ++y)
      std::memcpy(v.data() + std::size_t(y - r.y0) * r.width() * c, tile.px(r.x0, int32_t(y)),
                  std::size_t(r.width()) * c * sizeof(float));
  };
  auto pieces = box_blur(tile.rect, reader, out, c, alpha, widths, ornifex_raster::interrupt::constant());
  if (!pieces) return result;
  for (const Piece& p : *pieces) {
    const std::size_t pw = p.rect.width();
    if (p.pixels.size() != pw * p.rect.height() * c) continue;
    for (int64_t y = p.rect.y0; y < p.rect.y1; ++y)
      std::memcpy(result.data() + (std::size_t(y - out.y0) * ow + std::size_t(int64_t(p.rect.x0) - out.x0)) * c,
                  p.pixels.data() + std::size_t(y - p.rect.y0) * pw * c, pw * c * sizeof(float));
  }
  return result;
}

std::vector<float> gaussian(const Image& tile, const Rect& out, bool alpha, float sigma) {
  if (auto w = box_widths(FilterParams(FilterParams::GaussianBlur{sigma}))) return box_passes(tile, out, alpha, *w);
  const std::vector<float> taps = gaussian_kernel(sigma);
  return conv_sep(tile, out, taps, taps, alpha);
}

std::vector<float> boxed(const Image& tile, const Rect& out, bool alpha, float radius) {
  if (auto w = box_widths(FilterParams(FilterParams::BoxBlur{radius}))) return box_passes(tile, out, alpha, *w);
  const uint64_t n = quiba::sat_round<uint64_t>(radius > 0.0f ? radius : 0.0f);
  const std::size_t count = std::size_t(2 * n + 1);
  const std::vector<float> taps(count, 1.0f / float(count));
  return conv_sep(tile, out, taps, taps, alpha);
}

std::vector<std::array<float, 2>> motion_offsets(float angle, float distance) {
  const float d = std::fabs(distance);
  const float theta = angle * 0.017453292f;
  const float s = std::sin(theta), c = std::cos(theta);
  const uint64_t n = std::max<uint64_t>(1, quiba::sat_cast<uint64_t>(std::ceil(d)));
  const float dx = c * d, dy = -(s * d);
  std::vector<std::array<float, 2>> points;
  points.reserve(std::size_t(n) + 1);
  for (uint64_t i = 0; i <= n; ++i) {
    const float t = float(i) / float(n) - 0.5f;
    points.push_back({t * dx, t * dy});
  }
  return points;
}

std::vector<MotionTap> motion_taps(float angle, float distance) {
  const std::vector<std::array<float, 2>> points = motion_offsets(angle, distance);
  const float w = 1.0f / float(points.size());
  std::vector<MotionTap> taps;
  // Offset -> position in taps, so that long lists merge in linear time.
  std::unordered_map<uint64_t, std::size_t> seen;
  auto add = [&](int32_t dx, int32_t dy, float bw) {
    if (!(bw > 0.0f)) return;
    const float part = w * bw;
    const uint64_t key = (uint64_t(uint32_t(dx)) << 32) | uint32_t(dy);
    auto [it, fresh] = seen.try_emplace(key, taps.size());
    if (fresh) taps.push_back({dx, dy, 0.0f});
    MotionTap& t = taps[it->second];
    t.weight = t.weight + part;
  };
  for (const auto& [x, y] : points) {
    const float fx = std::floor(x), fy = std::floor(y);
    const float gx = x - fx, gy = y - fy;
    const int32_t ix = quiba::sat_cast<int32_t>(fx), iy = quiba::sat_cast<int32_t>(fy);
    const float hx = 1.0f - gx, hy = 1.0f - gy;
    add(ix, iy, hx * hy);
    add(ix + 1, iy, gx * hy);
    add(ix, iy + 1, hx * gy);
    add(ix + 1, iy + 1, gx * gy);
  }
  return taps;
}

std::vector<float> motion(const Image& tile, const Rect& out, bool alpha, float angle, float distance) {
  if (!(std::fabs(distance) >= 0.5f)) return Image::crop(tile, out);
  const std::vector<MotionTap> taps = motion_taps(angle, distance);
  // The padded source reaches as far as the taps on each side (a long
  // horizontal blur needs no tall margin).
  int64_t left = 0, right = 0, up = 0, down = 0;
  for (const MotionTap& t : taps) {
    left = std::max<int64_t>(left, -int64_t(t.dx));
    right = std::max<int64_t>(right, t.dx);
    up = std::max<int64_t>(up, -int64_t(t.dy));
    down = std::max<int64_t>(down, t.dy);
  }
  const std::size_t c = tile.channels;
  const std::size_t ow = out.width(), oh = out.height();
  std::vector<float> result;
  if (ow * oh * c == 0) return result;
  // The padded source, transparent black outside the tile.
  const int64_t px0 = int64_t(out.x0) - left, py0 = int64_t(out.y0) - up;
  const std::size_t pw = ow + std::size_t(left + right), ph = oh + std::size_t(up + down);
  Scratch local;
  Scratch& scratch = pw * ph * c <= kReusedScratchFloats ? thread_scratch() : local;
  std::vector<float>& buf = scratch.cur;
  padded(tile, px0, py0, pw, ph, alpha, buf);
  // Each tap's offset from the start of an output row's source row, and its
  // weight.
  std::vector<std::ptrdiff_t> offsets;
  std::vector<float> weights;
  offsets.reserve(taps.size());
  weights.reserve(taps.size());
  for (const MotionTap& t : taps) {
    offsets.push_back(std::ptrdiff_t((std::size_t(up + t.dy) * pw + std::size_t(left + t.dx)) * c));
    weights.push_back(t.weight);
  }
  const std::size_t row_out = ow * c;
  result.reserve(row_out * oh);
  std::vector<float>& row = scratch.sums;
  if (row.size() != row_out) row.resize(row_out);
  for (std::size_t y = 0; y < oh; ++y) {
    weighted_sum(row.data(), buf.data() + y * pw * c, row_out, weights.data(), weights.size(),
                 [&](std::size_t k) { return offsets[k]; });
    if (alpha && c > 1) unpremultiply(row.data(), ow, c);
    result.insert(result.end(), row.begin(), row.end());
  }
  return result;
}

namespace {

// The strips of the whole-area box path: full-height column ranges of the
// area, each as wide (in multiples of 64) as kStripBudget allows for the
// rows of the read rect g and of the area.
std::vector<Rect> box_strips(const Rect& area, const Rect& g, std::size_t c) {
  const std::size_t per_column = std::max<std::size_t>(c * (std::size_t(g.height()) + area.height()) * 4, 1);
  std::size_t x_step = kStripBudget / per_column;
  if (x_step <= 64) x_step = 64;
  x_step = x_step / 64 * 64;
  std::vector<Rect> out;
  for (int32_t x = area.x0; x < area.x1;) {
    const int32_t x1 = std::min(sat_add(x, int64_t(x_step)), area.x1);
    out.push_back(Rect{x, area.y0, x1, area.y1});
    x = x1;
  }
  return out;
}

}  // namespace

void apply_box_blur_flat(std::vector<float>& samples, const Rect& bounds, std::size_t channels, bool alpha,
                         const std::vector<uint64_t>& widths) {
  if (bounds.empty() || channels == 0) return;
  const std::size_t c = channels;
  const std::size_t row = std::size_t(bounds.width()) * c;
  const Reader reader = [&](const Rect& r, std::vector<float>& v) {
    const std::size_t n = std::size_t(r.width()) * c;
    v.resize(n * std::size_t(r.height()));
    for (int64_t y = r.y0; y < r.y1; ++y)
      std::memcpy(v.data() + std::size_t(y - r.y0) * n,
                  samples.data() + std::size_t(y - bounds.y0) * row + std::size_t(int64_t(r.x0) - bounds.x0) * c,
                  n * sizeof(float));
  };
  // Every strip reads the source; the pieces are written over it at the end.
  std::vector<Piece> all;
  for (const Rect& strip : box_strips(bounds, bounds, c)) {
    auto pieces = box_blur(bounds, reader, strip, c, alpha, widths, ornifex_raster::interrupt::constant());
    if (!pieces) return;
    for (Piece& p : *pieces) all.push_back(std::move(p));
  }
  quiba::pool::parallel_for(0, all.size(), [&](std::size_t i) {
    const Piece& p = all[i];
    const std::size_t n = std::size_t(p.rect.width()) * c;
    for (int64_t y = p.rect.y0; y < p.rect.y1; ++y)
      std::memcpy(samples.data() + std::size_t(y - bounds.y0) * row + std::size_t(int64_t(p.rect.x0) - bounds.x0) * c,
                  p.pixels.data() + std::size_t(y - p.rect.y0) * n, n * sizeof(float));
  });
}

std::optional<Surface> apply_box_blur(const Surface& source, const Rect& area, std::optional<Rect> clamp,
                                      const std::vector<uint64_t>& widths, const Surface* selection,
                                      const Interrupt& interrupt) {
  Surface out = source.clone();
  if (area.empty()) return out;
  const uint64_t q = margin_of(widths);
  Rect g = area.grown(int64_t(q));
  if (clamp) {
    const Rect met = Rect::intersect(g, *clamp);
    if (!met.empty()) g = met;
  }
  const std::size_t c = source.channels();
  const bool alpha = source.format().has_alpha != 0;
  const Reader reader = [&](const Rect& r, std::vector<float>& v) { source.read_region_into(r, v); };
  const uint32_t packed = source.format().packed();
  const std::vector<float> def = source.default_pixel();

  const std::vector<Rect> strip_rects = box_strips(area, g, c);
  for (std::size_t k = 0; k < strip_rects.size(); ++k) {
    auto pieces = box_blur(g, reader, strip_rects[k], c, alpha, widths, interrupt);
    if (!pieces) return std::nullopt;

    // Pieces of one 256-pixel tile column form a group with its own surface,
    // so the groups can be written in parallel without sharing a tile.
    struct Group {
      std::vector<const Piece*> pieces;
      Rect cover;
      Surface surface;
    };
    std::vector<Group> groups;
    for (const Piece& p : *pieces) {
      if (groups.empty() || (uint32_t(p.rect.x0) ^ uint32_t(groups.back().pieces.front()->rect.x0)) > 255u)
        groups.push_back(Group{{}, p.rect, Surface::with_default(packed, def)});
      Group& gr = groups.back();
      gr.pieces.push_back(&p);
      gr.cover = Rect::union_(gr.cover, p.rect);
    }
    for (Group& gr : groups) gr.surface.put_tiles(out.take_tiles(gr.cover));
    quiba::pool::parallel_for(0, groups.size(), [&](std::size_t gi) {
      Group& gr = groups[gi];
      for (const Piece* p : gr.pieces) {
        if (selection) {
          std::vector<float> mixed = p->pixels;
          const Image img = Image::read(source, p->rect);
          mix_selection(mixed, p->rect, *selection, img);
          gr.surface.write_region(p->rect, mixed);
        } else {
          gr.surface.write_region(p->rect, p->pixels);
        }
      }
    });
    for (Group& gr : groups) {
      std::vector<std::pair<ornifex_geom::TileCoord, ornifex_raster::TileRef>> tiles(gr.surface.tiles().begin(),
                                                                                    gr.surface.tiles().end());
      out.put_tiles(std::move(tiles));
    }
    interrupt.progress(float(k + 1) * 0.98f / float(strip_rects.size()));
  }
  out.prune();
  interrupt.progress(1.0f);
  return out;
}

}  // namespace ornifex_algo::blur
