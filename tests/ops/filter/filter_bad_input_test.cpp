// Values no script should send but any script can: negative sizes arriving as
// huge unsigned numbers, huge, infinite and undefined amounts. Each call must
// return promptly and leave the image as the operation's rule says.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "ops/filter_test_util.h"
#include "ops/filter/filter_edges.h"
#include "ops/filter/filter_noise.h"
#include "ops/filter/filter_paint.h"
#include "ops/filter/filter_smooth.h"

namespace {

using namespace filter_test;
using ops::RgbaFloatImage;
namespace f = ops::filter;

// A signed 32-bit script value widened with its sign, as the bindings do.
uint64_t from_script(int32_t v) { return uint64_t(int64_t(v)); }

// Non-finite floats shared by the cases. Negating kBadInf gives the negative infinity that the
// grain and pencil cases use.
constexpr float kBadInf = std::numeric_limits<float>::infinity();
// A quiet NaN fails every ordered comparison, both x > limit and x <= 0. The cases therefore place
// it in each float argument on its own, so that every check is probed separately.
constexpr float kBadNaN = std::numeric_limits<float>::quiet_NaN();

// One named call on an image. The name goes into the failure message, and any status the call
// returns is discarded, because only the resulting image is checked.
struct BadInputCase {
  const char* name;
  // Takes the image by reference and changes it in place, so the caller can compare the same
  // object afterwards.
  std::function<void(RgbaFloatImage&)> op;
};

// Calls that must leave an image with values inside 0..1 exactly as it was.
const BadInputCase kUnchanged[] = {
    {"gaussian inf", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, kBadInf, kBadInf); }},
    {"gaussian huge", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 1e30f, 2.0f); }},
    {"gaussian nan", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, kBadNaN, kBadNaN); }},
    {"box -5", [](RgbaFloatImage& i) { (void)f::box_blur(i, from_script(-5)); }},
    {"box int max", [](RgbaFloatImage& i) { (void)f::box_blur(i, from_script(2147483647)); }},
    {"median -1", [](RgbaFloatImage& i) { (void)f::median_blur(i, from_script(-1)); }},
    {"median int max", [](RgbaFloatImage& i) { (void)f::median_blur(i, from_script(2147483647)); }},
    {"motion inf", [](RgbaFloatImage& i) { (void)f::motion_blur(i, 10.0f, kBadInf); }},
    {"motion nan length", [](RgbaFloatImage& i) { (void)f::motion_blur(i, 10.0f, kBadNaN); }},
    {"motion nan angle", [](RgbaFloatImage& i) { (void)f::motion_blur(i, kBadNaN, 4.0f); }},
    {"motion huge", [](RgbaFloatImage& i) { (void)f::motion_blur(i, 10.0f, 3e9f); }},
    {"bilateral -7", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, from_script(-7), 0.1f, 2.0f); }},
    {"bilateral sigma 0", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, 5, 0.0f, 2.0f); }},
    {"bilateral nan", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, 5, 0.2f, kBadNaN); }},
    {"bilateral int max", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, from_script(2147483647), 0.1f, 2.0f); }},
    {"nlm -2", [](RgbaFloatImage& i) { (void)f::non_local_means(i, from_script(-2), 1, 0.5f); }},
    {"nlm int max", [](RgbaFloatImage& i) { (void)f::non_local_means(i, from_script(2147483647), 1, 0.5f); }},
    {"nlm h nan", [](RgbaFloatImage& i) { (void)f::non_local_means(i, 2, 1, kBadNaN); }},
    {"sharpen inf", [](RgbaFloatImage& i) { (void)f::sharpen(i, kBadInf); }},
    {"sharpen nan", [](RgbaFloatImage& i) { (void)f::sharpen(i, kBadNaN); }},
    {"convolve -1 x -1", [](RgbaFloatImage& i) {
       const float k = 1.0f;  // (2^64 - 1)^2 wraps to 1: must not pass as 1 x 1
       (void)f::convolve(i, {&k, 1}, from_script(-1), from_script(-1));
     }},
    {"convolve -3 x 3", [](RgbaFloatImage& i) {
       // Nine values fit a 3 x 3 kernel, so the length matches the positive sizes. Only the
       // negative width, widened to 2^64 - 3, can cause the refusal.
       const std::vector<float> k(9, 1.0f);
       (void)f::convolve(i, k, from_script(-3), 3);
     }},
    {"erode -9", [](RgbaFloatImage& i) { (void)f::erode(i, from_script(-9)); }},
    {"dilate -9", [](RgbaFloatImage& i) { (void)f::dilate(i, from_script(-9)); }},
    {"kuwahara -1", [](RgbaFloatImage& i) { (void)f::kuwahara(i, from_script(-1)); }},
    {"kuwahara int max", [](RgbaFloatImage& i) { (void)f::kuwahara(i, from_script(2147483647)); }},
    {"aniso kuwahara -1", [](RgbaFloatImage& i) { (void)f::anisotropic_kuwahara(i, from_script(-1)); }},
    {"orientation inf", [](RgbaFloatImage& i) { (void)f::orientation_field(i, kBadInf); }},
    {"oil levels -4", [](RgbaFloatImage& i) { (void)f::oil_paint(i, 2, from_script(-4)); }},
    {"oil radius int max", [](RgbaFloatImage& i) { (void)f::oil_paint(i, from_script(2147483647), 8); }},
    {"pencil inf", [](RgbaFloatImage& i) { (void)f::pencil_sketch(i, kBadInf); }},
    {"pencil nan", [](RgbaFloatImage& i) { (void)f::pencil_sketch(i, kBadNaN); }},
    {"pixelate -2", [](RgbaFloatImage& i) { f::pixelate(i, from_script(-2)); }},
    {"grain inf", [](RgbaFloatImage& i) { (void)f::film_grain(i, kBadInf); }},
    {"grain -inf", [](RgbaFloatImage& i) { (void)f::film_grain(i, -kBadInf); }},
    {"grain nan", [](RgbaFloatImage& i) { (void)f::film_grain(i, kBadNaN); }},
    {"grain max", [](RgbaFloatImage& i) { (void)f::film_grain(i, std::numeric_limits<float>::max()); }},
    {"noise nan", [](RgbaFloatImage& i) { (void)f::add_noise(i, 0, false, 5, kBadNaN); }},
    {"noise nan uniform", [](RgbaFloatImage& i) { (void)f::add_noise(i, 1, true, std::nullopt, kBadNaN); }},
    {"noise inf", [](RgbaFloatImage& i) { (void)f::add_noise(i, 2, false, 5, kBadInf); }},
    {"noise uniform max", [](RgbaFloatImage& i) { (void)f::add_noise(i, 1, false, 5, std::numeric_limits<float>::max()); }},
};

