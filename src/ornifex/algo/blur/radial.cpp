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
  return tile.rect.width() >= 2 && tile.rect.height() >= 2 && tile.rect.x0 >= -kSide && tile.rect.x0 <= kSide && tile.rect.y0 >= -kSide && tile.rect.y0 <= kSide &&
         tile.rect.width() < kSide && tile.rect.height() < kSide && tile.data.size() < (std::size_t(1) << 31);
}

// Four pixels of a block at one step j, side by side: each lane computes its
// pixel's sample position, top-left neighbour and bilinear weights with the
// operations of sample_fixed in their order.
template <bool Zoom>
struct Quad {
  using v4f = quiba::v4f;
  using v4i = quiba::v4i;
  typedef uint32_t v4u __attribute__((vector_size(16)));

  v4f sx, sy;              // the sample positions
  v4i inside;              // all four neighbours inside the tile (else the edge path)
  v4u off;                 // the top-left neighbour's offset into the tile's data
  v4f w0, w1, w2, w3;      // the neighbours' weights

  struct Frame {
    v4f cx, cy;
    v4u x0, y0, last_x, last_y;
    uint32_t stride, channels;
    Frame(const View& t, const Plan& plan, std::size_t c)
        : cx(quiba::splat4(plan.cx)),
          cy(quiba::splat4(plan.cy)),
          x0(v4u{} + uint32_t(int32_t(t.x0))),
          y0(v4u{} + uint32_t(int32_t(t.y0))),
          last_x(v4u{} + uint32_t(t.last_x)),
          last_y(v4u{} + uint32_t(t.last_y)),
          stride(uint32_t(t.stride)),
          channels(uint32_t(c)) {}
  };

  // dx, dy: the pixels' offsets from the centre; es, ec: their pattern
  // entries for this step.
  [[gnu::always_inline]] Quad(const Frame& f, const float* dx, const float* dy, v4f es, v4f ec) {
    const v4f vdx = quiba::load4(dx), vdy = quiba::load4(dy);
    if constexpr (Zoom) {
      sx = f.cx + vdx * ec;
      sy = f.cy + vdy * ec;
    } else {
      sx = f.cx + vdx * ec - vdy * es;
      sy = f.cy + vdx * es + vdy * ec;
    }
    const v4f half = quiba::splat4(0.5f), one = quiba::splat4(1.0f), near = quiba::splat4(1073741824.0f);
    const v4f tx = sx - half, ty = sy - half;
    const v4i magnitude = v4i{} + 0x7fffffff;
    const v4i close = (v4f(v4i(tx) & magnitude) < near) & (v4f(v4i(ty) & magnitude) < near);
    v4i ix = quiba::sat_cast4_i32(tx), iy = quiba::sat_cast4_i32(ty);
    v4f bx = __builtin_convertvector(ix, v4f), by = __builtin_convertvector(iy, v4f);
    const v4i down_x = bx > tx, down_y = by > ty;
    // Less +0 where the truncation was the floor already: bx is never -0.
    bx -= v4f(v4i(one) & down_x);
    by -= v4f(v4i(one) & down_y);
    ix += down_x;
    iy += down_y;
    const v4u rx = v4u(ix) - f.x0, ry = v4u(iy) - f.y0;
    inside = close & v4i(rx < f.last_x) & v4i(ry < f.last_y);
    const v4f fx = tx - bx, fy = ty - by;
    const v4f gx = one - fx, gy = one - fy;
    w0 = gx * gy;
    w1 = fx * gy;
    w2 = gx * fy;
    w3 = fx * fy;
    off = ry * f.stride + rx * f.channels;
  }
};

// Every pixel of a quad adds its own four neighbours to its own accumulator,
// as sample_fixed would.
template <std::size_t N, bool Premultiplied, bool Zoom, int L>
[[gnu::always_inline]] inline void add_lane(const View& t, const Image& tile, Acc<N>* acc, const Quad<Zoom>& q,
                                            quiba::v4i active, quiba::v4i positive) {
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
[[gnu::always_inline]] inline void add_quad(const View& t, const Image& tile, Acc<N>* acc, const Quad<Zoom>& q,
                                            quiba::v4i active) {
  const quiba::v4f zero = {};
  const quiba::v4i positive = (q.w0 > zero) & (q.w1 > zero) & (q.w2 > zero) & (q.w3 > zero);
  add_lane<N, Premultiplied, Zoom, 0>(t, tile, acc, q, active, positive);
  add_lane<N, Premultiplied, Zoom, 1>(t, tile, acc, q, active, positive);
  add_lane<N, Premultiplied, Zoom, 2>(t, tile, acc, q, active, positive);
  add_lane<N, Premultiplied, Zoom, 3>(t, tile, acc, q, active, positive);
}

// Four RGBA pixels' sums channel by channel, each channel's four lanes the
// four pixels'.
struct Quad4 {
  quiba::v4f c[4];
};

// An RGBA quad adds its neighbours channel by channel, all four pixels at
// once. A neighbour that takes no part (its weight is not above 0, its pixel
// is inactive at this step or on the edge path) adds +0, which leaves a sum as
// it is: sums start at +0 and never turn to -0.
template <bool Premultiplied, bool Zoom>
[[gnu::always_inline]] inline void add_quad4(const View& t, const Image& tile, Quad4& acc, const Quad<Zoom>& q,
                                             quiba::v4i active) {
  using quiba::v4f;
  using quiba::v4i;
  const v4f zero = {};
  const v4i take = active & q.inside;
  const auto off = take ? q.off : decltype(q.off){};
  const float* p0 = t.data + off[0];
  const float* p1 = t.data + off[1];
  const float* p2 = t.data + off[2];
  const float* p3 = t.data + off[3];
  const auto add = [&](std::size_t at, v4f wt) {
    const v4f a = quiba::load4(p0 + at), b = quiba::load4(p1 + at), c = quiba::load4(p2 + at),
              d = quiba::load4(p3 + at);
    const v4f ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5), cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const v4f ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7), cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    const v4f r = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5), g = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
    const v4f bl = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5), al = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
    const v4i m = take & (wt > zero);
    if constexpr (Premultiplied) {
      acc.c[0] += v4f(v4i((r * al) * wt) & m);
      acc.c[1] += v4f(v4i((g * al) * wt) & m);
      acc.c[2] += v4f(v4i((bl * al) * wt) & m);
    } else {
      acc.c[0] += v4f(v4i(r * wt) & m);
      acc.c[1] += v4f(v4i(g * wt) & m);
      acc.c[2] += v4f(v4i(bl * wt) & m);
    }
    acc.c[3] += v4f(v4i(al * wt) & m);
  };
  add(0, q.w0);
  add(4, q.w1);
  add(t.stride, q.w2);
  add(t.stride + 4, q.w3);
  const v4i edge = active & ~q.inside;
  for (int l = 0; l < 4; ++l)
    if (edge[l]) {
      float a[4] = {acc.c[0][l], acc.c[1][l], acc.c[2][l], acc.c[3][l]};
      sample_generic(tile, a, q.sx[l], q.sy[l], Premultiplied);
      for (int k = 0; k < 4; ++k) acc.c[k][l] = a[k];
    }
}

