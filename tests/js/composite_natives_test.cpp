/*
 * Tests the natives that combine images or touch single pixels and rectangles: blending, masks,
 * difference maps, colour matching and pixel access. Each test makes images with the fixture's
 * add(width, height, colour), which yields a numeric handle. It then passes handles and
 * coordinates as doubles to a native and checks the returned text, where an empty string means
 * success and any other text is the error. Results are read back with px and written directly
 * through img(...).data, a flat float buffer of width×height×4 RGBA values. Writing the buffer
 * directly also lets a test give an image a broken shape on purpose.
 */
#include "js/composite_natives.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "js/handles.h"
#include "registry_images.h"

namespace n = js::natives;
namespace h = js::handles;

namespace {

// Adds nothing of its own, so every TEST_F below shares the add, px and img helpers of
// RegistryImages.
class CompositeNatives : public quiba_test::RegistryImages {};

}  // namespace

TEST_F(CompositeNatives, LookupTexts) {
  const double a = add(2, 2, {1, 1, 1, 1});
  const std::string ida = std::to_string(static_cast<long long>(a));  // ids are never reused
  // These numbers are expected to name no image. Whole-number handles are printed without a
  // decimal part, so 1e9 appears as 1000000000.
  const double none = 1e9, none2 = 2e9;
  // Natives taking two images name both handles in the order they were passed, the valid one
  // included, joined by a slash.
  EXPECT_EQ(n::blend(a, none, 1, 0), "invalid image handle(s) " + ida + "/1000000000");
  EXPECT_EQ(n::blend_at(none, a, 0, 0, 1, 0), "invalid image handle(s) 1000000000/" + ida);
  // A negative handle is printed as given, sign included.
  EXPECT_EQ(n::apply_mask(a, -3), "invalid image handle(s) " + ida + "/-3");
  // color_match checks the source first. With a good source only the reference is named; with a
  // bad source only the source is named, even when the reference is valid, as the next two lines
  // show.
  EXPECT_EQ(n::color_match(a, none2), "invalid reference handle 2000000000");
  EXPECT_EQ(n::color_match(none, none2), "invalid image handle 1000000000");
  EXPECT_EQ(n::color_match(none, a), "invalid image handle 1000000000");
  // get_pixel answers in JSON, so its error comes wrapped in an object with an error member.
  EXPECT_EQ(n::get_pixel(none, 0, 0), "{\"error\":\"invalid image handle 1000000000\"}");
  // A fractional handle is echoed as the number given, 2.5, not rounded.
  EXPECT_EQ(n::set_pixel(2.5, 0, 0, 1, 1, 1, 1), "invalid image handle 2.5");
  // The empty colour plays no part here, because the bad handle is what gets reported.
  EXPECT_EQ(n::fill_rectangle(none, 0, 0, 1, 1, {}), "invalid image handle 1000000000");

  // A handle of another kind names no image.
  const double other_kind = static_cast<double>(
      h::insert(h::make_entry(std::make_unique<int>(0), h::HandleKind::Canvas, 2, 2)));
  // A Canvas entry is registered but still fails every image lookup, with the same texts as an
  // unknown number.
  const std::string idc = std::to_string(static_cast<long long>(other_kind));
  EXPECT_EQ(n::blend(a, other_kind, 1, 0), "invalid image handle(s) " + ida + "/" + idc);
  EXPECT_EQ(n::color_match(a, other_kind), "invalid reference handle " + idc);
  EXPECT_EQ(n::set_pixel(other_kind, 0, 0, 1, 1, 1, 1), "invalid image handle " + idc);
}

TEST_F(CompositeNatives, BlendAtNegativeOffsetChangesOnlyTheOverlap) {
  const double a = add(20, 20, {0, 0, 0, 1});
  const double b = add(20, 20, {1, 1, 1, 1});
  // Placed at (-10,-10), b's lower-right 10×10 quarter lies over a's top-left corner. Columns and
  // rows 0..9 turn white, while column 10 and row 10 keep their black.
  EXPECT_EQ(n::blend_at(a, b, -10, -10, 1, 0), "");
  EXPECT_EQ(px(a, 9, 9)[0], 1.0f);
  EXPECT_EQ(px(a, 10, 9)[0], 0.0f);
  EXPECT_EQ(px(a, 9, 10)[0], 0.0f);

  const double big = add(100, 100, {0, 0, 0, 1});
  const double small = add(50, 50, {1, 0, 0, 1});
  // blend without an offset lays the 50×50 image at the origin, so only x and y below 50 take its
  // red.
  EXPECT_EQ(n::blend(big, small, 1, 0), "");
  EXPECT_EQ(px(big, 49, 49)[0], 1.0f);
  EXPECT_EQ(px(big, 50, 49)[0], 0.0f);
}