// Runs every kUnchanged case on its own copy of one image. Each result must compare equal to the
// input under same_bits, and on a mismatch first_difference reports where the first difference
// lies.
TEST(FilterBadInput, RefusedCallsLeaveTheImageUnchanged) {
  // Values are drawn in 0..1 because kUnchanged promises no change only there. An accepted call
  // can still clamp: sharpen with amount 0 clamps colour values outside 0..1 in the edge tests.
  const RgbaFloatImage in = random_image(9, 7, 3, 0.0f, 1.0f, true);
  for (const BadInputCase& c : kUnchanged) {
    // A fresh copy per case, so a case that writes into the image cannot cause or hide a failure
    // in the next one.
    RgbaFloatImage img = in;
    c.op(img);
    EXPECT_TRUE(same_bits(img, in)) << c.name << ": " << first_difference(img, in);
  }
}

// Large but legal values still work, within their cost.
TEST(FilterBadInput, LargeLegalValuesFinish) {
  // A 6 x 5 image keeps the total work small, even for windows of any size.
  const RgbaFloatImage in = random_image(6, 5, 4, 0.0f, 1.0f, true);
  RgbaFloatImage g = in;
  (void)f::anisotropic_blur(g, 5000.0f, 5000.0f);  // kernel far wider than the image
  // Only finiteness is required here; the blurred values themselves are not checked.
  for (float v : g.data) EXPECT_TRUE(std::isfinite(v));
  RgbaFloatImage e = in;
  (void)f::erode(e, from_script(2147483647));  // the whole image is the window
  // With the window covering every pixel, each pixel's minimum is taken over the whole image.
  // Channel 0 of every pixel must therefore equal channel 0 of pixel 0.
  for (size_t i = 0; i < e.pixel_count(); ++i) EXPECT_EQ(e.data[i * 4], e.data[0]);
  RgbaFloatImage p = in;
  f::pixelate(p, from_script(2147483647));
  // One block then covers the whole image, so every pixel must end with the same alpha. Only
  // channel 3 is compared.
  for (size_t i = 0; i < p.pixel_count(); ++i) EXPECT_EQ(p.data[i * 4 + 3], p.data[3]);
  RgbaFloatImage n = in;
  (void)f::non_local_means(n, 1, from_script(2147483647), 0.5f);
  // With a patch radius of 2147483647, only finite output is checked; neither the status nor any
  // change to the image is checked.
  for (float v : n.data) EXPECT_TRUE(std::isfinite(v));
}

