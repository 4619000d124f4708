/*
 * Draws a content image onto a copy of a base image through a grid of nodes, each content cell
 * filling the bilinear quad its four nodes make on the base. stamp_grid checks the grid, copies
 * the base and turns each grid cell into a Cell with edge vectors, pixel bounds and its slice of
 * the content. Bands of base rows then run in parallel, and for each pixel solve inverts a cell's
 * bilinear map to get the fractions (s, t) that pick the content sample blended over it.
 */
#include "ops/geometry/stampgrid.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/fill.h"
#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/geometry/geometry.h"
#include "ops/geometry/sampling.h"

namespace ops::stampgrid {
namespace {

using quiba::fail;

struct Vec {
  float x, y;
};

// The point at cell fractions (s, t) is p00 + s*eu + t*ev + s*t*k: eu runs to the next column's
// node, ev to the next row's, and k is zero for a parallelogram.
struct Cell {
  Vec p00, eu, ev, k;
  int32_t x0, y0, x1, y1;  // bounding box in base pixels, inclusive
  float su0, sv0, du, dv;  // the cell in content pixels
};

constexpr float kEps = 1e-7f;
// The cell test reaches a little past 0 and 1 so that a pixel centre on a shared edge, which
// rounding may push just outside, still lands in a cell.
constexpr float kLo = -0.0001f, kHi = 1.0001f;

bool in_cell(float s, float t) { return s >= kLo && s <= kHi && t >= kLo && t <= kHi; }

// (s, t) of pixel centre (qx, qy) relative to p00 inside the cell, if it is.
bool solve(const Cell& c, float qx, float qy, float& s, float& t) {
  // With q the pixel centre relative to p00, the x equation gives s = (qx - ev.x*t) / (eu.x +
  // k.x*t); putting that into the y equation leaves A*t^2 + B*t + C = 0.
  const float A = c.ev.x * c.k.y - c.ev.y * c.k.x;
  const float B = c.eu.y * c.ev.x + qy * c.k.x - qx * c.k.y - c.eu.x * c.ev.y;
  const float C = qy * c.eu.x - qx * c.eu.y;
  auto s_of = [&](float tt, float& ss) {
    const float den = c.eu.x + c.k.x * tt;
    if (!(std::fabs(den) >= kEps)) return false;
    ss = (qx - c.ev.x * tt) / den;
    return true;
  };
  // Both roots are tried, the one with -root first, and the first whose (s, t) lies in the cell is
  // kept; with A near zero, as for a parallelogram, the equation is linear in t instead.
  if (std::fabs(A) >= kEps) {
    const float D = B * B - 4 * A * C;
    if (D < 0) return false;
    const float root = std::sqrt(D);
    t = (-B - root) / (2 * A);
    if (s_of(t, s) && in_cell(s, t)) return true;
    t = (root - B) / (2 * A);
    return s_of(t, s) && in_cell(s, t);
  }
  if (!(std::fabs(B) >= kEps)) return false;
  t = -C / B;
  return s_of(t, s) && in_cell(s, t);
}

int32_t clamp_to(float v, int32_t hi) { return std::clamp(quiba::sat_cast<int32_t>(v), 0, hi); }

}  // namespace

quiba::Result<RgbaFloatImage> stamp_grid(const RgbaFloatImage& base, const RgbaFloatImage& content, uint64_t rows,
                                         uint64_t cols, std::span<const float> nodes, int32_t interp, float factor) {
  if (cols < 2 || rows < 2) return fail(quiba::fill(kGridTooSmall, {std::to_string(rows), std::to_string(cols)}));
  // This bound guarantees rows * cols * 2 does not wrap; for rows 3 and cols 4 the nodes must hold
  // exactly 24 floats.
  const bool fits = cols <= UINT64_MAX / 2 / rows;
  if (!fits || nodes.size() != rows * cols * 2) {
    return fail(quiba::fill(kNodesLength, {std::to_string(nodes.size()), std::to_string(rows), std::to_string(cols),
                                           fits ? std::to_string(rows * cols * 2) : std::string("overflow")}));
  }
  auto made = geometry::allocate(base.width, base.height, kCreateFailed);
  if (!made) return made;
  RgbaFloatImage& out = *made;
  // The output starts as the base's values, so pixels no cell reaches, and the whole result when
  // either image is empty, equal the base.
  out.data = base.data;
  if (base.empty() || content.empty()) return made;
  const float fac = factor >= 0 ? std::min(factor, 1.0f) : 0.0f;  // NaN gives 0
  const float W = float(base.width), H = float(base.height);
  const int32_t max_x = int32_t(base.width - 1), max_y = int32_t(base.height - 1);
  const float Wc = float(content.width), Hc = float(content.height);
  auto node = [&](uint64_t r, uint64_t c) {
    return Vec{nodes[2 * (r * cols + c)] * W, nodes[2 * (r * cols + c) + 1] * H};
  };
  std::vector<Cell> cells;
  for (uint64_t r = 0; r + 1 < rows; ++r) {
    for (uint64_t c = 0; c + 1 < cols; ++c) {
      const Vec p00 = node(r, c), p01 = node(r, c + 1), p10 = node(r + 1, c), p11 = node(r + 1, c + 1);
      Cell cell;
      cell.p00 = p00;
      cell.eu = {p01.x - p00.x, p01.y - p00.y};
      cell.ev = {p10.x - p00.x, p10.y - p00.y};
      cell.k = {p00.x - p01.x - p10.x + p11.x, p00.y - p01.y - p10.y + p11.y};
      const float lx = std::min({p00.x, p01.x, p10.x, p11.x}), hx = std::max({p00.x, p01.x, p10.x, p11.x});
      const float ly = std::min({p00.y, p01.y, p10.y, p11.y}), hy = std::max({p00.y, p01.y, p10.y, p11.y});
      cell.x0 = clamp_to(std::floor(lx), max_x);
      cell.y0 = clamp_to(std::floor(ly), max_y);
      cell.x1 = clamp_to(std::ceil(hx), max_x);
      cell.y1 = clamp_to(std::ceil(hy), max_y);
      if (cell.x0 > cell.x1 || cell.y0 > cell.y1) continue;
      // Cell c covers content x from Wc*c/(cols-1) for Wc/(cols-1) pixels: with Wc 100 and cols 5,
      // cell 2 starts at 50 and spans 25.
      cell.su0 = Wc * float(c) / float(cols - 1);
      cell.sv0 = Hc * float(r) / float(rows - 1);
      cell.du = Wc / float(cols - 1);
      cell.dv = Hc / float(rows - 1);
      cells.push_back(cell);
    }
  }
  const uint32_t wc = content.width, hc = content.height;
  const bool nearest = interp == 0;
  constexpr uint32_t kBand = 16;
  // Each band of 16 rows writes only its own rows; a base 40 rows high gives 3 bands, rows 0-15,
  // 16-31 and 32-39.
  const uint32_t bands = (base.height + kBand - 1) / kBand;
  quiba::pool::parallel_for(0, bands, [&](std::size_t band) {
    const int32_t b = int32_t(band * kBand);
    const int32_t last = std::min<int32_t>(b + int32_t(kBand), int32_t(base.height)) - 1;
    std::vector<const Cell*> candidates;
    candidates.reserve(cells.size());
    for (const Cell& c : cells)
      if (c.y0 <= last && c.y1 >= b) candidates.push_back(&c);
    if (candidates.empty()) return;
    for (int32_t y = b; y <= last; ++y) {
      float* row = out.row(uint32_t(y));
      for (int32_t x = 0; x <= max_x; ++x) {
        // Candidates keep grid order and the loop stops at the first cell that solves, so where
        // cells overlap the earlier row and column wins.
        for (const Cell* c : candidates) {
          if (x < c->x0 || x > c->x1 || y < c->y0 || y > c->y1) continue;
          const float qx = float(x) + 0.5f - c->p00.x, qy = float(y) + 0.5f - c->p00.y;
          float s = 0, t = 0;
          if (!solve(*c, qx, qy, s, t)) continue;
          s = std::clamp(s, 0.0f, 1.0f);
          t = std::clamp(t, 0.0f, 1.0f);
          float cx = c->su0 + s * c->du, cy = c->sv0 + t * c->dv;
          float p[4];
          if (nearest) {
            const uint32_t nx = uint32_t(std::clamp<int64_t>(quiba::sat_cast<int64_t>(cx), 0, wc - 1));
            const uint32_t ny = uint32_t(std::clamp<int64_t>(quiba::sat_cast<int64_t>(cy), 0, hc - 1));
            const float* q = content.px(nx, ny);
            for (int k = 0; k < 4; ++k) p[k] = q[k];
          } else {
            cx = std::clamp(cx, 0.0f, Wc - 1);
            cy = std::clamp(cy, 0.0f, Hc - 1);
            const uint32_t x0 = quiba::sat_cast<uint32_t>(std::floor(cx));
            const uint32_t y0 = quiba::sat_cast<uint32_t>(std::floor(cy));
            const uint32_t x1 = std::min(x0 + 1, wc - 1), y1 = std::min(y0 + 1, hc - 1);
            const float fx = cx - float(x0), fy = cy - float(y0);
            const geometry::Rgba m =
                geometry::bilinear_mix(content.px(x0, y0), content.px(x1, y0), content.px(x0, y1), content.px(x1, y1), fx, fy);
            for (int k = 0; k < 4; ++k) p[k] = m[k];
          }
          float* o = row + std::size_t(x) * 4;
          // A source-over blend with the content alpha scaled by the factor: content alpha 1 and
          // factor 0.5 give a = 0.5, so base colour 0 under content colour 1 becomes 0.5, and base
          // alpha 0 becomes 0.5.
          const float a = p[3] * fac;
          for (int k = 0; k < 3; ++k) o[k] = p[k] * a + (1 - a) * o[k];
          o[3] = std::min(a + (1 - a) * o[3], 1.0f);
          break;
        }
      }
    }
  });
  return made;
}

}  // namespace ops::stampgrid
