/*
 * Evaluates a colour lookup table by locating each input in its grid cell and interpolating node
 * values. One input is interpolated linearly and three tetrahedrally; four use two tetrahedral
 * passes blended along the first axis; every other count is multilinear over all 2^n cell corners.
 * The constructor checks the dimensions and data length and computes per-axis strides in floats,
 * with the last axis fastest. AxisCell carries, per axis, the lower node index, the fraction
 * toward the next node and the stride.
 */
#include "ornifex/cms/clut.h"

#include <cstdint>

#include "base/saturate.h"

namespace ornifex_cms {
namespace {

struct AxisCell {
  size_t index = 0;
  float frac = 0.0f;
  size_t stride = 0;  // 0 for an axis with fewer than two points
};

// Clamps v to 0..1 and finds its cell; with n = 17, v = 0.5 gives p = 8, index 8, fraction 0, and
// v = 1 gives p = 16, capped to index 15 with fraction 1, so the top node is reached as the upper
// corner of the last cell.
AxisCell locate(size_t n, size_t stride, float v) {
  AxisCell c;
  // Axes of one point keep index 0, fraction 0 and stride 0, so they add nothing to any offset.
  if (n < 2) return c;
  float t = v;
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  const float p = t * static_cast<float>(n - 1);
  size_t i = quiba::sat_cast<size_t>(p);
  if (i > n - 2) i = n - 2;
  c.index = i;
  c.frac = p - static_cast<float>(i);
  c.stride = stride;
  return c;
}

}  // namespace

namespace clut {
size_t node_count(std::span<const size_t> grid) {
  size_t total = 1;
  for (size_t g : grid) {
    const size_t count = g < 1 ? 1 : g;
    // A product that overflows returns 0, which the callers reject.
    if (__builtin_mul_overflow(total, count, &total)) return 0;
  }
  return total;
}
}  // namespace clut

Clut::Clut(std::vector<size_t> grid, size_t outputs, std::vector<float> data)
    : grid_(std::move(grid)), data_(std::move(data)), inputs_(grid_.size()), outputs_(outputs) {
  detail::require(inputs_ >= 1 && inputs_ <= kMaxChannels && outputs_ >= 1 && outputs_ <= kMaxChannels,
                  "bad CLUT dimensions");
  const size_t nodes = clut::node_count(grid_);
  size_t expected = 0;
  // A node count of 0 already signals overflow.
  const bool overflow = nodes == 0 || __builtin_mul_overflow(nodes, outputs_, &expected);
  detail::require(!overflow && data_.size() == expected, "CLUT data length");
  strides_.assign(inputs_, 0);
  size_t s = outputs_;
  // Strides from the last axis back: grid 17, 17, 17 with 3 outputs gives 867, 51, 3.
  for (size_t k = inputs_; k-- > 0;) {
    strides_[k] = s;
    // An axis below two points counts as 1, as in node_count, so strides match the data length.
    s *= grid_[k] < 2 ? 1 : grid_[k];
  }
}

void Clut::eval(std::span<const float> in, std::span<float> out) const {
  detail::require(in.size() >= inputs_ && out.size() >= outputs_, "CLUT slice too short");
  switch (inputs_) {
    case 1:
      eval1(in, out);
      return;
    case 3: {
      const AxisCell x = locate(grid_[0], strides_[0], in[0]);
      const AxisCell y = locate(grid_[1], strides_[1], in[1]);
      const AxisCell z = locate(grid_[2], strides_[2], in[2]);
      const size_t stride[3] = {x.stride, y.stride, z.stride};
      const size_t base = x.index * x.stride + y.index * y.stride + z.index * z.stride;
      tetra(x.frac, y.frac, z.frac, base, stride, out.data());
      return;
    }
    case 4:
      eval4(in, out);
      return;
    default:
      eval_multilinear(in, out);
      return;
  }
}

void Clut::eval1(std::span<const float> in, std::span<float> out) const {
  const AxisCell c = locate(grid_[0], strides_[0], in[0]);
  const float* d = data_.data();
  // A one-point axis has a single node, returned as it stands.
  if (c.stride == 0) {
    for (size_t o = 0; o < outputs_; ++o) out[o] = d[o];
    return;
  }
  const float* d0 = d + c.index * c.stride;
  const float* d1 = d0 + c.stride;
  const float r = c.frac;
  for (size_t o = 0; o < outputs_; ++o) out[o] = d0[o] + r * (d1[o] - d0[o]);
}

// Tetrahedral interpolation in one cube. Axes with fewer than two points have
// stride 0 and fraction 0, so the walk never leaves the table.
void Clut::tetra(float rx, float ry, float rz, size_t base, const size_t* stride, float* out) const {
  // The first and second axis of the walk (largest fraction first), by the
  // outcomes of rx >= ry, ry >= rz and rx >= rz (bits 4, 2 and 1). On ties
  // the earlier axis goes first.
  static constexpr int kOrder[8][2] = {{2, 1}, {1, 0}, {1, 2}, {1, 0}, {2, 0}, {0, 2}, {0, 1}, {0, 1}};
  // Example: rx 0.7, ry 0.2, rz 0.5 gives pick 4 | 1 = 5, order x, z, y, and out = c0 + 0.7 (c1 -
  // c0) + 0.5 (c2 - c1) + 0.2 (c3 - c2).
  const int pick = (rx >= ry ? 4 : 0) | (ry >= rz ? 2 : 0) | (rx >= rz ? 1 : 0);
  const int a0 = kOrder[pick][0], a1 = kOrder[pick][1];
  const float r[3] = {rx, ry, rz};
  // Axis indices sum to 3, so the third axis is the one not yet chosen.
  const int a2 = 3 - a0 - a1;
  const float w1 = r[a0], w2 = r[a1], w3 = r[a2];
  const float* d = data_.data();
  const float* c0 = d + base;
  const float* c1 = c0 + stride[a0];
  const float* c2 = c1 + stride[a1];
  // The far corner adds all three strides; zero strides of flat axes add nothing.
  const float* c3 = d + base + stride[0] + stride[1] + stride[2];
  for (size_t o = 0; o < outputs_; ++o) {
    out[o] = c0[o] + w1 * (c1[o] - c0[o]) + w2 * (c2[o] - c1[o]) + w3 * (c3[o] - c2[o]);
  }
}

void Clut::eval4(std::span<const float> in, std::span<float> out) const {
  const AxisCell c0 = locate(grid_[0], strides_[0], in[0]);
  const AxisCell x = locate(grid_[1], strides_[1], in[1]);
  const AxisCell y = locate(grid_[2], strides_[2], in[2]);
  const AxisCell z = locate(grid_[3], strides_[3], in[3]);
  const size_t stride[3] = {x.stride, y.stride, z.stride};
  // The first axis's lower index is included, so the first pass covers the first axis's lower
  // slice.
  const size_t base = c0.index * c0.stride + x.index * x.stride + y.index * y.stride + z.index * z.stride;
  float a[kMaxChannels] = {};
  tetra(x.frac, y.frac, z.frac, base, stride, a);
  // The second pass sits one node further along the first axis and is blended linearly with the
  // first; it is skipped when that axis is flat or its fraction is 0.
  if (c0.frac > 0.0f && c0.stride != 0) {
    float b[kMaxChannels] = {};
    tetra(x.frac, y.frac, z.frac, base + c0.stride, stride, b);
    const float r0 = c0.frac;
    for (size_t o = 0; o < outputs_; ++o) out[o] = a[o] + r0 * (b[o] - a[o]);
  } else {
    for (size_t o = 0; o < outputs_; ++o) out[o] = a[o];
  }
}

void Clut::eval_multilinear(std::span<const float> in, std::span<float> out) const {
  AxisCell cells[kMaxChannels];
  size_t base = 0;
  for (size_t k = 0; k < inputs_; ++k) {
    cells[k] = locate(grid_[k], strides_[k], in[k]);
    base += cells[k].index * cells[k].stride;
  }
  for (size_t o = 0; o < outputs_; ++o) out[o] = 0.0f;
  // Reached for 2 and for 5..15 inputs, so at most 32768 corners.
  const uint32_t corners = uint32_t{1} << inputs_;
  const float* d = data_.data();
  for (uint32_t k = 0; k < corners; ++k) {
    float w = 1.0f;
    size_t off = base;
    for (size_t j = 0; j < inputs_; ++j) {
      // Bit j of k picks the upper node on axis j; fractions 0.25 and 0.5 give corner 3 the weight
      // 0.125.
      if (k & (uint32_t{1} << j)) {
        w *= cells[j].frac;
        off += cells[j].stride;
      } else {
        w *= 1.0f - cells[j].frac;
      }
    }
    // Flat axes and axes exactly on a node give weight 0 to every upper corner, so those corners
    // are skipped.
    if (w == 0.0f) continue;
    const float* node = d + off;
    for (size_t o = 0; o < outputs_; ++o) out[o] += w * node[o];
  }
}

}  // namespace ornifex_cms