TEST_F(CompositeNatives, BlendWithItselfReadsAnUnchangedCopy) {
  // Screen with itself at an offset: every changed pixel reads the original
  // neighbour, never an already blended one.
  const double a = add(4, 1, {0.5f, 0.5f, 0.5f, 1});
  // Only pixel 0 gets red 0 while the rest keep 0.5, so the result shows whether pixel 1 read the
  // old or the new neighbour.
  img(a).data[0] = 0.0f;
  // The offset (1,0) puts source pixel x over destination pixel x+1.
  EXPECT_EQ(n::blend_at(a, a, 1, 0, 1, 1), "");
  EXPECT_EQ(px(a, 1, 0)[0], 0.5f);   // screen(0.5, 0.0)
  EXPECT_EQ(px(a, 2, 0)[0], 0.75f);  // screen(0.5, 0.5), original left neighbour
  // Pixel 3 reads the original pixel 2 at 0.5, giving 0.75. Reading the already blended 0.75 would
  // have given 1-(0.5×0.25)=0.875.
  EXPECT_EQ(px(a, 3, 0)[0], 0.75f);
}

TEST_F(CompositeNatives, MaskMismatchIsQuoted) {
  const double a = add(20, 20, {1, 1, 1, 1});
  const double m = add(10, 10, {1, 1, 1, 1});
  // This mismatch text comes back wrapped in double quotes, unlike the other error texts.
  EXPECT_EQ(n::apply_mask(a, m), "\"Image and mask must have the same dimensions\"");
  const double same = add(20, 20, {0, 0, 0, 1});
  // An opaque black mask of matching size clears the image's alpha, as checked at (3,3).
  EXPECT_EQ(n::apply_mask(a, same), "");
  EXPECT_EQ(px(a, 3, 3)[3], 0.0f);
}

TEST_F(CompositeNatives, DifferenceMap) {
  const double a = add(2, 1, {1, 0, 0, 0.5f});
  const double b = add(2, 1, {1, 0, 0, 1});
  // Index 4 is the red of pixel 1, so the two images differ only there.
  img(b).data[4] = 0.0f;
  EXPECT_EQ(n::difference_map(a, b), "");
  // Equal pixels give red 0, and the result is opaque even though a's alpha was 0.5.
  EXPECT_EQ(px(a, 0, 0)[0], 0.0f);
  EXPECT_EQ(px(a, 0, 0)[3], 1.0f);
  EXPECT_GT(px(a, 1, 0)[0], 0.5f);
  const double other = add(3, 1, {0, 0, 0, 1});
  const std::vector<float> before = img(a).data;
  // Sizes that differ give success but leave a untouched, unlike apply_mask, which reports its
  // mismatch.
  EXPECT_EQ(n::difference_map(a, other), "");
  EXPECT_EQ(img(a).data, before);
  EXPECT_EQ(n::difference_map(a, 1e9),
            "invalid image handle(s) " + std::to_string(static_cast<long long>(a)) + "/1000000000");
}

TEST_F(CompositeNatives, OtherImageWithBrokenShapeIsRefused) {
  const double a = add(2, 2, {1, 1, 1, 1});
  const double b = add(2, 2, {0, 0, 0, 1});
  // b keeps its 2×2 size but holds 3 floats instead of 16. The message compares the buffer length
  // against width×height×4.
  img(b).data.resize(3);
  EXPECT_EQ(n::blend(a, b, 1, 0), "image buffer has 3 values, expected 2x2x4");
  EXPECT_EQ(n::color_match(a, b), "image buffer has 3 values, expected 2x2x4");
  // The refused calls resize neither buffer.
  EXPECT_EQ(img(a).data.size(), 16u);
  EXPECT_EQ(img(b).data.size(), 3u);
}

TEST_F(CompositeNatives, ColorMatchTexts) {
  const double a = add(1, 1, {0.5f, 0.5f, 0.5f, 1});
  const double b = add(2, 1, {0.5f, 0.5f, 0.5f, 1});
  // The sizes are written as width×height, source first.
  EXPECT_EQ(n::color_match(a, b), "colorMatch: dimensions differ — src 1×1 vs ref 2×1");
  const double c = add(3, 3, {0.25f, 0.5f, 0.75f, 1});
  // Matching an image with itself keeps its values, to within float rounding.
  EXPECT_EQ(n::color_match(c, c), "");
  EXPECT_NEAR(px(c, 1, 1)[0], 0.25f, 1e-6);
}

