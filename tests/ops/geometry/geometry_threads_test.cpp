// Every geometry operation gives the same bits with one thread and with many.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/parallel.h"
#include "ops/geometry/geometry.h"
#include "ops/geometry/stampgrid.h"
#include "ops/geometry/warp.h"
#include "ops/geometry/warpgrid.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
namespace g = ops::geometry;

// Unwraps a Result, recording a failure and returning an empty image when the operation errs.
RgbaFloatImage value(quiba::Result<RgbaFloatImage>&& r) {
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(*r) : RgbaFloatImage();
}

// Eighteen values: a 3 by 3 grid of x, y nodes between 0 and 1, matching the 3, 3 grids passed to
// the warp and stamp cases, with the inner node moved off the centre.
const std::vector<float> kWavy = {0, 0, 0.5f, 0.1f, 1, 0, 0.1f, 0.5f, 0.4f, 0.6f, 0.9f, 0.5f, 0, 1, 0.5f, 0.9f, 1, 1};

// One operation under test: a name for failure messages and a function from the shared input to
// its output.
struct GeomThreadCase {
  const char* name;
  std::function<RgbaFloatImage(const RgbaFloatImage&)> op;
};

// Operations that work in place take the image by value, change that copy and return it. Their own
// results are discarded, so a failure shows up only as an unchanged image.
const GeomThreadCase kGeomThreadCases[] = {
    {"resize down", [](const RgbaFloatImage& i) { return value(g::resize(i, 71, 33, g::ResizeMode::Bilinear)); }},
    {"resize up", [](const RgbaFloatImage& i) { return value(g::resize(i, 603, 400, g::ResizeMode::Bilinear)); }},
    {"resize nearest", [](const RgbaFloatImage& i) { return value(g::resize(i, 500, 90, g::ResizeMode::Nearest)); }},
    {"pad reflect", [](const RgbaFloatImage& i) { return value(g::pad(i, 40, 3, 500, 2, 1, {0, 0, 0, 1})); }},
    {"perspective", [](const RgbaFloatImage& i) {
       return value(g::warp_perspective_aa(i, 350, 200, {0.9f, 0.1f, 0.0004f, -0.2f, 1.1f, 0.0002f, 20, 5, 1},
                                           g::ResizeMode::Bilinear, true));
     }},
    {"rotate", [](RgbaFloatImage i) { g::rotate(i, 30); return i; }},
    {"rotate expand", [](RgbaFloatImage i) { g::rotate_expand(i, -17); return i; }},
    {"kaleidoscope", [](RgbaFloatImage i) { (void)g::kaleidoscope(i, 6, 10, 100, 70); return i; }},
    {"swirl", [](RgbaFloatImage i) { (void)g::swirl(i, 150, 80, 90, 200); return i; }},
    {"wave", [](RgbaFloatImage i) { (void)g::wave(i, 4, 3, 40, 25); return i; }},
    {"fisheye", [](RgbaFloatImage i) { (void)g::fisheye(i, 150, 80, 70, 0.7f); return i; }},
    {"polar", [](const RgbaFloatImage& i) { return value(g::warp_polar(i, 0, 0.3f)); }},
    {"warp grid", [](const RgbaFloatImage& i) { return value(ops::warpgrid::warp_grid(i, 3, 3, kWavy, 1, 1)); }},
    {"stamp grid", [](const RgbaFloatImage& i) {
       return value(ops::stampgrid::stamp_grid(i, testing_images::noisy(40, 30, 2), 3, 3, kWavy, 1, 0.8f));
     }},
};

// The same input runs through each case under one pool thread and under eight, and the outputs
// must match bit for bit.
TEST(GeometryThreads, SameBitsForOneAndManyThreads) {
  const RgbaFloatImage in = testing_images::noisy(301, 157, 12);
  for (const GeomThreadCase& c : kGeomThreadCases) {
    // with_threads returns the value of the lambda it runs, so each result is taken out of the
    // pool scope.
    const RgbaFloatImage one = quiba::pool::with_threads(1, [&] { return c.op(in); });
    const RgbaFloatImage many = quiba::pool::with_threads(8, [&] { return c.op(in); });
    EXPECT_TRUE(testing_images::same_bits(one, many)) << c.name;
    // Two empty results from failed calls would compare equal, so a non-empty output is required
    // as well.
    EXPECT_FALSE(one.empty()) << c.name;
  }
}

}  // namespace
