// Mesh warp and mesh stamp.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ops/geometry/stampgrid.h"
#include "ops/geometry/warpgrid.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;

// Nodes in row-major order, x then y for each, placed at c / (cols - 1) and r / (rows - 1). The
// callers pass at least 2 rows and 2 columns.
std::vector<float> identity_nodes(uint64_t rows, uint64_t cols) {
  std::vector<float> n;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      n.push_back(float(c) / float(cols - 1));
      n.push_back(float(r) / float(rows - 1));
    }
  return n;
}

// The call labelled nearest must reproduce the source bits. The bilinear calls may differ by
// rounding, with both border settings.
TEST(WarpGrid, IdentityNodesReproduceTheImage) {
  const RgbaFloatImage src = testing_images::noisy(17, 11, 3);
  auto nearest = ops::warpgrid::warp_grid(src, 4, 5, identity_nodes(4, 5), 0, 0);
  ASSERT_TRUE(nearest.ok());
  EXPECT_TRUE(testing_images::same_bits(*nearest, src));
  for (int border : {0, 1}) {
    auto bilinear = ops::warpgrid::warp_grid(src, 3, 3, identity_nodes(3, 3), 1, border);
    ASSERT_TRUE(bilinear.ok());
    for (size_t i = 0; i < src.data.size(); ++i) ASSERT_NEAR(bilinear->data[i], src.data[i], 1e-4f) << i;
  }
}

TEST(WarpGrid, LeftHalfStretchedAndBorders) {
  const RgbaFloatImage src = testing_images::noisy(9, 5, 7);
  // The right nodes sit at x = 0.5, so output column x reads source column x / 2. For example,
  // output column 4 reads column 2, and output column 8 reads column 4.
  auto half = ops::warpgrid::warp_grid(src, 2, 2, std::vector<float>{0, 0, 0.5f, 0, 0, 1, 0.5f, 1}, 0, 0);
  ASSERT_TRUE(half.ok());
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 9; x += 2)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(half->px(x, y)[k], src.px(x / 2, y)[k]) << x << "," << y;
  // Nodes beyond the right edge: clamp repeats the last column, the
  // transparent border leaves nothing.
  const std::vector<float> shifted = {1.5f, 0, 2.5f, 0, 1.5f, 1, 2.5f, 1};
  auto clamp = ops::warpgrid::warp_grid(src, 2, 2, shifted, 0, 0);
  auto clear = ops::warpgrid::warp_grid(src, 2, 2, shifted, 1, 1);
  ASSERT_TRUE(clamp.ok() && clear.ok());
  // The clamped call repeats the source's last column, x = 8.
  EXPECT_EQ(clamp->px(4, 2)[0], src.px(8, 2)[0]);
  EXPECT_EQ(clear->px(4, 2)[3], 0.0f);
}

TEST(WarpGrid, ChecksLengthBeforeSize) {
  const RgbaFloatImage src = testing_images::noisy(4, 4, 1);
  // With a correct length of 6, the 1 by 3 grid is refused for its size.
  EXPECT_EQ(ops::warpgrid::warp_grid(src, 1, 3, std::vector<float>(6), 1, 0).error(),
            "warp_grid: grid must be at least 2×2, got 1×3");
  // With length 5 as well, the length error is reported rather than the size one.
  EXPECT_EQ(ops::warpgrid::warp_grid(src, 1, 3, std::vector<float>(5), 1, 0).error(),
            "warp_grid: nodes length 5 ≠ rows(1) * cols(3) * 2 = 6");
  // An empty source with valid nodes succeeds and keeps its height of 3.
  auto empty = ops::warpgrid::warp_grid(RgbaFloatImage(0, 3), 2, 2, identity_nodes(2, 2), 1, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->height, 3u);
}

