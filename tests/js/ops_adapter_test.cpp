/*
 * Tests the adapter between JsImage values held for scripts and the RgbaFloatImage that operations
 * work on. filled and value_count refuse sizes whose float count overflows or is too large. take
 * moves the pixel buffer out only when it holds width×height×4 values, and in_place, with_view and
 * resized lend it to an operation and then put it back, moving rather than copying. resized
 * answers JSON with the new size or the error, and record_size copies a successful size into the
 * handle registry. The invalid-handle helpers print ids the way the script passed them.
 */
#include "js/ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "js/handles.h"
#include "js/image.h"

using js::JsImage;
using js::ops::RgbaFloatImage;
namespace jo = js::ops;

TEST(JsImageFilled, FillsAndRefusesImpossibleSizes) {
  // Channel values are stored as given, including out-of-range values such as -1 and 2.
  auto img = JsImage::filled(3, 2, 0.5f, -1, 2, 0.25f);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->data.size(), 24u);
  for (size_t i = 0; i < 24; i += 4) {
    EXPECT_EQ(img->data[i], 0.5f);
    EXPECT_EQ(img->data[i + 1], -1.0f);
    EXPECT_EQ(img->data[i + 2], 2.0f);
    EXPECT_EQ(img->data[i + 3], 0.25f);
  }
  EXPECT_TRUE(img->shape_ok());
  // Zero sizes are legal, empty images.
  EXPECT_TRUE(JsImage::filled(0, 70000, 0, 0, 0, 0));
  // 2^32-1 squared times 4 overflows 64 bits; huge counts cannot be allocated.
  EXPECT_FALSE(JsImage::value_count(0xffffffffu, 0xffffffffu).has_value());
  EXPECT_FALSE(JsImage::filled(0xffffffffu, 0xffffffffu, 0, 0, 0, 0));
  // (2^31)^2 × 4 is 2^64, one past the largest 64-bit value.
  EXPECT_FALSE(JsImage::filled(0x80000000u, 0x80000000u, 0, 0, 0, 0));
  // This count fits in 64 bits but is still refused as too large.
  EXPECT_FALSE(JsImage::filled(0xffffffffu, 100000, 0, 0, 0, 0));
}

TEST(JsImageClone, CopiesIndependently) {
  auto a = *JsImage::filled(2, 2, 1, 0, 0, 1);
  auto b = *JsImage::clone_from(a);
  // Changing the clone leaves the source's first value at 1.
  b.data[0] = 0.25f;
  EXPECT_EQ(a.data[0], 1.0f);
  EXPECT_EQ(b.width, 2u);
  EXPECT_EQ(b.height, 2u);
}

TEST(Take, BrokenInvariantMovesNothing) {
  // Ten floats for a 2x1 image that needs 8.
  JsImage img(std::vector<float>(10, 1.0f), 2, 1);
  auto t = jo::take(img);
  ASSERT_TRUE(std::holds_alternative<std::string>(t));
  EXPECT_EQ(std::get<std::string>(t), "image buffer has 10 values, expected 2x1x4");
  // The check fails before anything moves, so the buffer keeps all 10 values.
  EXPECT_EQ(img.data.size(), 10u);
  // in_place returns the same text without calling the operation, and resized wraps it in an error
  // object.
  EXPECT_EQ(jo::in_place(img, [](RgbaFloatImage&) { FAIL(); }),
            "image buffer has 10 values, expected 2x1x4");
  EXPECT_EQ(jo::resized(img, [](const RgbaFloatImage&) -> jo::ImageResult { return RgbaFloatImage(1, 1); }),
            "{\"error\":\"image buffer has 10 values, expected 2x1x4\"}");
  EXPECT_EQ(img.data.size(), 10u);
}

TEST(Take, MovesWithoutCopyAndPutsBack) {
  auto img = *JsImage::filled(4, 3, 0, 0, 0, 1);
  // Comparing the storage address shows the buffer is moved in and back out, not copied.
  const float* storage = img.data.data();
  std::string r = jo::in_place(img, [&](RgbaFloatImage& im) {
    EXPECT_EQ(im.data.data(), storage);  // same storage: moved, not copied
    EXPECT_EQ(im.width, 4u);
    EXPECT_EQ(im.height, 3u);
    im.data[0] = 0.75f;
  });
  EXPECT_EQ(r, "");
  EXPECT_EQ(img.data.data(), storage);
  EXPECT_EQ(img.data[0], 0.75f);
  // An operation's failure text comes back, the values are put back anyway.
  r = jo::in_place(img, [](RgbaFloatImage&) { return std::string("boom"); });
  EXPECT_EQ(r, "boom");
  EXPECT_EQ(img.data.size(), 48u);
}

