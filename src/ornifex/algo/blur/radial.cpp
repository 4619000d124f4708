#include "ornifex/algo/blur/radial.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/parallel.h"
#include "base/saturate.h"
#include "base/vec4.h"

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

// Where sample j of a pixel at (dx, dy) from the centre lies, from its
// pattern entry e.
template <bool Zoom>
std::pair<float, float> position_of(float cx, float cy, float dx, float dy, std::pair<float, float> e) {
  if constexpr (Zoom) return {cx + dx * e.second, cy + dy * e.second};
  const auto [s, c] = e;
  return {cx + dx * c - dy * s, cy + dx * s + dy * c};
}

std::pair<float, float> position(bool zoom, float cx, float cy, float dx, float dy, std::pair<float, float> e) {
  return zoom ? position_of<true>(cx, cy, dx, dy, e) : position_of<false>(cx, cy, dx, dy, e);
}

}  // namespace

void sample_generic(const Image& tile, float* acc, float sx, float sy, bool premultiplied) {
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

namespace {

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

// The accumulator of one pixel: N floats, four of them as one vector.
template <std::size_t N>
struct Acc {
  float v[N] = {};
  void get(float* to) const { std::copy(v, v + N, to); }
  void set(const float* from) { std::copy(from, from + N, v); }
};
template <>
struct Acc<4> {
  quiba::v4f v = {0.0f, 0.0f, 0.0f, 0.0f};
  void get(float* to) const { quiba::store4(to, v); }
  void set(const float* from) { v = quiba::load4(from); }
};

// acc += weight x pixel p (colour premultiplied by p's alpha when asked).
template <std::size_t N, bool Premultiplied>
inline void add_weighted(Acc<N>& acc, const float* p, float wt) {
  if constexpr (N == 4) {
    const quiba::v4f v = quiba::load4(p);
    if constexpr (Premultiplied) {
      // The alpha lane is multiplied by 1, which leaves it as it is.
      const quiba::v4f a = {p[3], p[3], p[3], 1.0f};
      acc.v += (v * a) * quiba::splat4(wt);
    } else {
      acc.v += v * quiba::splat4(wt);
    }
  } else if constexpr (Premultiplied) {
    const float a = p[N - 1];
    for (std::size_t i = 0; i + 1 < N; ++i) acc.v[i] += (p[i] * a) * wt;
    acc.v[N - 1] += a * wt;
  } else {
    for (std::size_t i = 0; i < N; ++i) acc.v[i] += p[i] * wt;
  }
}

// The tile as the fixed samplers read it.
struct View {
  const float* data;
  int64_t x0, y0;
  // The top-left neighbour's range past x0 and y0: width - 1 and height - 1
  // (nothing for an empty tile).
  uint64_t last_x, last_y;
  std::size_t stride;  // floats per row
  explicit View(const Image& tile)
      : data(tile.data.data()),
        x0(tile.rect.x0),
        y0(tile.rect.y0),
        last_x(tile.rect.width() > 0 ? uint64_t(tile.rect.width()) - 1 : 0),
        last_y(tile.rect.height() > 0 ? uint64_t(tile.rect.height()) - 1 : 0),
        stride(std::size_t(tile.rect.width()) * tile.channels) {}
};

// The neighbours of a sample near the tile's edge, each checked on its own,
// and positions far from any tile (or not finite), which sample_generic
// handles.
template <std::size_t N, bool Premultiplied>
[[gnu::noinline]] void sample_edge(const Image& tile, Acc<N>& acc, float sx, float sy) {
  float a[N];
  acc.get(a);
  sample_generic(tile, a, sx, sy, Premultiplied);
  acc.set(a);
}

// sample_generic for N channels: a sample whose four neighbours lie inside
// the tile takes them without further checks.
template <std::size_t N, bool Premultiplied>
[[gnu::always_inline]] inline void sample_fixed(const View& t, const Image& tile, Acc<N>& acc, float sx, float sy) {
  const float tx = sx - 0.5f, ty = sy - 0.5f;
  // Within this range a truncation followed by one step down is the exact
  // floor, and the neighbours' coordinates fit the tile's integers.
  constexpr float kNear = 1073741824.0f;  // 2^30
  if (!(std::fabs(tx) < kNear && std::fabs(ty) < kNear)) return sample_edge<N, Premultiplied>(tile, acc, sx, sy);
  int64_t ix = quiba::sat_cast<int32_t>(tx), iy = quiba::sat_cast<int32_t>(ty);
  float bx = float(ix), by = float(iy);
  if (bx > tx) bx -= 1.0f, --ix;
  if (by > ty) by -= 1.0f, --iy;
  if (!(uint64_t(ix - t.x0) < t.last_x && uint64_t(iy - t.y0) < t.last_y))
    return sample_edge<N, Premultiplied>(tile, acc, sx, sy);
  const float fx = tx - bx, fy = ty - by;
  const float w0 = (1.0f - fx) * (1.0f - fy), w1 = fx * (1.0f - fy), w2 = (1.0f - fx) * fy, w3 = fx * fy;
  const float* p = t.data + std::size_t(iy - t.y0) * t.stride + std::size_t(ix - t.x0) * N;
  const float* q = p + t.stride;
  Acc<N> a = acc;
  if (w0 > 0.0f) add_weighted<N, Premultiplied>(a, p, w0);
  if (w1 > 0.0f) add_weighted<N, Premultiplied>(a, p + N, w1);
  if (w2 > 0.0f) add_weighted<N, Premultiplied>(a, q, w2);
  if (w3 > 0.0f) add_weighted<N, Premultiplied>(a, q + N, w3);
  acc = a;
}

// Whether the lane form below may run on tile: its neighbours' coordinates
// relative to the tile and their offsets into its data fit 32-bit lanes, and
// the tile has the four pixels that lanes taking no part read instead.
bool lanes_fit(const Image& tile) {
  constexpr int64_t kSide = int64_t(1) << 30;
  const Rect& r = tile.rect;
  return r.width() >= 2 && r.height() >= 2 && r.width() < kSide && r.height() < kSide && r.x0 >= -kSide &&
         r.x0 <= kSide && r.y0 >= -kSide && r.y0 <= kSide && tile.data.size() < (std::size_t(1) << 31);
}

// Vectors of W lanes, one pixel of a block in each.
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
  typedef uint32_t U __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef int32_t I __attribute__((vector_size(32)));
  typedef uint32_t U __attribute__((vector_size(32)));
};

// sat_cast<int32_t> for every lane, four at a time.
template <int W>
[[gnu::always_inline]] inline void sat_cast_lanes(const typename Lanes<W>::F& v, typename Lanes<W>::I& to) {
  if constexpr (W == 4) {
    to = quiba::sat_cast4_i32(v);
  } else {
    const quiba::v4i lo = quiba::sat_cast4_i32(__builtin_shufflevector(v, v, 0, 1, 2, 3));
    const quiba::v4i hi = quiba::sat_cast4_i32(__builtin_shufflevector(v, v, 4, 5, 6, 7));
    to = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

// Whether any lane of m is set, without looking at the lanes one by one.
template <int W>
[[gnu::always_inline]] inline bool any_lane(const typename Lanes<W>::I& m) {
  quiba::v4i four;
  if constexpr (W == 4)
    four = m;
  else
    four = __builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7);
  uint64_t half[2];
  std::memcpy(half, &four, sizeof half);
  return (half[0] | half[1]) != 0;
}

// W pixels of a block at one step j, side by side: each lane computes its
// pixel's sample position, top-left neighbour and bilinear weights with the
// operations of sample_fixed in their order.
template <bool Zoom, int W>
struct Group {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  using U = typename Lanes<W>::U;

  F sx, sy;          // the sample positions
  I inside;          // all four neighbours inside the tile (else the edge path)
  U off;             // the top-left neighbour's offset into the tile's data
  F w0, w1, w2, w3;  // the neighbours' weights

  struct Frame {
    F cx, cy;
    U x0, y0, last_x, last_y;
    uint32_t stride, channels;
    Frame(const View& t, const Plan& plan, std::size_t c)
        : cx(F{} + plan.cx),
          cy(F{} + plan.cy),
          x0(U{} + uint32_t(int32_t(t.x0))),
          y0(U{} + uint32_t(int32_t(t.y0))),
          last_x(U{} + uint32_t(t.last_x)),
          last_y(U{} + uint32_t(t.last_y)),
          stride(uint32_t(t.stride)),
          channels(uint32_t(c)) {}
  };

  // dx, dy: the pixels' offsets from the centre; es, ec: their pattern
  // entries for this step.
  [[gnu::always_inline]] Group(const Frame& f, const float* dx, const float* dy, const F& es, const F& ec) {
    F vdx, vdy;
    std::memcpy(&vdx, dx, sizeof vdx);
    std::memcpy(&vdy, dy, sizeof vdy);
    if constexpr (Zoom) {
      sx = f.cx + vdx * ec;
      sy = f.cy + vdy * ec;
    } else {
      sx = f.cx + vdx * ec - vdy * es;
      sy = f.cy + vdx * es + vdy * ec;
    }
    const F half = F{} + 0.5f, one = F{} + 1.0f, near = F{} + 1073741824.0f;
    const F tx = sx - half, ty = sy - half;
    const I magnitude = I{} + 0x7fffffff;
    const I close = (F(I(tx) & magnitude) < near) & (F(I(ty) & magnitude) < near);
    I ix, iy;
    sat_cast_lanes<W>(tx, ix);
    sat_cast_lanes<W>(ty, iy);
    F bx = __builtin_convertvector(ix, F), by = __builtin_convertvector(iy, F);
    const I down_x = bx > tx, down_y = by > ty;
    // Less +0 where the truncation was the floor already: bx is never -0.
    bx -= F(I(one) & down_x);
    by -= F(I(one) & down_y);
    ix += down_x;
    iy += down_y;
    const U rx = U(ix) - f.x0, ry = U(iy) - f.y0;
    inside = close & I(rx < f.last_x) & I(ry < f.last_y);
    const F fx = tx - bx, fy = ty - by;
    const F gx = one - fx, gy = one - fy;
    w0 = gx * gy;
    w1 = fx * gy;
    w2 = gx * fy;
    w3 = fx * fy;
    off = ry * f.stride + rx * f.channels;
  }
};

// Every pixel of a group of four adds its own four neighbours to its own accumulator,
// as sample_fixed would.
template <std::size_t N, bool Premultiplied, bool Zoom, int L>
[[gnu::always_inline]] inline void add_lane(const View& t, const Image& tile, Acc<N>* acc, const Group<Zoom, 4>& q,
                                            const quiba::v4i& active, const quiba::v4i& positive) {
  if (!active[L]) return;
  if (!q.inside[L]) return sample_edge<N, Premultiplied>(tile, acc[L], q.sx[L], q.sy[L]);
  const float* p = t.data + q.off[L];
  const float* b = p + t.stride;
  Acc<N> a = acc[L];
  if (positive[L]) {
    add_weighted<N, Premultiplied>(a, p, q.w0[L]);
    add_weighted<N, Premultiplied>(a, p + N, q.w1[L]);
    add_weighted<N, Premultiplied>(a, b, q.w2[L]);
    add_weighted<N, Premultiplied>(a, b + N, q.w3[L]);
  } else {
    if (q.w0[L] > 0.0f) add_weighted<N, Premultiplied>(a, p, q.w0[L]);
    if (q.w1[L] > 0.0f) add_weighted<N, Premultiplied>(a, p + N, q.w1[L]);
    if (q.w2[L] > 0.0f) add_weighted<N, Premultiplied>(a, b, q.w2[L]);
    if (q.w3[L] > 0.0f) add_weighted<N, Premultiplied>(a, b + N, q.w3[L]);
  }
  acc[L] = a;
}

template <std::size_t N, bool Premultiplied, bool Zoom>
[[gnu::always_inline]] inline void add_group(const View& t, const Image& tile, Acc<N>* acc, const Group<Zoom, 4>& q,
                                             const quiba::v4i& active) {
  const quiba::v4f zero = {};
  const quiba::v4i positive = (q.w0 > zero) & (q.w1 > zero) & (q.w2 > zero) & (q.w3 > zero);
  add_lane<N, Premultiplied, Zoom, 0>(t, tile, acc, q, active, positive);
  add_lane<N, Premultiplied, Zoom, 1>(t, tile, acc, q, active, positive);
  add_lane<N, Premultiplied, Zoom, 2>(t, tile, acc, q, active, positive);
  add_lane<N, Premultiplied, Zoom, 3>(t, tile, acc, q, active, positive);
}

// W RGBA pixels' sums channel by channel, each channel's lanes the pixels'.
template <int W>
struct Sums {
  typename Lanes<W>::F c[4];
};

// An RGBA group adds its neighbours channel by channel, all its pixels at
// once. A neighbour that takes no part (its weight is not above 0, its pixel
// is inactive at this step or on the edge path) adds +0, which leaves a sum as
// it is: sums start at +0 and never turn to -0.
template <bool Premultiplied, bool Zoom, int W>
[[gnu::always_inline]] inline void add_group_rgba(const View& t, const Image& tile, Sums<W>& acc,
                                                  const Group<Zoom, W>& q, const typename Lanes<W>::I& active) {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  using U = typename Lanes<W>::U;
  const I take = active & q.inside;
  const U off = take ? q.off : U{};
  // The lanes' pixels, named one by one so that they stay in registers.
  const float* const p0 = t.data + off[0];
  const float* const p1 = t.data + off[1];
  const float* const p2 = t.data + off[2];
  const float* const p3 = t.data + off[3];
  const float *p4 = nullptr, *p5 = nullptr, *p6 = nullptr, *p7 = nullptr;
  if constexpr (W == 8) {
    p4 = t.data + off[4];
    p5 = t.data + off[5];
    p6 = t.data + off[6];
    p7 = t.data + off[7];
  }
  const auto add = [&](std::size_t at, const F& wt) {
    F a, b, c, d;
    if constexpr (W == 4) {
      a = quiba::load4(p0 + at), b = quiba::load4(p1 + at), c = quiba::load4(p2 + at), d = quiba::load4(p3 + at);
    } else {
      // Pixels l and l + 4 share a vector, one in each half.
      a = __builtin_shufflevector(quiba::load4(p0 + at), quiba::load4(p4 + at), 0, 1, 2, 3, 4, 5, 6, 7);
      b = __builtin_shufflevector(quiba::load4(p1 + at), quiba::load4(p5 + at), 0, 1, 2, 3, 4, 5, 6, 7);
      c = __builtin_shufflevector(quiba::load4(p2 + at), quiba::load4(p6 + at), 0, 1, 2, 3, 4, 5, 6, 7);
      d = __builtin_shufflevector(quiba::load4(p3 + at), quiba::load4(p7 + at), 0, 1, 2, 3, 4, 5, 6, 7);
    }
    F r, g, bl, al;
    if constexpr (W == 4) {
      const F ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5), cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5);
      const F ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7), cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
      r = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
      g = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
      bl = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
      al = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
    } else {
      const F ab_lo = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
      const F cd_lo = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
      const F ab_hi = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
      const F cd_hi = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
      r = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 8, 9, 4, 5, 12, 13);
      g = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 10, 11, 6, 7, 14, 15);
      bl = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 8, 9, 4, 5, 12, 13);
      al = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 10, 11, 6, 7, 14, 15);
    }
    const I m = take & (wt > F{});
    if constexpr (Premultiplied) {
      acc.c[0] += F(I((r * al) * wt) & m);
      acc.c[1] += F(I((g * al) * wt) & m);
      acc.c[2] += F(I((bl * al) * wt) & m);
    } else {
      acc.c[0] += F(I(r * wt) & m);
      acc.c[1] += F(I(g * wt) & m);
      acc.c[2] += F(I(bl * wt) & m);
    }
    acc.c[3] += F(I(al * wt) & m);
  };
  add(0, q.w0);
  add(4, q.w1);
  add(t.stride, q.w2);
  add(t.stride + 4, q.w3);
  const I edge = active & ~q.inside;
  if (!any_lane<W>(edge)) return;
  for (int l = 0; l < W; ++l)
    if (edge[l]) {
      float a[4] = {acc.c[0][l], acc.c[1][l], acc.c[2][l], acc.c[3][l]};
      sample_generic(tile, a, q.sx[l], q.sy[l], Premultiplied);
      for (int k = 0; k < 4; ++k) acc.c[k][l] = a[k];
    }
}