TEST(StampGrid, IdentityDrawsTheContentAndFactorZeroNothing) {
  const RgbaFloatImage base = testing_images::solid(12, 8, 0.2f, 0.3f, 0.4f, 1);
  RgbaFloatImage content = testing_images::noisy(12, 8, 5);
  for (size_t i = 0; i < content.pixel_count(); ++i) content.data[i * 4 + 3] = 1;
  // Nearest: pixel centres map into the same content pixel.
  auto drawn = ops::stampgrid::stamp_grid(base, content, 3, 4, identity_nodes(3, 4), 0, 1);
  ASSERT_TRUE(drawn.ok());
  EXPECT_TRUE(testing_images::same_bits(*drawn, content));
  // Bilinear reads at the pixel centre, half a pixel on: a ramp moves by half a step.
  RgbaFloatImage ramp(12, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 12; ++x) {
      ramp.px(x, y)[0] = float(x) / 11;
      ramp.px(x, y)[3] = 1;
    }
  auto smooth = ops::stampgrid::stamp_grid(base, ramp, 3, 4, identity_nodes(3, 4), 1, 1);
  ASSERT_TRUE(smooth.ok());
  // Only the first 11 columns are checked, the ones whose half-step read stays inside the ramp.
  for (uint32_t x = 0; x < 11; ++x) EXPECT_NEAR(smooth->px(x, 4)[0], (float(x) + 0.5f) / 11, 1e-5f) << x;
  // Factor 0 leaves the base bits as they were.
  auto none = ops::stampgrid::stamp_grid(base, content, 3, 4, identity_nodes(3, 4), 1, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(testing_images::same_bits(*none, base));
}

TEST(StampGrid, HalfAlphaOverOpaqueAndUncoveredPixels) {
  const RgbaFloatImage base = testing_images::solid(10, 10, 0, 0, 0, 1);
  const RgbaFloatImage content = testing_images::solid(4, 4, 1, 1, 1, 0.5f);
  // The content onto the left half only.
  auto out = ops::stampgrid::stamp_grid(base, content, 2, 2, std::vector<float>{0, 0, 0.5f, 0, 0, 1, 0.5f, 1}, 0, 1);
  ASSERT_TRUE(out.ok());
  // White at half alpha over opaque black gives 0.5 colour and alpha 0.5 + 0.5 = 1.
  EXPECT_FLOAT_EQ(out->px(2, 5)[0], 0.5f);
  EXPECT_FLOAT_EQ(out->px(2, 5)[3], 1.0f);
  // Pixels to the right of the stamped half keep the black base.
  EXPECT_FLOAT_EQ(out->px(8, 5)[0], 0.0f);
}

TEST(StampGrid, FirstCellWinsAndErrors) {
  const RgbaFloatImage base = testing_images::solid(8, 8, 0, 0, 0, 1);
  RgbaFloatImage content = testing_images::solid(2, 1, 1, 0, 0, 1);
  content.px(1, 0)[0] = 0;
  content.px(1, 0)[2] = 1;  // left half red, right half blue
  // Both cells drawn over the whole base: every pixel takes the first (red).
  auto out = ops::stampgrid::stamp_grid(base, content, 2, 3, std::vector<float>{0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1}, 0, 1);
  ASSERT_TRUE(out.ok());
  EXPECT_FLOAT_EQ(out->px(4, 4)[0], 1.0f);
  // Length 3 also differs from 2 × 1 × 2 = 4, yet stamp_grid reports the grid size. That is the
  // reverse of warp_grid's order above.
  EXPECT_EQ(ops::stampgrid::stamp_grid(base, content, 2, 1, std::vector<float>(3), 0, 1).error(),
            "stamp_grid: grid must be at least 2×2, got 2×1");
  EXPECT_EQ(ops::stampgrid::stamp_grid(base, content, 2, 2, std::vector<float>(7), 0, 1).error(),
            "stamp_grid: nodes length 7 ≠ rows(2) * cols(2) * 2 = 8");
}

}  // namespace