// On a photo-sized image a sigma or window far beyond any use is refused
// before any work, instead of running for hours.
TEST(FilterBadInput, WorkFarBeyondTheImageIsRefused) {
  // A 1000 x 1000 image. A call that got past its checks with these sizes would run for hours, so
  // a prompt return with an unchanged image shows the refusal came before any work.
  const RgbaFloatImage in = random_image(1000, 1000, 8);
  // Cases such as gaussian rows 1e6, whose column sigma is 0, show that one oversized axis is
  // enough for a refusal.
  const BadInputCase refused[] = {
      {"gaussian 1e5", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 1e5f, 1e5f); }},
      {"gaussian rows 1e6", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 1e6f, 0.0f); }},
      {"box 2e6", [](RgbaFloatImage& i) { (void)f::box_blur(i, 2000000); }},
      {"median 2000", [](RgbaFloatImage& i) { (void)f::median_blur(i, 2000); }},
      {"motion 1e6", [](RgbaFloatImage& i) { (void)f::motion_blur(i, 0.0f, 1e6f); }},
      {"bilateral 4000", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, 4000, 0.1f, 2.0f); }},
      {"nlm 1000", [](RgbaFloatImage& i) { (void)f::non_local_means(i, 1000, 1, 0.5f); }},
      {"kuwahara 2000", [](RgbaFloatImage& i) { (void)f::kuwahara(i, 2000); }},
      {"oil 2000", [](RgbaFloatImage& i) { (void)f::oil_paint(i, 2000, 8); }},
      {"pencil 1e6", [](RgbaFloatImage& i) { (void)f::pencil_sketch(i, 1e6f); }},
      {"orientation 1e6", [](RgbaFloatImage& i) { (void)f::orientation_field(i, 1e6f); }},
  };
  for (const BadInputCase& c : refused) {
    // Each case starts from its own copy of the million-pixel input.
    RgbaFloatImage img = in;
    c.op(img);
    EXPECT_TRUE(same_bits(img, in)) << c.name;
  }
}

