/*
 * Checks how JsImage moves float RGBA pixels to and from PNG bytes, a file on disk and an
 * in-memory encode. It also checks that a buffer of the wrong size is refused before anything is
 * written, and that decoder errors reach the caller word for word. Two helpers unwrap the variant
 * results: one wants a value and one wants an error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "js/image.h"

using js::JsImage;

namespace {

// On an error this records a non-fatal failure and returns a default T, so the test goes on and
// its later size or dimension checks fail too.
template <typename T>
T io_ok(std::variant<T, std::string> v) {
  if (auto* e = std::get_if<std::string>(&v)) {
    ADD_FAILURE() << *e;
    return T{};
  }
  return std::get<T>(std::move(v));
}

// Gives "<no error>" when the call succeeded, so comparing it with an expected message fails with
// a readable value.
std::string io_err(const auto v) {
  auto* e = std::get_if<std::string>(&v);
  return e ? *e : std::string("<no error>");
}

}  // namespace

TEST(JsImageIo, PngBytesAreFourChannelEightBit) {
  // A 2x1 image is 8 floats, 4 channels per pixel; the first pixel has out-of-range, negative and
  // NaN channels.
  JsImage img({1.2f, 0.5f, -0.1f, std::nanf(""), 0, 0, 0, 1}, 2, 1);
  const auto bytes = io_ok(img.to_png_bytes());
  ASSERT_FALSE(bytes.empty());
  const auto back = io_ok(JsImage::from_bytes(bytes));
  ASSERT_EQ(back.width, 2u);
  ASSERT_EQ(back.height, 1u);
  // After the 8-bit round trip, 1.2 becomes 1, 0.5 becomes 127/255, and both -0.1 and NaN become
  // 0.
  const std::vector<float> want = {1, 127 / 255.0f, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(back.data.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(back.data[i], want[i]) << i;
}

TEST(JsImageIo, BrokenShapeIsRefused) {
  // 10 values where 2x1x4 = 8 are needed; the error shows the count found, then the count
  // expected.
  JsImage img(std::vector<float>(10, 0.5f), 2, 1);
  ops::io::SaveOptions opts;
  EXPECT_EQ(io_err(img.encode_with_meta("x.png", opts, nullptr)), "InvalidChannelShape(10, 8)");
  const auto path = (std::filesystem::temp_directory_path() / "quiba_jsimage_shape.png").string();
  EXPECT_EQ(img.save_with_meta(path, opts, nullptr), "InvalidChannelShape(10, 8)");
  // The shape is checked before any file is created.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(io_err(img.to_png_bytes()), "InvalidChannelShape(10, 8)");
}

TEST(JsImageIo, SaveAndLoadRoundTripLeavesImageUnchanged) {
  auto img = *JsImage::filled(3, 2, 0.2f, 0.4f, 0.6f, 1);
  // The directory name holds the process id, so concurrent runs do not share it.
  const auto dir = std::filesystem::temp_directory_path() / ("quiba_jsimage_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "out.png").string();
  ops::io::SaveOptions opts;
  ASSERT_EQ(img.save_with_meta(path, opts, nullptr), "");
  EXPECT_EQ(img.data.size(), 24u);  // a copy was encoded
  const auto back = io_ok(JsImage::load(path));
  EXPECT_EQ(back.width, 3u);
  EXPECT_EQ(back.height, 2u);
  // The tolerance is half of one 8-bit step.
  EXPECT_NEAR(back.data[0], 0.2f, 0.5f / 255);
  const auto enc = io_ok(img.encode_with_meta("a.png", opts, nullptr));
  // The in-memory encode decodes to exactly the same pixels as the saved file.
  EXPECT_EQ(io_ok(JsImage::from_bytes(enc)).data, back.data);
  std::filesystem::remove_all(dir);
}

TEST(JsImageIo, DecoderErrorsPassUnchanged) {
  const std::string missing = "/nonexistent-dir/none.png";
  EXPECT_EQ(io_err(JsImage::load(missing)), ops::io::read_image(missing).error());
  const std::vector<uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(io_err(JsImage::from_bytes(junk)), ops::io::read_image_from_bytes(junk).error());
  // Confirms the junk bytes really gave an error and not the success sentinel.
  EXPECT_NE(io_err(JsImage::from_bytes(junk)), "<no error>");
}
