/*
 * Tests the natives that create, copy and free images in the handle registry: blank, coloured and
 * noise images, cloning, freeing and size queries. Every native takes and returns handles as
 * doubles, with -1 for failure. The fixture clears the registry before and after each test, so
 * counts start at zero, and img resolves a handle to its stored float RGBA buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "js/handle_natives.h"
#include "js/handles.h"

namespace n = js::natives;
namespace h = js::handles;

namespace {

class Natives : public ::testing::Test {
 protected:
  void SetUp() override { h::clear_all(); }
  void TearDown() override { h::clear_all(); }
  // Converts the double to a registry id and dereferences the image pointer, so it is used only on
  // handles the test expects to be live.
  static const js::JsImage& img(double id) { return *h::image_ptr(h::id_from_number(id)); }
};

}  // namespace

TEST_F(Natives, BlankAndColouredImages) {
  const double blank = n::create_image_blank(3, 2);
  ASSERT_GT(blank, 0);
  EXPECT_EQ(img(blank).data, std::vector<float>(24, 0.0f));
  EXPECT_EQ(n::handle_dims_json(blank), "{\"width\":3,\"height\":2}");

  // One value fills red only, giving green and blue 0 and alpha 1. No values give opaque black.
  // Values past the fourth are dropped, and out-of-range values are stored unclamped.
  struct Case { std::vector<float> in; std::vector<float> px; } cases[] = {
      {{0.5f}, {0.5f, 0, 0, 1}},
      {{}, {0, 0, 0, 1}},
      {{2, -1, 0, 0.5f, 9}, {2, -1, 0, 0.5f}},
  };
  for (const auto& c : cases) {
    const double id = n::create_image_colored(1, 1, c.in);
    ASSERT_GT(id, 0);
    EXPECT_EQ(img(id).data, c.px);
  }
}

TEST_F(Natives, ImpossibleSizesGiveMinusOneAndCreateNothing) {
  // Negative sizes, and sizes too large to allocate, all give -1, and the size check below
  // confirms that nothing was registered.
  for (auto [w, h] : {std::pair{-1, 5}, {5, -1}, {-2147483647 - 1, -1}, {2147483647, 2147483647}}) {
    EXPECT_EQ(n::create_image_blank(w, h), -1) << w << "x" << h;
    EXPECT_EQ(n::create_image_colored(w, h, {1, 0, 0}), -1);
    EXPECT_EQ(n::create_noise(w, h, 64, 4, 0), -1);
  }
  EXPECT_EQ(h::size(), 0u);
  // Zero sizes are fine.
  EXPECT_GT(n::create_image_blank(0, 0), 0);
  // A zero width still yields an image, and its dims report 0×7.
  const double z = n::create_noise(0, 7, 64, 4, 0);
  EXPECT_GT(z, 0);
  EXPECT_EQ(n::handle_dims_json(z), "{\"width\":0,\"height\":7}");
}

TEST_F(Natives, NoiseIsReproducibleAndSeedSaturates) {
  auto pixels = [&](double seed, float scale = 8, int oct = 4) {
    return img(n::create_noise(16, 12, scale, oct, seed)).data;
  };
  EXPECT_EQ(pixels(3), pixels(3));
  EXPECT_NE(pixels(3), pixels(4));
  // Seeds saturate to the unsigned 32-bit range. Anything above 4294967295 equals it, negatives
  // and NaN equal 0, and fractions are truncated, so 4.7 equals 4.
  EXPECT_EQ(pixels(4294967295.0), pixels(1e10));
  EXPECT_EQ(pixels(-5), pixels(0));
  EXPECT_EQ(pixels(std::nan("")), pixels(0));
  EXPECT_EQ(pixels(4.7), pixels(4));
  // Octave counts below 1 act as 1, and a scale of 0.5 acts like 1.
  EXPECT_EQ(pixels(1, 8, 0), pixels(1, 8, 1));
  EXPECT_EQ(pixels(1, 8, -3), pixels(1, 8, 1));
  EXPECT_EQ(pixels(1, 0.5f, 2), pixels(1, 1, 2));
  const auto& px = img(n::create_noise(4, 4, 64, 4, 0)).data;
  // Noise is opaque: every fourth value, the alpha, is 1.
  for (size_t i = 3; i < px.size(); i += 4) EXPECT_EQ(px[i], 1.0f);
}

TEST_F(Natives, CloneCopiesAndSurvivesSource) {
  const double a = n::create_image_colored(2, 2, {0.1f, 0.2f, 0.3f, 0.4f});
  const double b = n::clone_image(a);
  // The clone gets a higher handle number than its source.
  ASSERT_GT(b, a);
  EXPECT_EQ(img(b).data, img(a).data);
  // The clone's pixels stay intact after its source is freed.
  n::free_handle(a);
  EXPECT_EQ(img(b).data.size(), 16u);
  EXPECT_EQ(n::clone_image(a), -1);
  EXPECT_EQ(n::clone_image(-1), -1);
  EXPECT_EQ(n::clone_image(std::nan("")), -1);
}

TEST_F(Natives, FreeHandleAndDims) {
  const double a = n::create_image_blank(5, 6);
  EXPECT_EQ(n::registry_size(), 1);
  n::free_handle(-1);
  n::free_handle(std::nan(""));
  n::free_handle(a + 0.9);  // fractional: truncated toward zero, frees a
  EXPECT_EQ(n::registry_size(), 0);
  n::free_handle(a);  // twice: silent
  EXPECT_EQ(n::handle_dims_json(a), "null");
  const double b = n::create_image_blank(5, 6);
  // Lookups also truncate a fractional handle, while the negated handle names nothing.
  EXPECT_EQ(n::handle_dims_json(b + 0.5), "{\"width\":5,\"height\":6}");
  EXPECT_EQ(n::handle_dims_json(-b), "null");
}
