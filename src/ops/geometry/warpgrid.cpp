#include "ops/geometry/warpgrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/fill.h"
#include "base/json.h"
#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/geometry/geometry.h"
#include "ops/geometry/sampling.h"
#include "ops/image/pixel_math.h"

namespace ops::warpgrid {
namespace {

using geometry::Rgba;
using quiba::fail;

struct Node {
  float x, y;
};

// Catmull-Rom weights for a fraction f.
void catmull_rom(float f, float w[4]) {
  const float f2 = f * f, f3 = f2 * f;
  w[0] = (2 * f2 - f3 - f) / 2;
  w[1] = (3 * f3 - 5 * f2 + 2) / 2;
  w[2] = (f + 4 * f2 - 3 * f3) / 2;
  w[3] = (f3 - f2) / 2;
}

// The ring node beyond a, away from b: 2a - b, within the float range where
// nodes near its ends would overflow it.
Node extrapolated(const Node& a, const Node& b) {
  return {finite_or(2 * a.x - b.x, [&] { return 2.0 * a.x - b.x; }),
          finite_or(2 * a.y - b.y, [&] { return 2.0 * a.y - b.y; })};
}

// The nodes surrounded by one ring of linearly extrapolated nodes.
std::vector<Node> padded_grid(std::span<const float> nodes, uint64_t rows, uint64_t cols) {
  const uint64_t pc = cols + 2;
  std::vector<Node> g((rows + 2) * pc);
  auto at = [&](uint64_t r, uint64_t c) -> Node& { return g[r * pc + c]; };
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) at(r + 1, c + 1) = {nodes[2 * (r * cols + c)], nodes[2 * (r * cols + c) + 1]};
  for (uint64_t r = 1; r <= rows; ++r) {
    at(r, 0) = extrapolated(at(r, 1), at(r, 2));
    at(r, cols + 1) = extrapolated(at(r, cols), at(r, cols - 1));
  }
  for (uint64_t c = 0; c < pc; ++c) {
    at(0, c) = extrapolated(at(1, c), at(2, c));
    at(rows + 1, c) = extrapolated(at(rows, c), at(rows - 1, c));
  }
  return g;
}

// The surface point of the 4 x 4 nodes from n (rows pc apart) with the column
// weights wx and row weights wy, in T arithmetic.
template <typename T>
std::pair<T, T> surface_point(const Node* n, uint64_t pc, const float wx[4], const float wy[4]) {
  T u = 0, v = 0;
  for (int j = 0; j < 4; ++j) {
    const Node* r = n + j * pc;
    T su = 0, sv = 0;
    for (int i = 0; i < 4; ++i) {
      su += T(wx[i]) * r[i].x;
      sv += T(wx[i]) * r[i].y;
    }
    u += T(wy[j]) * su;
    v += T(wy[j]) * sv;
  }
  return {u, v};
}

}  // namespace

quiba::Result<RgbaFloatImage> warp_grid(const RgbaFloatImage& src, uint64_t rows, uint64_t cols,
                                        std::span<const float> nodes, int32_t interp, int32_t border) {
  // rows * cols * 2 without overflow: a product that overflows cannot match.
  const bool fits = rows == 0 || cols <= UINT64_MAX / 2 / rows;
  const uint64_t expected = fits ? rows * cols * 2 : UINT64_MAX;
  if (!fits || nodes.size() != expected) {
    return fail(quiba::fill(kNodesLength, {std::to_string(nodes.size()), std::to_string(rows), std::to_string(cols),
                                           fits ? std::to_string(expected) : std::string("overflow")}));
  }
  if (rows < 2 || cols < 2) return fail(quiba::fill(kGridTooSmall, {std::to_string(rows), std::to_string(cols)}));
  // A node that is not a finite number has no place to sample.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!std::isfinite(nodes[i]))
      return fail(quiba::fill(kNodeNotFinite, {std::to_string(i), quiba::script_num_text(nodes[i])}));
  if (src.empty()) return src;
  auto made = geometry::allocate(src.width, src.height, kCreateFailed);
  if (!made) return made;
  RgbaFloatImage& out = *made;
  const std::vector<Node> grid = padded_grid(nodes, rows, cols);
  const uint64_t pc = cols + 2;
  const uint32_t W = src.width, H = src.height;
  const float span_x = float(std::max<uint32_t>(W - 1, 1)), span_y = float(std::max<uint32_t>(H - 1, 1));
  const bool transparent = border == 1;
  const bool nearest = interp == 0;
  quiba::pool::parallel_for(0, H, [&](std::size_t yy) {
    float* row = out.row(uint32_t(yy));
    const float gy = float(yy) / span_y * float(rows - 1);
    const uint64_t iy = std::min(quiba::sat_cast<uint64_t>(std::floor(gy)), rows - 2);
    const float s = gy - float(iy);
    float wy[4];
    catmull_rom(s, wy);
    for (uint32_t x = 0; x < W; ++x) {
      const float gx = float(x) / span_x * float(cols - 1);
      const uint64_t ix = std::min(quiba::sat_cast<uint64_t>(std::floor(gx)), cols - 2);
      const float t = gx - float(ix);
      float wx[4];
      catmull_rom(t, wx);
      const Node* n = &grid[iy * pc + ix];
      auto [u, v] = surface_point<float>(n, pc, wx, wy);
      // Nodes near the ends of the float range can overflow the sums; the
      // position is then taken in 64 bits and kept within the float range.
      if (!std::isfinite(u) || !std::isfinite(v)) {
        const auto [ud, vd] = surface_point<double>(n, pc, wx, wy);
        u = quiba::sat_float(ud);
        v = quiba::sat_float(vd);
      }
      Rgba p;
      if (!transparent) {
        u = std::clamp(u, 0.0f, 1.0f);
        v = std::clamp(v, 0.0f, 1.0f);
        const float sx = u * float(W - 1), sy = v * float(H - 1);
        if (nearest) {
          const uint32_t nx = std::min(quiba::sat_round<uint32_t>(sx), W - 1);
          const uint32_t ny = std::min(quiba::sat_round<uint32_t>(sy), H - 1);
          const float* q = src.px(nx, ny);
          p = {q[0], q[1], q[2], q[3]};
        } else {
          const uint32_t x0 = std::min(quiba::sat_cast<uint32_t>(std::floor(sx)), W - 1);
          const uint32_t y0 = std::min(quiba::sat_cast<uint32_t>(std::floor(sy)), H - 1);
          const uint32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
          const float fx = sx - float(x0), fy = sy - float(y0);
          p = geometry::bilinear_mix(src.px(x0, y0), src.px(x1, y0), src.px(x0, y1), src.px(x1, y1), fx, fy);
        }
      } else {
        const float sx = u * float(W - 1), sy = v * float(H - 1);
        if (nearest) {
          p = geometry::texel_border(src, quiba::sat_round<int64_t>(sx), quiba::sat_round<int64_t>(sy), true);
        } else {
          p = geometry::sample_bilinear_border(src, true, sx, sy);
        }
      }
      std::memcpy(row + std::size_t(x) * 4, p.data(), sizeof(p));
    }
  });
  return made;
}

}  // namespace ops::warpgrid
