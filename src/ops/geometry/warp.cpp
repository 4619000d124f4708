/*
 * Resamples images by mapping each output pixel back to a source position. warp_perspective_aa
 * inverts a homography once and, rows in parallel, sends every output pixel through the inverse to
 * a nearest, bilinear or footprint-averaged sample; rotate and rotate_expand build rotation
 * matrices for it. kaleidoscope, swirl, wave and fisheye go through remap_in_place, and warp_polar
 * unrolls the source's rows into rings around the centre of a square output.
 */
#include "ops/geometry/warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/fill.h"
#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/geometry/sampling.h"

namespace ops::geometry {
namespace {

using quiba::fail;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Row-major inverse of a homography, and where it sends an output point.
struct Inverse {
  // n holds the inverse row-major; q is the homogeneous denominator and sx, sy divide by it, so a
  // caller computes q once and checks it before dividing.
  float n[9];
  float q(float x, float y) const { return n[6] * x + n[7] * y + n[8]; }
  float sx(float x, float y, float q) const { return (n[0] * x + n[1] * y + n[2]) / q; }
  float sy(float x, float y, float q) const { return (n[3] * x + n[4] * y + n[5]) / q; }
};

bool invert(const Homography& m, Inverse& inv) {
  // Row-major view of the column-major input.
  const float a = m[0], d = m[1], g = m[2], b = m[3], e = m[4], h = m[5], c = m[6], f = m[7], i = m[8];
  // adj is the adjugate in row-major order, so each entry over the determinant gives the inverse;
  // the determinant expands the first row against adj's first column.
  const float adj[9] = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                        c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
  const float det = a * adj[0] + b * adj[3] + c * adj[6];
  // A matrix with NaN or infinite entries has no usable inverse either.
  if (det == 0.0f || !std::isfinite(det)) return false;
  for (int k = 0; k < 9; ++k) {
    inv.n[k] = adj[k] / det;
    if (!std::isfinite(inv.n[k])) return false;
  }
  return true;
}

// Below this q a position has no usable source point: the output pixel stays transparent black, or
// that footprint corner or subsample is dropped.
constexpr float kTinyQ = 1e-12f;

// One output pixel of the anti-aliased path.
Rgba footprint_pixel(const RgbaFloatImage& src, const Inverse& inv, float x, float y, float cx, float cy) {
  const float lim_x = float(src.width) - 0.5f, lim_y = float(src.height) - 0.5f;
  bool degenerate = false;
  float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  const float corners[4][2] = {{x - 0.5f, y - 0.5f}, {x + 0.5f, y - 0.5f}, {x - 0.5f, y + 0.5f}, {x + 0.5f, y + 0.5f}};
  for (const auto& c : corners) {
    const float q = inv.q(c[0], c[1]);
    if (std::fabs(q) < kTinyQ) {
      degenerate = true;
      continue;
    }
    const float sx = inv.sx(c[0], c[1], q), sy = inv.sy(c[0], c[1], q);
    min_x = std::min(min_x, sx);
    max_x = std::max(max_x, sx);
    min_y = std::min(min_y, sy);
    max_y = std::max(max_y, sy);
  }
  if (!degenerate) {
    // With all four corners mapped, a footprint wholly outside the source (0.001 of slack) is
    // transparent, and one wholly inside takes a single bilinear sample at the mapped centre.
    if (max_x < -0.501f || min_x > lim_x + 0.001f || max_y < -0.501f || min_y > lim_y + 0.001f) return {0, 0, 0, 0};
    if (min_x >= -0.501f && max_x <= lim_x + 0.001f && min_y >= -0.501f && max_y <= lim_y + 0.001f) {
      return sample_bilinear_border(src, true, cx, cy);
    }
  }
  // Footprints that straddle the edge or have a corner with q near zero are supersampled on a 4 x
  // 4 grid at offsets -0.375, -0.125, 0.125 and 0.375 pixels.
  float sa = 0, sr = 0, sg = 0, sb = 0;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      const float ux = x + (float(i) + 0.5f) * 0.25f - 0.5f;
      const float uy = y + (float(j) + 0.5f) * 0.25f - 0.5f;
      const float q = inv.q(ux, uy);
      if (std::fabs(q) < kTinyQ) continue;
      const float sx = inv.sx(ux, uy, q), sy = inv.sy(ux, uy, q);
      // Subsamples outside the source add nothing, which fades the edge; those inside read with
      // edge replication, so taps near the edge take no transparency from beyond it.
      if (!(sx >= -0.5f && sy >= -0.5f && sx <= lim_x && sy <= lim_y)) continue;
      const Rgba p = sample_bilinear_border(src, false, sx, sy);
      sa += p[3];
      sr += p[3] * p[0];
      sg += p[3] * p[1];
      sb += p[3] * p[2];
    }
  }
  if (!(sa > 1e-6f)) return {0, 0, 0, 0};
  // Colour is the alpha-weighted mean and alpha the sum over all 16 subsamples: 8 opaque hits and
  // 8 misses give alpha 0.5 with the hits' colour.
  return {std::clamp(sr / sa, 0.0f, 1.0f), std::clamp(sg / sa, 0.0f, 1.0f), std::clamp(sb / sa, 0.0f, 1.0f),
          std::min(sa * 0.0625f, 1.0f)};
}