// A window far larger than the image is refused on small images too, where
// the overall work limit alone would let it run for seconds or minutes.
TEST(FilterBadInput, WindowsFarLargerThanTheImageAreRefused) {
  // Every entry is a window or sigma many times the image side. oil 2000 is refused with 4 levels
  // and with 1000, so the radius alone decides the refusal.
  const BadInputCase refused[] = {
      {"gaussian 1e6", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 1e6f, 1e6f); }},
      {"gaussian rows 1000", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 1000.0f, 0.0f); }},
      {"box 1e6", [](RgbaFloatImage& i) { (void)f::box_blur(i, 1000000); }},
      {"median 2000", [](RgbaFloatImage& i) { (void)f::median_blur(i, 2000); }},
      {"motion 1e6", [](RgbaFloatImage& i) { (void)f::motion_blur(i, 10.0f, 1e6f); }},
      {"bilateral 4001", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, 4001, 0.1f, 2.0f); }},
      {"nlm search 1000", [](RgbaFloatImage& i) { (void)f::non_local_means(i, 1000, 1, 0.5f); }},
      {"nlm patch 1000", [](RgbaFloatImage& i) { (void)f::non_local_means(i, 1, 1000, 0.5f); }},
      {"kuwahara 2000", [](RgbaFloatImage& i) { (void)f::kuwahara(i, 2000); }},
      {"aniso kuwahara 2000", [](RgbaFloatImage& i) { (void)f::anisotropic_kuwahara(i, 2000); }},
      {"oil 2000 4", [](RgbaFloatImage& i) { (void)f::oil_paint(i, 2000, 4); }},
      {"oil 2000 1000", [](RgbaFloatImage& i) { (void)f::oil_paint(i, 2000, 1000); }},
      {"pencil 1e6", [](RgbaFloatImage& i) { (void)f::pencil_sketch(i, 1e6f); }},
      {"orientation 1e6", [](RgbaFloatImage& i) { (void)f::orientation_field(i, 1e6f); }},
  };
  // At side 16 the floors from the next test apply: 4097 taps along an axis and radius 32 for
  // square windows. At side 64 the square bound becomes the larger side, 64. Every size listed is
  // far past both bounds.
  for (uint32_t side : {16u, 64u}) {
    const RgbaFloatImage in = random_image(side, side, 11, 0.0f, 1.0f, true);
    for (const BadInputCase& c : refused) {
      RgbaFloatImage img = in;
      c.op(img);
      EXPECT_TRUE(same_bits(img, in)) << c.name << " on " << side;
    }
  }
  // The same kind of bound applies to smooth_field, which works on one float per pixel of a 16 x
  // 16 field rather than on an RGBA image.
  std::vector<float> field(16 * 16);
  // The values cycle through 0..6, so the field is not flat. A smoothing pass that actually ran
  // would change some entry, whereas on a flat field any blur would leave it equal.
  for (size_t i = 0; i < field.size(); ++i) field[i] = float(i % 7);
  std::vector<float> smoothed = field;
  f::smooth_field(smoothed, 16, 16, 1e6f);
  EXPECT_EQ(smoothed, field);
}

