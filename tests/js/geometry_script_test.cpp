// The crop native and what stands on it: rectangle regions of in-place
// methods cut a copy out, run on it and composite it back.
#include <gtest/gtest.h>

#include <string>

#include "js/handles.h"
#include "js/logs.h"
#include "js/runtime.h"
#include "script_fixture.h"

namespace {

namespace h = js::handles;

using GeometryScript = quiba_test::ScriptTest;

TEST_F(GeometryScript, CropClampsToTheImage) {
  struct Case {
    const char* args;
    const char* answer;
  } cases[] = {
      {"2, 3, 4, 5", "{\"width\":4,\"height\":5}"},
      {"5, 5, 100, 100", "{\"width\":5,\"height\":5}"},  // clipped at the far edges
      {"10, 0, 3, 3", "{\"width\":0,\"height\":3}"},     // x = W: empty, not an error
      {"-1, 0, 3, 3", "{\"width\":0,\"height\":3}"},     // negative offset reads as huge
      {"4, 6, -1, -1", "{\"width\":6,\"height\":4}"},    // negative size keeps to the edge
  };
  for (const auto& c : cases) {
    h::clear_all();
    EXPECT_EQ(run(std::string("const a = Engine.createImage(10, 10); Engine._crop(a.id, ") + c.args + ")"), c.answer)
        << c.args;
  }
}

TEST_F(GeometryScript, CropKeepsPixelsAndUpdatesSizes) {
  EXPECT_EQ(run("const a = Engine.createImage(4, 3, 'black'); a.setPixel(px(2, 1), new Pixel(1, 0, 0));"
                "a.crop(2, 1, 2, 2);"
                "[a.width, a.height, JSON.stringify(Engine.handleDims(a.id)), a.getPixel(px(0, 0)).r,"
                " a.getPixel(px(1, 1)).r].join(' ')"),
            "2 2 {\"width\":2,\"height\":2} 1 0");
  EXPECT_EQ(run("Engine._crop(99, 0, 0, 1, 1)"), "{\"error\":\"invalid image handle 99\"}");
}

TEST_F(GeometryScript, RectangleRegionChangesOnlyThatRectangle) {
  // The left half of a 4 x 2 grey image is inverted; the right half and the
  // size stay, and the working copy is freed again.
  EXPECT_EQ(run("const a = Engine.createImage(4, 2, [0.25, 0.25, 0.25, 1]);"
                "a.invert([0, 0, 0.5, 1]);"
                "[a.getPixel(px(0, 0)).r, a.getPixel(px(1, 1)).r, a.getPixel(px(2, 0)).r, a.getPixel(px(3, 1)).r,"
                " a.width, a.height, Engine._registrySize()].join(' ')"),
            "0.75 0.75 0.25 0.25 4 2 1");
  EXPECT_EQ(run("const a = Engine.createImage(4, 2, [0.25, 0.25, 0.25, 1]);"
                "try { a.invert([0, 0, 0.5]) } catch (e) { e.message }"),
            "rect must be [x, y, w, h] with 4 finite numbers in [0..1], got [0,0,0.5]");
}

}  // namespace