// The pattern entries of pixels i .. i + 3 at step j (the last one of a pixel
// that has fewer steps), built in registers: lanes written one by one would
// go through memory and stall the vector loads behind them.
[[gnu::always_inline]] inline void entries4(const std::pair<float, float>* offsets, const uint64_t* start,
                                            const uint64_t* n, uint64_t j, quiba::v4f& es, quiba::v4f& ec) {
  typedef double v2d __attribute__((vector_size(16)));
  static_assert(sizeof(std::pair<float, float>) == sizeof(double));
  const auto entry = [&](std::size_t l) {
    double e;
    std::memcpy(&e, offsets + start[l] + std::min(j, n[l]), sizeof e);
    return e;
  };
  const quiba::v4f a = quiba::v4f(v2d{entry(0), entry(1)}), b = quiba::v4f(v2d{entry(2), entry(3)});
  es = __builtin_shufflevector(a, b, 0, 2, 4, 6);
  ec = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

// The rows of out for N channels, with W lanes side by side where the tile
// allows (RGBA pixels may take eight; other counts take four).
template <std::size_t N, bool Premultiplied, bool Zoom, int W>
[[gnu::always_inline]] inline bool rows_lanes(const Plan& plan, const Image& tile, const Rect& out,
                                              const Interrupt& interrupt, std::vector<float>& px) {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  static_assert(W == 4 || N == 4);
  const View t(tile);
  const bool lanes = lanes_fit(tile);
  const typename Group<Zoom, W>::Frame frame(t, plan, N);
  // RGBA pixels add their samples channel by channel.
  constexpr bool kRgba = N == 4;
  const std::size_t w = out.width();
  const std::pair<float, float>* offsets = plan.offsets.data();
  // One block of output pixels at a time takes its j-th samples side by
  // side: those lie close together, and from one j to the next they move by
  // about a pixel, so the block reads a small patch of the tile that stays in
  // the cache instead of each pixel walking its whole arc alone. Every pixel
  // still adds its own samples in their order.
  constexpr std::size_t kRows = 8, kCols = 32, kBlock = kRows * kCols, kGroups = kBlock / W;
  alignas(32) float dx[kBlock], dy[kBlock];
  uint64_t n[kBlock], start[kBlock];
  // n as the lanes compare it with j (at most the largest quality cap), and
  // -1 past the block's end.
  alignas(32) int32_t last[kBlock];
  // Per W pixels: their largest n, and whether all share one n.
  uint64_t most_of[kGroups];
  bool same[kGroups];
  Acc<N> acc[kBlock];
  Sums<W> sums[kGroups];
  for (int64_t y0 = out.y0; y0 < out.y1; y0 += int64_t(kRows)) {
    if (interrupt.cancelled()) return false;
    const int64_t y1 = std::min<int64_t>(y0 + int64_t(kRows), out.y1);
    for (int64_t x0 = out.x0; x0 < out.x1; x0 += int64_t(kCols)) {
      const int64_t x1 = std::min<int64_t>(x0 + int64_t(kCols), out.x1);
      std::size_t m = 0;
      uint64_t most = 0;
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x, ++m) {
          dy[m] = (float(y) + 0.5f) - plan.cy;
          dx[m] = (float(x) + 0.5f) - plan.cx;
          n[m] = steps(plan.r, std::sqrt(dx[m] * dx[m] + dy[m] * dy[m]), plan.cap);
          start[m] = (n[m] - 1) * (n[m] + 2) / 2;
          if (start[m] + n[m] + 1 > plan.offsets.size()) return false;
          most = std::max(most, n[m]);
          acc[m] = Acc<N>{};
        }
      if (!lanes) {
        for (uint64_t j = 0; j <= most; ++j)
          for (std::size_t i = 0; i < m; ++i) {
            if (j > n[i]) continue;
            const auto [sx, sy] = position_of<Zoom>(plan.cx, plan.cy, dx[i], dy[i], offsets[start[i] + j]);
            sample_fixed<N, Premultiplied>(t, tile, acc[i], sx, sy);
          }
      } else {
        // The last group may hold pixels past the block's end: those take
        // the first entry and add nothing.
        const std::size_t groups = (m + W - 1) / W;
        for (std::size_t i = m; i < groups * W; ++i) dx[i] = dy[i] = 0.0f, n[i] = 0, start[i] = 0;
        for (std::size_t i = 0; i < groups * W; ++i) last[i] = i < m ? int32_t(n[i]) : -1;
        for (std::size_t g = 0; g < groups; ++g) {
          sums[g] = Sums<W>{};
          const uint64_t* ng = n + W * g;
          most_of[g] = *std::max_element(ng, ng + W);
          same[g] = std::all_of(ng, ng + W, [&](uint64_t k) { return k == ng[0]; }) && W * g + W <= m;
        }
        for (uint64_t j = 0; j <= most; ++j)
          for (std::size_t g = 0; g < groups; ++g) {
            if (j > most_of[g]) continue;
            const std::size_t i = W * g;
            F es, ec;
            I active;
            if (same[g]) {
              const auto e = offsets[start[i] + j];
              es = F{} + e.first;
              ec = F{} + e.second;
              active = I{} - 1;
            } else {
              I lim;
              std::memcpy(&lim, last + i, sizeof lim);
              active = (I{} + int32_t(j)) <= lim;
              if constexpr (W == 4) {
                entries4(offsets, start + i, n + i, j, es, ec);
              } else {
                quiba::v4f s0, c0, s1, c1;
                entries4(offsets, start + i, n + i, j, s0, c0);
                entries4(offsets, start + i + 4, n + i + 4, j, s1, c1);
                es = __builtin_shufflevector(s0, s1, 0, 1, 2, 3, 4, 5, 6, 7);
                ec = __builtin_shufflevector(c0, c1, 0, 1, 2, 3, 4, 5, 6, 7);
              }
            }
            const Group<Zoom, W> q(frame, dx + i, dy + i, es, ec);
            if constexpr (kRgba)
              add_group_rgba<Premultiplied, Zoom, W>(t, tile, sums[g], q, active);
            else
              add_group<N, Premultiplied, Zoom>(t, tile, acc + i, q, active);
          }
        if constexpr (kRgba)
          for (std::size_t i = 0; i < m; ++i)
            for (std::size_t k = 0; k < N; ++k) acc[i].v[k] = sums[i / W].c[k][i % W];
      }
      m = 0;
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x, ++m) {
          float a[N];
          acc[m].get(a);
          finish(a, px.data() + (std::size_t(y - out.y0) * w + std::size_t(x - out.x0)) * N, N, n[m], Premultiplied);
        }
    }
  }
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight RGBA pixels side by side where the processor has 256-bit integer and
// float vectors; the lanes' operations are the same, only twice as many run
// at once.
bool has_wide_lanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
template <bool Premultiplied, bool Zoom>
[[gnu::target("avx2")]] bool rows_wide(const Plan& plan, const Image& tile, const Rect& out,
                                       const Interrupt& interrupt, std::vector<float>& px) {
  return rows_lanes<4, Premultiplied, Zoom, 8>(plan, tile, out, interrupt, px);
}
#endif