// At the edge of the image bound a window is still applied; one tap (or one
// radius step) more is refused. On 16 x 16 the floors hold: 4097 taps along
// an axis, radius 32 for square windows.
TEST(FilterBadInput, WindowsAtTheImageBoundStillWork) {
  // At 16 x 16 the floors, not the image sides, set the bounds tested here.
  const RgbaFloatImage in = random_image(16, 16, 12, 0.0f, 1.0f, true);
  // Each operation gets one call just inside its bound and one call just past it.
  struct Edge {
    const char* name;
    std::function<void(RgbaFloatImage&)> allowed, refused;
  };
  const Edge edges[] = {
      // 6 * 682 = 4092 gives 4093 taps; 6 * 683 = 4098 gives 4099.
      {"gaussian", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 682.0f, 682.0f); },
       [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 683.0f, 683.0f); }},
      {"box", [](RgbaFloatImage& i) { (void)f::box_blur(i, 4097); }, [](RgbaFloatImage& i) { (void)f::box_blur(i, 4098); }},
      {"motion", [](RgbaFloatImage& i) { (void)f::motion_blur(i, 30.0f, 4096.0f); },
       [](RgbaFloatImage& i) { (void)f::motion_blur(i, 30.0f, 4097.0f); }},
      {"kuwahara", [](RgbaFloatImage& i) { (void)f::kuwahara(i, 32); }, [](RgbaFloatImage& i) { (void)f::kuwahara(i, 33); }},
      {"bilateral", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, 65, 0.3f, 20.0f); },
       [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, 67, 0.3f, 20.0f); }},
      {"pencil", [](RgbaFloatImage& i) { (void)f::pencil_sketch(i, 682.0f); },
       [](RgbaFloatImage& i) { (void)f::pencil_sketch(i, 683.0f); }},
  };
  // Both calls of each pair run on fresh copies of the same image.
  for (const Edge& e : edges) {
    RgbaFloatImage a = in;
    e.allowed(a);
    // The allowed call must actually change the image, which tells it apart from a silent refusal;
    // a refusal would also leave only finite values.
    EXPECT_FALSE(same_bits(a, in)) << e.name;
    // ASSERT stops at the first non-finite value, so a kernel that produced NaN reports once
    // instead of for every pixel.
    for (float v : a.data) ASSERT_TRUE(std::isfinite(v)) << e.name;
    RgbaFloatImage r = in;
    e.refused(r);
    // The call one step past the bound must leave every bit as it was.
    EXPECT_TRUE(same_bits(r, in)) << e.name;
  }
  // A larger image moves the square bound to its larger side.
  const RgbaFloatImage wide = random_image(40, 8, 13, 0.0f, 1.0f, true);
  // On 40 x 8 the square bound is the larger side, 40, which is above the floor of 32. Median
  // radius 40 therefore runs, and 41 is refused.
  RgbaFloatImage a = wide, r = wide;
  (void)f::median_blur(a, 40);
  (void)f::median_blur(r, 41);
  EXPECT_FALSE(same_bits(a, wide));
  EXPECT_TRUE(same_bits(r, wide));
}

// Images without pixels are left alone by every operation.
TEST(FilterBadInput, EmptyImagesStayEmpty) {
  // All three shapes have no pixels, even though two of them have one nonzero side.
  for (auto [w, h] : {std::pair{0u, 0u}, std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    // The arguments here are ordinary sizes that would run on a real image, so anything tested
    // below depends only on the empty shape.
    const BadInputCase all[] = {
        {"gaussian", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 2, 2); }},
        {"box", [](RgbaFloatImage& i) { (void)f::box_blur(i, 5); }},
        {"median", [](RgbaFloatImage& i) { (void)f::median_blur(i, 2); }},
        {"motion", [](RgbaFloatImage& i) { (void)f::motion_blur(i, 1, 5); }},
        {"bilateral", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, 5, 0.1f, 2); }},
        {"nlm", [](RgbaFloatImage& i) { (void)f::non_local_means(i, 2, 1, 0.5f); }},
        {"sharpen", [](RgbaFloatImage& i) { (void)f::sharpen(i, 1); }},
        {"sobel", [](RgbaFloatImage& i) { f::sobel(i); }},
        {"canny", [](RgbaFloatImage& i) { f::canny(i, 0.1f, 0.2f); }},
        {"erode", [](RgbaFloatImage& i) { (void)f::erode(i, 3); }},
        {"dilate", [](RgbaFloatImage& i) { (void)f::dilate(i, 3); }},
        {"kuwahara", [](RgbaFloatImage& i) { (void)f::kuwahara(i, 2); }},
        {"anisotropic kuwahara", [](RgbaFloatImage& i) { (void)f::anisotropic_kuwahara(i, 2); }},
        {"orientation", [](RgbaFloatImage& i) { (void)f::orientation_field(i, 2); }},
        {"oil", [](RgbaFloatImage& i) { (void)f::oil_paint(i, 2, 4); }},
        {"pencil", [](RgbaFloatImage& i) { (void)f::pencil_sketch(i, 2); }},
        {"pixelate", [](RgbaFloatImage& i) { f::pixelate(i, 2); }},
        {"dither", [](RgbaFloatImage& i) { f::dither(i); }},
        {"grain", [](RgbaFloatImage& i) { (void)f::film_grain(i, 0.1f); }},
        {"noise", [](RgbaFloatImage& i) { (void)f::add_noise(i, 0, true, 1, 0.1f); }},
    };
    for (const BadInputCase& c : all) {
      // Built fresh for each case with the loop's width and height, so no case inherits a change
      // made by an earlier one.
      RgbaFloatImage img(w, h);
      c.op(img);
      // The width and height must keep their values rather than being reset, and the pixel buffer
      // must stay empty.
      EXPECT_EQ(img.width, w) << c.name;
      EXPECT_EQ(img.height, h) << c.name;
      EXPECT_TRUE(img.data.empty()) << c.name;
    }
  }
}

