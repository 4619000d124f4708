// Every filter gives the same bits with one thread and with eight.
#include <gtest/gtest.h>

#include "ops/filter_test_util.h"
#include "ops/filter/filter_edges.h"
#include "ops/filter/filter_noise.h"
#include "ops/filter/filter_paint.h"
#include "ops/filter/filter_smooth.h"

namespace {

using namespace filter_test;
using ops::RgbaFloatImage;
namespace f = ops::filter;

// Pairs a label, shown in failure messages, with a call that runs one filter in place on the image
// it is given.
struct FilterThreadCase {
  const char* name;
  std::function<void(RgbaFloatImage&)> op;
};

// Twelve fixed weights of mixed sign, as many as the 4 by 3 size passed to convolve.
const std::vector<float> kKernel = {0.1f, -0.2f, 0.3f, 0.05f, 0.9f, -0.1f, 0.2f, 0.0f, -0.05f, 0.1f, 0.2f, 0.3f};

// Every entry fixes all its parameters, so only the thread count differs between the two runs.
const FilterThreadCase kFilterThreadCases[] = {
    {"gaussian", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 2.5f, 2.5f); }},
    {"gaussian wide", [](RgbaFloatImage& i) { (void)f::anisotropic_blur(i, 20.0f, 7.0f); }},
    {"box", [](RgbaFloatImage& i) { (void)f::box_blur(i, 9); }},
    {"median", [](RgbaFloatImage& i) { (void)f::median_blur(i, 2); }},
    {"motion", [](RgbaFloatImage& i) { (void)f::motion_blur(i, 33.0f, 7.5f); }},
    {"bilateral", [](RgbaFloatImage& i) { (void)f::bilateral_blur(i, 5, 0.2f, 3.0f); }},
    {"nlm", [](RgbaFloatImage& i) { (void)f::non_local_means(i, 2, 1, 0.2f); }},
    {"sharpen", [](RgbaFloatImage& i) { (void)f::sharpen(i, 0.8f); }},
    {"convolve", [](RgbaFloatImage& i) { EXPECT_TRUE(f::convolve(i, kKernel, 4, 3).ok()); }},
    {"sobel", [](RgbaFloatImage& i) { f::sobel(i); }},
    {"canny", [](RgbaFloatImage& i) { f::canny(i, 0.1f, 0.4f); }},
    {"erode", [](RgbaFloatImage& i) { (void)f::erode(i, 5); }},
    {"dilate", [](RgbaFloatImage& i) { (void)f::dilate(i, 6); }},
    {"difference", [](RgbaFloatImage& i) { f::difference_map(i, random_image(i.width, i.height, 77)); }},
    {"kuwahara", [](RgbaFloatImage& i) { (void)f::kuwahara(i, 3); }},
    {"anisotropic kuwahara", [](RgbaFloatImage& i) { (void)f::anisotropic_kuwahara(i, 3); }},
    {"orientation", [](RgbaFloatImage& i) { (void)f::orientation_field(i, 2.0f); }},
    {"oil", [](RgbaFloatImage& i) { (void)f::oil_paint(i, 2, 20); }},
    {"pencil", [](RgbaFloatImage& i) { (void)f::pencil_sketch(i, 3.0f); }},
    {"pixelate", [](RgbaFloatImage& i) { f::pixelate(i, 7); }},
    {"dither", [](RgbaFloatImage& i) { f::dither(i); }},
    {"noise seeded", [](RgbaFloatImage& i) { (void)f::add_noise(i, 2, true, 1234, 0.1f); }},
};

TEST(FilterThreads, SameBitsForOneAndEightThreads) {
  // Tall enough that the row ranges are really split among the threads, and
  // wider than the vertical pass's column strip.
  const RgbaFloatImage in = random_image(301, 157, 12, -0.1f, 1.1f, true);
  for (const FilterThreadCase& c : kFilterThreadCases) expect_thread_independent(in, c.op, c.name);
}

}  // namespace