template <std::size_t N, bool Premultiplied, bool Zoom>
bool rows_fixed(const Plan& plan, const Image& tile, const Rect& out, const Interrupt& interrupt,
                std::vector<float>& px) {
  const View t(tile);
  const bool lanes = lanes_fit(tile);
  const typename Quad<Zoom>::Frame frame(t, plan, N);
  // RGBA pixels add their samples four at a time, channel by channel.
  constexpr bool kRgba = N == 4;
  const std::size_t w = out.width();
  const std::pair<float, float>* offsets = plan.offsets.data();
  // One block of output pixels at a time takes its j-th samples side by
  // side: those lie close together, and from one j to the next they move by
  // about a pixel, so the block reads a small patch of the tile that stays in
  // the cache instead of each pixel walking its whole arc alone. Every pixel
  // still adds its own samples in their order.
  constexpr std::size_t kRows = 8, kCols = 32, kBlock = kRows * kCols;
  alignas(16) float dx[kBlock], dy[kBlock];
  uint64_t n[kBlock], start[kBlock];
  // n as the lanes compare it with j (at most the largest quality cap), and
  // -1 past the block's end.
  alignas(16) int32_t last[kBlock];
  typedef double v2d __attribute__((vector_size(16)));
  static_assert(sizeof(std::pair<float, float>) == sizeof(double));
  // Per four pixels: their largest n, and whether all four share one n.
  uint64_t most4[kBlock / 4];
  bool same4[kBlock / 4];
  Acc<N> acc[kBlock];
  Quad4 sums[kBlock / 4];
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
        // The last four may hold pixels past the block's end: those take the
        // first entry and add nothing.
        const std::size_t groups = (m + 3) / 4;
        for (std::size_t i = m; i < groups * 4; ++i) dx[i] = dy[i] = 0.0f, n[i] = 0, start[i] = 0;
        for (std::size_t i = 0; i < groups * 4; ++i) last[i] = i < m ? int32_t(n[i]) : -1;
        for (std::size_t g = 0; g < groups; ++g) {
          sums[g] = Quad4{};
          const uint64_t* ng = n + 4 * g;
          most4[g] = std::max(std::max(ng[0], ng[1]), std::max(ng[2], ng[3]));
          same4[g] = ng[0] == ng[1] && ng[0] == ng[2] && ng[0] == ng[3] && 4 * g + 4 <= m;
        }
        for (uint64_t j = 0; j <= most; ++j)
          for (std::size_t g = 0; g < groups; ++g) {
            if (j > most4[g]) continue;
            const std::size_t i = 4 * g;
            quiba::v4f es, ec;
            quiba::v4i active;
            if (same4[g]) {
              const auto e = offsets[start[i] + j];
              es = quiba::splat4(e.first);
              ec = quiba::splat4(e.second);
              active = quiba::v4i{} - 1;
            } else {
              // Built in registers: lanes written one by one would go through
              // memory and stall the vector loads behind them.
              quiba::v4i lim;
              std::memcpy(&lim, last + i, sizeof lim);
              active = (quiba::v4i{} + int32_t(j)) <= lim;
              const auto entry = [&](std::size_t l) {
                double e;
                std::memcpy(&e, offsets + start[i + l] + std::min(j, n[i + l]), sizeof e);
                return e;
              };
              const quiba::v4f a = quiba::v4f(v2d{entry(0), entry(1)}), b = quiba::v4f(v2d{entry(2), entry(3)});
              es = __builtin_shufflevector(a, b, 0, 2, 4, 6);
              ec = __builtin_shufflevector(a, b, 1, 3, 5, 7);
            }
            const Quad<Zoom> q(frame, dx + i, dy + i, es, ec);
            if constexpr (kRgba)
              add_quad4<Premultiplied, Zoom>(t, tile, sums[g], q, active);
            else
              add_quad<N, Premultiplied, Zoom>(t, tile, acc + i, q, active);
          }
        if constexpr (kRgba)
          for (std::size_t i = 0; i < m; ++i)
            for (std::size_t k = 0; k < N; ++k) acc[i].v[k] = sums[i / 4].c[k][i % 4];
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