// What each operation answers: the refusal's message, or success ("") for
// arguments that ask for no change or that the operation reads as a smaller
// value. A refusal always leaves the image as it was.
TEST(FilterBadInput, RefusalsNameTheOperationAndTheArgument) {
  // Pairs a call with the message it must return; an empty message means the call must succeed.
  struct Answer {
    const char* name;
    // Unlike BadInputCase, this op returns the quiba::Status, so its error text can be compared.
    std::function<quiba::Status(RgbaFloatImage&)> op;
    const char* message;
  };
  // Success cases sit beside refusals for the same operations. gaussian 0, box 1, median 0, motion
  // 0.5, nlm h 0, oil levels 0, pencil 0, grain 0 and noise -1 are all expected to succeed.
  // anisotropic nan columns is also expected to succeed, while a NaN row sigma is refused even
  // with a column sigma of 0.
  const Answer answers[] = {
      {"gaussian nan", [](RgbaFloatImage& i) { return f::gaussian_blur(i, kBadNaN); },
       "gaussianBlur: sigma must be a finite number"},
      {"gaussian inf", [](RgbaFloatImage& i) { return f::gaussian_blur(i, kBadInf); },
       "gaussianBlur: sigma must be a finite number"},
      {"gaussian -inf", [](RgbaFloatImage& i) { return f::gaussian_blur(i, -kBadInf); },
       "gaussianBlur: sigma must be a finite number"},
      {"gaussian 1e6", [](RgbaFloatImage& i) { return f::gaussian_blur(i, 1e6f); },
       "gaussianBlur: sigma is too large for the image"},
      {"gaussian 0", [](RgbaFloatImage& i) { return f::gaussian_blur(i, 0.0f); }, ""},
      {"anisotropic inf rows", [](RgbaFloatImage& i) { return f::anisotropic_blur(i, kBadInf, 1.0f); },
       "anisotropicBlur: sigma must be a finite number"},
      {"anisotropic nan and 0", [](RgbaFloatImage& i) { return f::anisotropic_blur(i, kBadNaN, 0.0f); },
       "anisotropicBlur: sigma must be a finite number"},
      {"anisotropic nan columns", [](RgbaFloatImage& i) { return f::anisotropic_blur(i, 1.0f, kBadNaN); }, ""},
      {"anisotropic rows 1000", [](RgbaFloatImage& i) { return f::anisotropic_blur(i, 1000.0f, 0.0f); },
       "anisotropicBlur: sigma is too large for the image"},
      {"straight 1e6", [](RgbaFloatImage& i) { return f::anisotropic_blur_straight(i, 1e6f, 1.0f); },
       "anisotropicBlur: sigma is too large for the image"},
      {"box -5", [](RgbaFloatImage& i) { return f::box_blur(i, from_script(-5)); },
       "boxBlur: the size must not be negative"},
      {"box 1e6", [](RgbaFloatImage& i) { return f::box_blur(i, 1000000); },
       "boxBlur: the size is too large for the image"},
      {"box 1", [](RgbaFloatImage& i) { return f::box_blur(i, 1); }, ""},
      {"median -1", [](RgbaFloatImage& i) { return f::median_blur(i, from_script(-1)); },
       "medianBlur: the radius must not be negative"},
      {"median 2000", [](RgbaFloatImage& i) { return f::median_blur(i, 2000); },
       "medianBlur: the radius is too large for the image"},
      {"median 0", [](RgbaFloatImage& i) { return f::median_blur(i, 0); }, ""},
      {"motion nan angle", [](RgbaFloatImage& i) { return f::motion_blur(i, kBadNaN, 4.0f); },
       "motionBlur: the angle and the length must be finite numbers"},
      {"motion inf", [](RgbaFloatImage& i) { return f::motion_blur(i, 10.0f, kBadInf); },
       "motionBlur: the angle and the length must be finite numbers"},
      {"motion 1e6", [](RgbaFloatImage& i) { return f::motion_blur(i, 10.0f, 1e6f); },
       "motionBlur: the length is too large for the image"},
      {"motion 0.5", [](RgbaFloatImage& i) { return f::motion_blur(i, 10.0f, 0.5f); }, ""},
      {"bilateral 4001", [](RgbaFloatImage& i) { return f::bilateral_blur(i, 4001, 0.1f, 2.0f); },
       "bilateralBlur: the diameter is too large for the image"},
      {"bilateral sigma 0", [](RgbaFloatImage& i) { return f::bilateral_blur(i, 5, 0.0f, 2.0f); },
       "bilateralBlur: the sigmas must be numbers, not zero or too small"},
      {"bilateral nan", [](RgbaFloatImage& i) { return f::bilateral_blur(i, 5, 0.2f, kBadNaN); },
       "bilateralBlur: the sigmas must be numbers, not zero or too small"},
      {"nlm -2", [](RgbaFloatImage& i) { return f::non_local_means(i, from_script(-2), 1, 0.5f); },
       "nonLocalMeans: the search radius must not be negative"},
      {"nlm h nan", [](RgbaFloatImage& i) { return f::non_local_means(i, 2, 1, kBadNaN); },
       "nonLocalMeans: h must be a number"},
      {"nlm search 1000", [](RgbaFloatImage& i) { return f::non_local_means(i, 1000, 1, 0.5f); },
       "nonLocalMeans: the search radius is too large for the image"},
      {"nlm patch 1000", [](RgbaFloatImage& i) { return f::non_local_means(i, 1, 1000, 0.5f); },
       "nonLocalMeans: the patch radius is too large for the image"},
      {"nlm h 0", [](RgbaFloatImage& i) { return f::non_local_means(i, 2, 1, 0.0f); }, ""},
      {"sharpen nan", [](RgbaFloatImage& i) { return f::sharpen(i, kBadNaN); },
       "sharpen: the amount must be a finite number"},
      {"kuwahara -1", [](RgbaFloatImage& i) { return f::kuwahara(i, from_script(-1)); },
       "kuwahara: the radius must not be negative"},
      {"kuwahara 2000", [](RgbaFloatImage& i) { return f::kuwahara(i, 2000); },
       "kuwahara: the radius is too large for the image"},
      {"aniso kuwahara -1", [](RgbaFloatImage& i) { return f::anisotropic_kuwahara(i, from_script(-1)); },
       "anisotropicKuwahara: the radius must not be negative"},
      {"aniso kuwahara 2000", [](RgbaFloatImage& i) { return f::anisotropic_kuwahara(i, 2000); },
       "anisotropicKuwahara: the radius is too large for the image"},
      {"orientation inf", [](RgbaFloatImage& i) { return f::orientation_field(i, kBadInf); },
       "orientationField: sigma must be a finite number"},
      {"orientation 1e6", [](RgbaFloatImage& i) { return f::orientation_field(i, 1e6f); },
       "orientationField: sigma is too large for the image"},
      {"oil levels -4", [](RgbaFloatImage& i) { return f::oil_paint(i, 2, from_script(-4)); },
       "oilPaint: the level count must not be negative"},
      {"oil 2000", [](RgbaFloatImage& i) { return f::oil_paint(i, 2000, 8); },
       "oilPaint: the radius is too large for the image"},
      {"oil levels 0", [](RgbaFloatImage& i) { return f::oil_paint(i, 2, 0); }, ""},
      {"pencil -inf", [](RgbaFloatImage& i) { return f::pencil_sketch(i, -kBadInf); },
       "pencilSketch: the strength must be a finite number"},
      {"pencil 1e6", [](RgbaFloatImage& i) { return f::pencil_sketch(i, 1e6f); },
       "pencilSketch: the strength is too large for the image"},
      {"pencil 0", [](RgbaFloatImage& i) { return f::pencil_sketch(i, 0.0f); }, ""},
      {"grain nan", [](RgbaFloatImage& i) { return f::film_grain(i, kBadNaN); },
       "filmGrain: the amount must be a finite number"},
      {"grain max", [](RgbaFloatImage& i) { return f::film_grain(i, std::numeric_limits<float>::max()); },
       "filmGrain: the amount is too large"},
      {"grain 0", [](RgbaFloatImage& i) { return f::film_grain(i, 0.0f); }, ""},
      {"noise inf", [](RgbaFloatImage& i) { return f::add_noise(i, 2, false, 5, kBadInf); },
       "addNoise: sigma must be a finite number"},
      {"noise uniform max",
       [](RgbaFloatImage& i) { return f::add_noise(i, f::kNoiseUniform, false, 5, std::numeric_limits<float>::max()); },
       "addNoise: sigma is too large"},
      {"noise from script nan", [](RgbaFloatImage& i) { return f::add_noise_from_script(i, 0, kBadNaN, 1, 3.0); },
       "addNoise: sigma must be a finite number"},
      {"noise -1", [](RgbaFloatImage& i) { return f::add_noise(i, 0, false, 5, -1.0f); }, ""},
  };
  // At 16 x 16, the too-large refusals are judged against the floors from the bound test above.
  const RgbaFloatImage in = random_image(16, 16, 21, 0.0f, 1.0f, true);
  for (const Answer& a : answers) {
    RgbaFloatImage img = in;
    const quiba::Status s = a.op(img);
    // *a.message == '\0' tests for an empty message, so ok() must be true exactly for the success
    // cases.
    EXPECT_EQ(s.ok(), *a.message == '\0') << a.name;
    // error() is compared even on success, where it must equal the empty string.
    EXPECT_EQ(s.error(), a.message) << a.name;
    // Only refusals must leave the image as it was; an accepted call may change it.
    if (!s.ok()) {
      EXPECT_TRUE(same_bits(img, in)) << a.name;
    }
  }
}

// Erode and dilate read a negative size as the window of one pixel, the
// bilateral filter a negative diameter likewise: they run and succeed.
TEST(FilterBadInput, NegativeWindowsReadAsOnePixelSucceed) {
  // The four calls run one after another on the same image, and only their status is checked, not
  // the pixels.
  RgbaFloatImage img = random_image(8, 8, 22, 0.0f, 1.0f, true);
  EXPECT_TRUE(f::erode(img, from_script(-9)).ok());
  EXPECT_TRUE(f::dilate(img, from_script(-9)).ok());
  EXPECT_TRUE(f::bilateral_blur(img, from_script(-7), 0.1f, 2.0f).ok());
  // A negative oil-paint radius is accepted as well, whereas the answers above refuse a negative
  // level count.
  EXPECT_TRUE(f::oil_paint(img, from_script(-3), 8).ok());
}

}  // namespace
