/*
 * Tests Clut, a grid of output vectors over n inputs in 0..1, against plain references. Tables are
 * built either with Clut::sample, from a function of each node's coordinates, or directly from
 * random data. Three-input tables, and four-input tables blended linearly along axis 0, must match
 * a tetrahedral reference bit for bit, while other input counts are compared with a
 * double-precision multilinear reference. Further tests cover clamping, one-node axes, skipping
 * the second lookup on a node, sampling order, and the constructor's aborts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "ornifex/cms/clut.h"

namespace {

using ornifex_cms::Clut;

// Each node stores its own coordinates, so any interpolation between nodes should give back the
// input.
Clut identity_grid(size_t n) {
  return Clut::sample({n, n, n}, 3, [](std::span<const float> in, std::span<float> out) {
    for (size_t k = 0; k < 3; ++k) out[k] = in[k];
  });
}

Clut random_clut(std::vector<size_t> grid, size_t outputs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  size_t nodes = 1;
  // A grid size of zero counts as one node when the data is sized.
  for (size_t g : grid) nodes *= std::max<size_t>(g, 1);
  std::vector<float> data(nodes * outputs);
  for (float& v : data) v = d(rng);
  return Clut(std::move(grid), outputs, std::move(data));
}

// Plain tetrahedral interpolation: fractions sorted largest first, ties in
// axis order, the same sums in the same order.
void reference_tetra(const Clut& t, const float* in, float* out) {
  const size_t axes = t.inputs();
  // With four inputs, axis 0 is blended outside one(), which handles the three axes starting at
  // first.
  const size_t first = axes == 4 ? 1 : 0;
  auto one = [&](size_t base_extra, float* o) {
    size_t base = base_extra;
    std::array<float, 3> r{};
    std::array<size_t, 3> stride{};
    for (size_t k = 0; k < 3; ++k) {
      const size_t ax = first + k;
      const size_t n = t.grid()[ax];
      // An axis with fewer than two nodes keeps fraction 0 and stride 0, so it never moves a
      // corner.
      if (n < 2) continue;
      const float p = std::clamp(in[ax], 0.0f, 1.0f) * float(n - 1);
      // The cell index is capped at n-2 so an input of exactly 1 uses the last cell with fraction
      // 1: for n = 5, p = 4 gives i = 3 and r = 1.
      const size_t i = std::min(size_t(p), n - 2);
      base += i * t.strides()[ax];
      r[k] = p - float(i);
      stride[k] = t.strides()[ax];
    }
    std::array<int, 3> order = {0, 1, 2};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return r[a] > r[b]; });
    const float* d = t.data().data();
    const size_t c0 = base, c1 = c0 + stride[order[0]], c2 = c1 + stride[order[1]],
                 c3 = base + stride[0] + stride[1] + stride[2];
    for (size_t o2 = 0; o2 < t.outputs(); ++o2) {
      o[o2] = d[c0 + o2] + r[order[0]] * (d[c1 + o2] - d[c0 + o2]) + r[order[1]] * (d[c2 + o2] - d[c1 + o2]) +
              r[order[2]] * (d[c3 + o2] - d[c2 + o2]);
    }
  };
  if (axes == 3) {
    one(0, out);
    return;
  }
  const size_t n = t.grid()[0];
  const float p = std::clamp(in[0], 0.0f, 1.0f) * float(n - 1);
  const size_t i = std::min(size_t(p), n - 2);
  const float r0 = p - float(i);
  float a[15], b[15];
  one(i * t.strides()[0], a);
  // When axis 0 sits on a node, the upper layer is never read.
  if (r0 > 0) {
    one((i + 1) * t.strides()[0], b);
    for (size_t o = 0; o < t.outputs(); ++o) out[o] = a[o] + r0 * (b[o] - a[o]);
  } else {
    for (size_t o = 0; o < t.outputs(); ++o) out[o] = a[o];
  }
}

// Plain multilinear interpolation in double precision.
void reference_multilinear(const Clut& t, const float* in, double* out) {
  const size_t n_in = t.inputs();
  std::fill(out, out + t.outputs(), 0.0);
  std::vector<size_t> idx(n_in);
  std::vector<double> r(n_in);
  for (size_t k = 0; k < n_in; ++k) {
    const size_t n = t.grid()[k];
    if (n < 2) continue;
    const double p = std::clamp(double(in[k]), 0.0, 1.0) * double(n - 1);
    idx[k] = std::min(size_t(p), n - 2);
    r[k] = p - double(idx[k]);
  }
  // Bit k of c selects the upper node on axis k, so all 2^n_in cell corners are visited.
  for (size_t c = 0; c < (size_t{1} << n_in); ++c) {
    double w = 1;
    size_t off = 0;
    for (size_t k = 0; k < n_in; ++k) {
      const bool up = (c >> k) & 1;
      // On a one-node axis r stays 0, so the lower corner gets weight 1 and the upper one weight
      // 0.
      if (t.grid()[k] < 2 && up) w = 0;
      w *= up ? r[k] : 1 - r[k];
      off += (idx[k] + (up && t.grid()[k] >= 2 ? 1 : 0)) * t.strides()[k];
    }
    if (w == 0) continue;
    for (size_t o = 0; o < t.outputs(); ++o) out[o] += w * t.data()[off + o];
  }
}

TEST(ClutTetra, IdentityGridReturnsItsInput) {
  const Clut t = identity_grid(5);
  // The points cover all six orderings of the three fractions, plus ties and both end corners.
  const float pts[][3] = {{0.1f, 0.5f, 0.9f}, {0.9f, 0.5f, 0.1f}, {0.5f, 0.1f, 0.9f}, {0.5f, 0.9f, 0.1f},
                          {0.1f, 0.9f, 0.5f}, {0.9f, 0.1f, 0.5f}, {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.6f},
                          {0.6f, 0.3f, 0.3f}, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.33f, 0.71f, 0.71f}};
  for (const auto& p : pts) {
    float out[3];
    t.eval(p, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], p[k], 1e-6) << p[0] << "," << p[1] << "," << p[2];
  }
}

TEST(ClutTetra, MatchesPlainReferenceBitForBit) {
  std::mt19937 rng(3);
  // Inputs reach beyond 0..1 so that clamping is exercised.
  std::uniform_real_distribution<float> d(-0.1f, 1.1f);
  for (const auto& grid : std::vector<std::vector<size_t>>{{9, 9, 9}, {2, 5, 3}, {17, 17, 17, 17}, {3, 4, 2, 5}}) {
    // Three-axis grids get four outputs and four-axis grids three, which fits the 4-element
    // arrays.
    const Clut t = random_clut(grid, grid.size() == 3 ? 4 : 3, 11);
    for (int k = 0; k < 500; ++k) {
      float in[4] = {d(rng), d(rng), d(rng), d(rng)};
      if (k % 5 == 0) in[1] = in[2];  // ties
      // 0.5 lands on a node: for n = 17, p = 8; for n = 3, p = 1.
      if (k % 7 == 0) in[0] = 0.5f;   // on a node of axis 0 for odd grids
      float got[4], want[4];
      t.eval(in, got);
      reference_tetra(t, in, want);
      for (size_t o = 0; o < t.outputs(); ++o) ASSERT_EQ(got[o], want[o]) << k;
    }
  }
}

TEST(ClutEval, InputsAreClamped) {
  const Clut t = random_clut({4, 4, 4}, 3, 5);
  float a[3], b[3];
  // 1.7 clamps to 1 and -0.3 to 0, so both inputs name the same point.
  const float hi[3] = {1.7f, 0.2f, -0.3f}, lo[3] = {1.0f, 0.2f, 0.0f};
  t.eval(hi, a);
  t.eval(lo, b);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], b[k]);
  // An input of exactly 1 reads the last node.
  const float one[3] = {1, 1, 1};
  t.eval(one, a);
  // The last node's outputs are the final three data values.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], t.data()[t.data().size() - 3 + k]);
}

TEST(ClutEval, FourInputsOnANodeUseOneLookup) {
  Clut t = random_clut({3, 2, 2, 2}, 3, 9);
  // Poison the upper layer of axis 0: a second lookup would turn the result into NaN.
  const auto nan = std::numeric_limits<float>::quiet_NaN();
  // Strides count floats, so strides()[0] = 2*2*2*3 = 24, and twice that starts the layer where
  // axis 0 is 2; input 0.5 gives p = 1, i = 1 and fraction 0, so only layer 1 may be read.
  for (size_t k = t.strides()[0] * 2; k < t.data().size(); ++k) t.data_mut()[k] = nan;
  float out[3];
  const float at_node[4] = {0.5f, 0.3f, 0.6f, 0.9f};
  t.eval(at_node, out);
  for (float v : out) EXPECT_FALSE(std::isnan(v));
}

TEST(ClutMultilinear, MatchesReference) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (const auto& grid : std::vector<std::vector<size_t>>{{5, 7}, {3, 3, 3, 3, 3}, {2, 3, 2, 3, 2, 2}}) {
    const Clut t = random_clut(grid, 2, 4);
    for (int k = 0; k < 200; ++k) {
      float in[6];
      for (float& v : in) v = d(rng);
      float got[2];
      double want[2];
      t.eval(in, got);
      reference_multilinear(t, in, want);
      for (int o = 0; o < 2; ++o) EXPECT_NEAR(got[o], want[o], 2e-6);
    }
  }
}

TEST(ClutEval, OnePointAxesAreIgnored) {
  for (const auto& grid : std::vector<std::vector<size_t>>{{1}, {1, 3, 3}, {3, 1, 3}, {3, 3, 1}, {1, 2, 2, 2},
                                                           {2, 1}, {1, 1, 1, 1, 2}}) {
    const Clut t = random_clut(grid, 3, 2);
    float a[3], b[3];
    float in_a[5] = {0.2f, 0.4f, 0.6f, 0.8f, 0.3f}, in_b[5] = {0.2f, 0.4f, 0.6f, 0.8f, 0.3f};
    for (size_t k = 0; k < grid.size(); ++k) {
      // Only the inputs on one-node axes differ between in_a and in_b, and the outputs must still
      // be identical.
      if (grid[k] == 1) in_b[k] = 0.9f;
    }
    t.eval(in_a, a);
    t.eval(in_b, b);
    for (int o = 0; o < 3; ++o) EXPECT_EQ(a[o], b[o]);
  }
}

TEST(ClutEval, OneInputIsLinear) {
  // The nodes hold (0, 1), (0.5, 0) and (1, 1); input 0.75 gives p = 1.5, so the outputs are 0.5 +
  // 0.5*(1 - 0.5) = 0.75 and 0 + 0.5*(1 - 0) = 0.5.
  const Clut t({3}, 2, {0.0f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f});
  float out[2];
  const float in[1] = {0.75f};
  t.eval(in, out);
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
}

TEST(ClutSample, VisitsNodesInDataOrder) {
  std::vector<std::pair<float, float>> calls;
  const Clut t = Clut::sample({2, 3}, 1, [&](std::span<const float> in, std::span<float> out) {
    calls.emplace_back(in[0], in[1]);
    out[0] = in[0] + 10 * in[1];
  });
  // Node coordinates are index/(n-1) with the last axis varying fastest, so the data is in
  // row-major order and the strides are {3, 1}.
  EXPECT_EQ(calls, (std::vector<std::pair<float, float>>{{0, 0}, {0, 0.5f}, {0, 1}, {1, 0}, {1, 0.5f}, {1, 1}}));
  EXPECT_EQ(t.data(), (std::vector<float>{0, 5, 10, 1, 6, 11}));
  EXPECT_EQ(t.strides(), (std::vector<size_t>{3, 1}));
}

TEST(ClutDeath, InvariantsStopTheProgram) {
  // Sixteen axes of two nodes, zero outputs, and 11 values where 2*2*3 = 12 are needed must each
  // abort with the given message.
  EXPECT_DEATH(Clut(std::vector<size_t>(16, 2), 1, std::vector<float>(65536)), "bad CLUT dimensions");
  EXPECT_DEATH(Clut({2}, 0, {}), "bad CLUT dimensions");
  EXPECT_DEATH(Clut({2, 2}, 3, std::vector<float>(11)), "CLUT data length");
}

}  // namespace