TEST(View, LendsReadOnlyAndRestores) {
  auto img = *JsImage::filled(2, 2, 0.5f, 0, 0, 1);
  // The variant's index 0 holds the lambda's value: 0.5 + width 2 = 2.5.
  auto v = jo::with_view(img, [](const RgbaFloatImage& im) { return im.data[0] + im.width; });
  ASSERT_EQ(v.index(), 0u);
  EXPECT_EQ(std::get<0>(v), 2.5f);
  EXPECT_EQ(img.data.size(), 16u);
}

TEST(Sized, SuccessReplacesValuesAndFailureQuotesMessage) {
  auto img = *JsImage::filled(4, 4, 1, 1, 1, 1);
  EXPECT_EQ(jo::resized(img, [](const RgbaFloatImage& im) -> jo::ImageResult {
              // On success, resized replaces the image and answers its new width and height as
              // JSON.
              return RgbaFloatImage(im.width / 2, 3);
            }),
            "{\"width\":2,\"height\":3}");
  EXPECT_EQ(img.width, 2u);
  EXPECT_EQ(img.height, 3u);
  EXPECT_EQ(img.data.size(), 24u);
  const std::string r = jo::resized(img, [](const RgbaFloatImage&) -> jo::ImageResult {
    return std::string("resize: zero-sized \"image\"");
  });
  // Double quotes in the message become single quotes and the whole text is wrapped in single
  // quotes, so the answer stays valid JSON.
  EXPECT_EQ(r, "{\"error\":\"'resize: zero-sized 'image''\"}");
  EXPECT_EQ(nlohmann::json::parse(r)["error"], "'resize: zero-sized 'image''");
  // A failure leaves the image as it was.
  EXPECT_EQ(img.width, 2u);
  EXPECT_EQ(img.data.size(), 24u);
}

TEST(MissingHandleTexts, IdsAsTheScriptGaveThem) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // Ids print in shortest form: whole numbers without decimals, NaN as "NaN" and infinity as
  // "inf".
  EXPECT_EQ(jo::invalid_image_handle(3), "invalid image handle 3");
  EXPECT_EQ(jo::invalid_image_handle(2.9), "invalid image handle 2.9");
  EXPECT_EQ(jo::invalid_image_handle(-1), "invalid image handle -1");
  EXPECT_EQ(jo::invalid_image_handle(nan), "invalid image handle NaN");
  EXPECT_EQ(jo::invalid_image_handle(inf), "invalid image handle inf");
  EXPECT_EQ(jo::invalid_image_handles(1, 2.5), "invalid image handle(s) 1/2.5");
  EXPECT_EQ(jo::invalid_canvas_handle(7), "invalid canvas handle 7");
  EXPECT_EQ(jo::invalid_canvas_path_handle(7, 8), "invalid canvas/path handle 7/8");
  EXPECT_EQ(jo::invalid_reference_handle(4), "invalid reference handle 4");
  EXPECT_EQ(jo::invalid_animation_handle(5), "invalid animation handle 5");
  EXPECT_EQ(jo::no_image_handle(6), "no image handle 6");
}

TEST(Sized, RecordSizeUnlessError) {
  const uint64_t id = js::handles::insert(js::handles::image_entry(*JsImage::filled(4, 4, 0, 0, 0, 1)));
  JsImage* img = js::handles::image_ptr(id);
  const std::string ok = jo::resized(*img, [](const RgbaFloatImage&) -> jo::ImageResult { return RgbaFloatImage(2, 3); });
  // After a successful answer, record_size stores the new 2x3 size for the handle.
  jo::record_size(id, ok, *img);
  EXPECT_EQ(js::handles::get_dims(id), std::make_pair(2u, 3u));
  const std::string bad = jo::resized(*img, [](const RgbaFloatImage&) -> jo::ImageResult { return std::string("no"); });
  img->width = 99;  // must not reach the registry
  // With an error answer the registry keeps 2x3, even though the image now says width 99.
  jo::record_size(id, bad, *img);
  EXPECT_EQ(js::handles::get_dims(id), std::make_pair(2u, 3u));
  js::handles::free(id);
}