// Runs fn(x, y) -> Rgba for every pixel of a fresh image of the image's size,
// rows in parallel, and puts the result in the image's place.
// A failed allocation answers "{who}: alloc failed: {}" and changes nothing.
template <typename F>
quiba::Status remap_in_place(RgbaFloatImage& image, std::string_view who, F&& fn) {
  if (image.empty()) return {};
  auto made = allocate(image.width, image.height, std::string(who) + ": alloc failed: {}");
  if (!made) return std::move(made).take_error();
  RgbaFloatImage& out = *made;
  const RgbaFloatImage& src = image;
  // Results go to a separate image because fn reads neighbours in the source; filling in place
  // would read pixels already changed.
  quiba::pool::parallel_for(0, src.height, [&](std::size_t y) {
    float* row = out.row(uint32_t(y));
    for (uint32_t x = 0; x < src.width; ++x) {
      const Rgba p = fn(src, x, uint32_t(y));
      std::memcpy(row + std::size_t(x) * 4, p.data(), sizeof(p));
    }
  });
  image = std::move(out);
  return {};
}

Rgba pixel_at(const RgbaFloatImage& src, uint32_t x, uint32_t y) {
  const float* p = src.px(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// The rotation matrix about the source centre onto the centre of a dw x dh
// output.
Homography rotation(float degrees, uint32_t w, uint32_t h, uint64_t dw, uint64_t dh) {
  const float theta = degrees * kPi / 180.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  // Pixel centres sit at integers, so a 4-wide image turns about x = 1.5; the column-major matrix
  // carries the translation that lands the source centre on the output centre (ox, oy).
  const float cx = (float(w) - 1) / 2, cy = (float(h) - 1) / 2;
  const float ox = (float(dw) - 1) / 2, oy = (float(dh) - 1) / 2;
  const float tx = ox - c * cx + s * cy;
  const float ty = oy - s * cx - c * cy;
  return {c, s, 0, -s, c, 0, tx, ty, 1};
}

// An extent turned into a side: the nearest integer when within 0.001 of it,
// otherwise rounded up; at least 1.
uint64_t expanded_side(float m) {
  const float r = std::round(m);
  // 99.9996 gives 100 and 100.3 gives 101, so float error in cos and sin does not add a column or
  // row.
  const float v = std::fabs(m - r) < 0.001f ? r : std::ceil(m);
  return std::max<uint64_t>(quiba::sat_cast<uint64_t>(v), 1);
}

}  // namespace

ImageOrError warp_perspective_aa(const RgbaFloatImage& src, uint64_t dw, uint64_t dh, const Homography& m,
                                 ResizeMode mode, bool transparent) {
  if (dw == 0 || dh == 0 || dw > uint64_t(INT32_MAX) || dh > uint64_t(INT32_MAX)) {
    return fail(quiba::fill(kWarpBadSize, {std::to_string(int64_t(dw)), std::to_string(int64_t(dh))}));
  }
  Inverse inv;
  if (!invert(m, inv)) return fail(std::string(kSingularHomography));
  if (src.empty()) return fail(std::string(kWarpEmpty));
  auto made = new_image(dw, dh, "warp_perspective_aa", kWarpAllocFailed);
  if (!made) return made;
  RgbaFloatImage& out = *made;
  const bool nearest = mode == ResizeMode::Nearest;
  // Footprint averaging runs only when the border is transparent and the mode is not Nearest;
  // every other case takes one sample per pixel.
  const bool aa = transparent && !nearest;
  quiba::pool::parallel_for(0, dh, [&](std::size_t yy) {
    float* row = out.row(uint32_t(yy));
    const float y = float(yy);
    for (uint64_t xx = 0; xx < dw; ++xx) {
      const float x = float(xx);
      const float q = inv.q(x, y);
      if (std::fabs(q) < kTinyQ) continue;
      const float sx = inv.sx(x, y, q), sy = inv.sy(x, y, q);
      Rgba p;
      if (aa) {
        p = footprint_pixel(src, inv, x, y, sx, sy);
      } else if (nearest) {
        p = texel_border(src, floor_i(std::round(sx)), floor_i(std::round(sy)), transparent);
      } else {
        p = sample_bilinear_border(src, transparent, sx, sy);
      }
      std::memcpy(row + xx * 4, p.data(), sizeof(p));
    }
  });
  return made;
}

void rotate(RgbaFloatImage& image, float degrees) {
  if (image.empty()) return;
  auto warped = warp_perspective_aa(image, image.width, image.height,
                                    rotation(degrees, image.width, image.height, image.width, image.height),
                                    ResizeMode::Bilinear, true);
  // A refused warp, such as a singular matrix from a non-finite angle, leaves the image unchanged.
  if (warped) image = std::move(*warped);
}

void rotate_expand(RgbaFloatImage& image, float degrees) {
  if (image.empty()) return;
  const float theta = degrees * kPi / 180.0f;
  const float c = std::fabs(std::cos(theta)), s = std::fabs(std::sin(theta));
  const float w = float(image.width), h = float(image.height);
  // The rotated bounding box: 100 x 50 at 90 degrees has |cos| near 0 and |sin| 1, so dw = 50 and
  // dh = 100 once expanded_side absorbs the rounding in cos.
  const uint64_t dw = expanded_side(c * w + s * h);
  const uint64_t dh = expanded_side(s * w + c * h);
  auto warped = warp_perspective_aa(image, dw, dh, rotation(degrees, image.width, image.height, dw, dh),
                                    ResizeMode::Bilinear, true);
  if (warped) image = std::move(*warped);
}

quiba::Status kaleidoscope(RgbaFloatImage& image, int32_t segments, int32_t rotation_degrees, float cx, float cy) {
  if (segments < 1) return fail(quiba::fill(kKaleidoscopeSegments, {std::to_string(segments)}));
  const float seg = kTwoPi / float(segments);
  const float rot = float(rotation_degrees) * kPi / 180.0f;
  return remap_in_place(image, "kaleidoscope", [&](const RgbaFloatImage& src, uint32_t x, uint32_t y) {
    const float dx = float(x) - cx, dy = float(y) - cy;
    const float r = std::sqrt(dx * dx + dy * dy);
    const float theta = std::atan2(dy, dx);
    float a = std::fmod(rot + theta, kTwoPi);
    if (a < 0) a += kTwoPi;
    // With 4 segments each wedge is 90 degrees; an angle of 100 degrees is wedge 1, 10 degrees in,
    // and odd wedges mirror, so it reads from 80 degrees in the first wedge at the same radius.
    const float kf = std::floor(a / seg);
    float local = std::clamp(a - seg * kf, 0.0f, seg);
    if (quiba::sat_cast<int64_t>(kf) % 2 != 0) local = seg - local;
    // The way through polar coordinates and back rounds: a pixel of the
    // first row or column may come back a hair above or left of the image
    // and sample nothing. A position within that rounding of the edge is on
    // the edge.
    const float tol = 1e-5f * (r + 1);
    float sx = cx + r * std::cos(local), sy = cy + r * std::sin(local);
    if (sx < 0 && sx > -tol) sx = 0;
    if (sy < 0 && sy > -tol) sy = 0;
    return bilinear_interpolate(src, sx, sy);
  });
}

quiba::Status swirl(RgbaFloatImage& image, float cx, float cy, float radius, float degrees) {
  return remap_in_place(image, "swirl", [&](const RgbaFloatImage& src, uint32_t x, uint32_t y) {
    const float dx = float(x) - cx, dy = float(y) - cy;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (!(d < radius)) return pixel_at(src, x, y);
    // t falls from 1 at the centre to 0 at the radius and the turn scales with t squared: with
    // radius 100, a pixel 50 away turns by a quarter of degrees.
    const float t = (radius - d) / radius;
    const float phi = degrees * kPi / 180.0f * (t * t);
    const float c = std::cos(phi), s = std::sin(phi);
    return bilinear_interpolate(src, cx + dx * c - dy * s, cy + dx * s + dy * c);
  });
}

quiba::Status wave(RgbaFloatImage& image, float amplitude_x, float amplitude_y, float freq_x, float freq_y) {
  return remap_in_place(image, "wave", [&](const RgbaFloatImage& src, uint32_t x, uint32_t y) {
    const float fx = float(x), fy = float(y);
    // The x offset follows the row and the y offset the column, freq being the period in pixels:
    // with freq_x 20, row 5 shifts x by the full amplitude_x.
    return bilinear_interpolate(src, fx + amplitude_x * std::sin(kTwoPi * fy / freq_x),
                                fy + amplitude_y * std::sin(kTwoPi * fx / freq_y));
  });
}

quiba::Status fisheye(RgbaFloatImage& image, float cx, float cy, float radius, float amount) {
  return remap_in_place(image, "fisheye", [&](const RgbaFloatImage& src, uint32_t x, uint32_t y) {
    const float dx = float(x) - cx, dy = float(y) - cy;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (!(d < radius)) return pixel_at(src, x, y);
    const float rn = d / radius;
    // At the centre itself the source position is the centre.
    const float s = rn > 0 ? std::pow(rn, amount + 1) / rn : 0.0f;
    // s = rn^amount, so with amount 1 and radius 100 a pixel 50 from the centre reads from 25
    // away, enlarging the middle.
    return bilinear_interpolate(src, cx + dx * s, cy + dy * s);
  });
}

ImageOrError warp_polar(const RgbaFloatImage& image, int32_t out_size, float inner_ratio) {
  if (image.empty()) return fail(std::string(kEmptyImage));
  const uint64_t o = out_size > 0 ? uint64_t(out_size) : std::max(image.width, image.height);
  auto made = new_image(o, o, "warpPolar", kPolarAllocFailed);
  if (!made) return made;
  RgbaFloatImage& out = *made;
  const float g = float(o) / 2;
  // The inner ratio is capped at 0.98 so the ring between ri and g keeps some width and the
  // division below never reaches zero.
  const float ratio = inner_ratio >= 0 ? std::min(inner_ratio, 0.98f) : 0.0f;  // NaN gives 0
  const float ri = std::max(ratio * g, 0.0f);
  const float ring = g - ri;
  const uint32_t W = image.width, H = image.height;
  quiba::pool::parallel_for(0, o, [&](std::size_t yy) {
    float* row = out.row(uint32_t(yy));
    const float dy = float(yy) - g;
    for (uint64_t xx = 0; xx < o; ++xx) {
      const float dx = float(xx) - g;
      const float v = std::hypot(dx, dy);
      if (v < ri || v > g) continue;
      const float rho = (v - ri) / ring * float(H);
      const float fl_rho = std::floor(rho);
      const int64_t i0 = quiba::sat_cast<int64_t>(fl_rho);
      // Distance maps linearly from the inner circle at row 0 to the outer at row H; rows whose
      // lower neighbour would pass the last row are skipped, leaving those pixels transparent
      // black.
      if (i0 < 0 || i0 + 1 >= int64_t(H)) continue;
      const float phi = std::atan2(dy, dx);
      float m = std::fmod(phi + kPi, kTwoPi);
      if (m < 0) m += kTwoPi;
      // The angle, moved from -pi..pi into 0..2*pi, picks the column: with W 360, straight left of
      // the centre is column 0 and straight right column 180.
      const float u = m / kTwoPi * float(W);
      const float fl_u = std::floor(u);
      const uint32_t c0 = uint32_t(quiba::sat_cast<uint64_t>(fl_u) % W);
      // The right neighbour of the last column is column 0, so the seam blends the two ends of
      // each row.
      const uint32_t c1 = c0 + 1 == W ? 0 : c0 + 1;
      const float fx = u - fl_u, fy = rho - fl_rho;
      const Rgba p = bilinear_mix(image.px(c0, uint32_t(i0)), image.px(c1, uint32_t(i0)), image.px(c0, uint32_t(i0 + 1)),
                                  image.px(c1, uint32_t(i0 + 1)), fx, fy);
      std::memcpy(row + xx * 4, p.data(), sizeof(p));
    }
  });
  return made;
}

}  // namespace ops::geometry
