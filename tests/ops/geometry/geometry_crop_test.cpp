/*
 * Checks that crop clips the requested rectangle to the source and copies exactly the pixels it
 * covers, with offsets and sizes up to the 64-bit limit and a zero-width source.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ops/geometry/geometry.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;

TEST(Crop, ClipsToTheImage) {
  struct Case {
    uint64_t x, y, w, h;
    uint32_t out_w, out_h;
  } cases[] = {
      {5, 5, 100, 100, 5, 5}, {0, 0, 10, 10, 10, 10}, {10, 0, 3, 3, 0, 3}, {2, 3, 4, 1, 4, 1},
      {0, 12, 5, 5, 5, 0},    {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, 0, 0},
      {3, 3, UINT64_MAX, 0, 7, 0},
  };
  const RgbaFloatImage src = testing_images::noisy(10, 10, 3);
  // Each expected size is what is left of the image past the offset, capped by the request: x 5
  // with width 100 on 10 columns leaves 5, and x 10 leaves 0.
  for (const Case& c : cases) {
    const RgbaFloatImage out = ops::geometry::crop(src, c.x, c.y, c.w, c.h).value();
    ASSERT_EQ(out.width, c.out_w) << c.x << "," << c.y;
    ASSERT_EQ(out.height, c.out_h) << c.x << "," << c.y;
    ASSERT_EQ(out.data.size(), out.pixel_count() * 4);
    for (uint32_t y = 0; y < out.height; ++y)
      for (uint32_t x = 0; x < out.width; ++x)
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ(out.px(x, y)[k], src.px(uint32_t(c.x) + x, uint32_t(c.y) + y)[k]);
  }
}

TEST(Crop, EmptySourceGivesEmptyImage) {
  const RgbaFloatImage out = ops::geometry::crop(RgbaFloatImage(0, 4), 0, 0, 5, 5).value();
  EXPECT_EQ(out.width, 0u);
  EXPECT_EQ(out.height, 4u);
  EXPECT_TRUE(out.data.empty());
}

}  // namespace