template <std::size_t N, bool Premultiplied, bool Zoom>
bool rows_fixed(const Plan& plan, const Image& tile, const Rect& out, const Interrupt& interrupt,
                std::vector<float>& px) {
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (N == 4)
    if (has_wide_lanes()) return rows_wide<Premultiplied, Zoom>(plan, tile, out, interrupt, px);
#endif
  return rows_lanes<N, Premultiplied, Zoom, 4>(plan, tile, out, interrupt, px);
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

template <std::size_t N>
bool Plan::dispatch_fixed(const Plan& plan, const Image& tile, const Rect& out, bool premultiplied,
                          const Interrupt& interrupt, std::vector<float>& px) {
  if (plan.zoom)
    return premultiplied ? rows_fixed<N, true, true>(plan, tile, out, interrupt, px)
                         : rows_fixed<N, false, true>(plan, tile, out, interrupt, px);
  return premultiplied ? rows_fixed<N, true, false>(plan, tile, out, interrupt, px)
                       : rows_fixed<N, false, false>(plan, tile, out, interrupt, px);
}

bool Plan::dispatch_generic(const Plan& plan, const Image& tile, const Rect& out, bool premultiplied,
                            const Interrupt& interrupt, std::vector<float>& px) {
  const std::size_t c = tile.channels;
  std::vector<float> acc(c);
  const std::size_t w = out.width();
  for (int64_t y = out.y0; y < out.y1; ++y) {
    if ((y - out.y0) % 8 == 0 && interrupt.cancelled()) return false;
    const float dy = (float(y) + 0.5f) - plan.cy;
    for (int64_t x = out.x0; x < out.x1; ++x) {
      const float dx = (float(x) + 0.5f) - plan.cx;
      const uint64_t n = steps(plan.r, std::sqrt(dx * dx + dy * dy), plan.cap);
      const uint64_t start = (n - 1) * (n + 2) / 2;
      if (start + n + 1 > plan.offsets.size()) return false;
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (uint64_t j = 0; j <= n; ++j) {
        const auto [sx, sy] = position(plan.zoom, plan.cx, plan.cy, dx, dy, plan.offsets[std::size_t(start + j)]);
        sample_generic(tile, acc.data(), sx, sy, premultiplied);
      }
      finish(acc.data(), px.data() + (std::size_t(y - out.y0) * w + std::size_t(x - out.x0)) * c, c, n,
             premultiplied);
    }
  }
  return true;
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
  bool done = false;
  switch (c) {
    case 1:
      done = dispatch_fixed<1>(plan, tile, out, premultiplied, interrupt, px);
      break;
    case 2:
      done = dispatch_fixed<2>(plan, tile, out, premultiplied, interrupt, px);
      break;
    case 3:
      done = dispatch_fixed<3>(plan, tile, out, premultiplied, interrupt, px);
      break;
    case 4:
      done = dispatch_fixed<4>(plan, tile, out, premultiplied, interrupt, px);
      break;
    case 5:
      done = dispatch_fixed<5>(plan, tile, out, premultiplied, interrupt, px);
      break;
    default:
      done = dispatch_generic(plan, tile, out, premultiplied, interrupt, px);
  }
  if (!done) return std::nullopt;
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
        sample_generic(tile, acc.data(), sx, sy, premultiplied);
      }
      finish(acc.data(), px.data() + (row * w + i) * c, c, n, premultiplied);
    }
  });
  return px;
}

}  // namespace ornifex_algo::blur::radial