TEST_F(CompositeNatives, GetPixel) {
  const double a = add(4, 4, {1.0f, 0.5f, 0.1f, 0.0f});
  // Values are printed in short form (0.5, 0.1), and whole values are printed without decimals.
  EXPECT_EQ(n::get_pixel(a, 3, 3), "{\"r\":1,\"g\":0.5,\"b\":0.1,\"a\":0}");
  // -1 appears as 4294967295, its value as an unsigned 32-bit number.
  EXPECT_EQ(n::get_pixel(a, -1, 0), "{\"error\":\"pixel (4294967295,0) out of bounds 4×4\"}");
  // y equal to the height is already outside; valid indices run from 0 to 3.
  EXPECT_EQ(n::get_pixel(a, 0, 4), "{\"error\":\"pixel (0,4) out of bounds 4×4\"}");
  img(a).data[0] = std::numeric_limits<float>::quiet_NaN();
  img(a).data[1] = std::numeric_limits<float>::infinity();
  // JSON has no NaN or infinity, so NaN is written as null and infinity as the string "Infinity".
  EXPECT_EQ(n::get_pixel(a, 0, 0), "{\"r\":null,\"g\":\"Infinity\",\"b\":0.1,\"a\":0}");
  img(a).data.resize(8);
  // (3,3) lies inside 4×4, yet the call fails because the buffer has 8 values against the 64
  // expected.
  EXPECT_EQ(n::get_pixel(a, 3, 3), "{\"error\":\"image buffer has 8 values, expected 4x4x4\"}");
}

TEST_F(CompositeNatives, SetPixelClampsAndChecksBounds) {
  const double a = add(3, 3, {0, 0, 0, 0});
  // Each channel is clamped to 0..1, so 2 becomes 1 and -1 becomes 0.
  EXPECT_EQ(n::set_pixel(a, 0, 0, 2, -1, 0.5f, 1), "");
  EXPECT_EQ(img(a).data[0], 1.0f);
  EXPECT_EQ(img(a).data[1], 0.0f);
  EXPECT_EQ(img(a).data[2], 0.5f);
  EXPECT_EQ(img(a).data[3], 1.0f);
  EXPECT_EQ(n::set_pixel(a, 2, 2, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0), "");
  EXPECT_EQ(px(a, 2, 2)[0], 1.0f);  // max(0, min(1, NaN))
  // x=3 is one past the last column of a 3×3 image.
  EXPECT_EQ(n::set_pixel(a, 3, 0, 1, 1, 1, 1), "pixel (3,0) out of bounds 3×3");
  // -2 is shown as 4294967294, as in get_pixel.
  EXPECT_EQ(n::set_pixel(a, 0, -2, 1, 1, 1, 1), "pixel (0,4294967294) out of bounds 3×3");
}

TEST_F(CompositeNatives, FillRectangleClipsAndDefaults) {
  const double a = add(100, 100, {0, 0, 0, 0});
  // The 10×10 rectangle at (-5,-5) is clipped to the 5×5 part covering 0..4. A three-value colour
  // gets alpha 1.
  EXPECT_EQ(n::fill_rectangle(a, -5, -5, 10, 10, {1, 0, 0}), "");
  EXPECT_EQ(px(a, 4, 4)[0], 1.0f);
  EXPECT_EQ(px(a, 4, 4)[3], 1.0f);
  EXPECT_EQ(px(a, 5, 4)[3], 0.0f);
  EXPECT_EQ(px(a, 4, 5)[3], 0.0f);

  // The next four calls must succeed without changing one value: zero width, negative height, a
  // start beyond the image, and a start at the largest int where x plus width would overflow an
  // int.
  const std::vector<float> before = img(a).data;
  EXPECT_EQ(n::fill_rectangle(a, 10, 10, 0, 10, {0, 1, 0, 1}), "");
  EXPECT_EQ(n::fill_rectangle(a, 10, 10, 10, -1, {0, 1, 0, 1}), "");
  EXPECT_EQ(n::fill_rectangle(a, 200, 200, 10, 10, {0, 1, 0, 1}), "");
  EXPECT_EQ(n::fill_rectangle(a, 2147483647, 0, 2147483647, 5, {0, 1, 0, 1}), "");
  EXPECT_EQ(img(a).data, before);

  // The huge size from (98,98) clips to the last two columns and rows. The fifth colour value is
  // ignored and each channel is clamped, so 7 gives alpha 1.
  EXPECT_EQ(n::fill_rectangle(a, 98, 98, 2147483647, 2147483647, {2, -1, 0.5f, 7, 9}), "");
  EXPECT_EQ(px(a, 99, 99)[0], 1.0f);
  EXPECT_EQ(px(a, 99, 99)[1], 0.0f);
  EXPECT_EQ(px(a, 99, 99)[2], 0.5f);
  EXPECT_EQ(px(a, 99, 99)[3], 1.0f);
  // Column 97 lies left of the rectangle and stays transparent.
  EXPECT_EQ(px(a, 97, 99)[3], 0.0f);
}
