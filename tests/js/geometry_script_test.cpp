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

// Each case crops a fresh 10 x 10 image through the raw native and compares the size text it
// returns. The width is clamped to what is left of the image, so 5, 5, 100, 100 gives 10 - 5 = 5
// each way. An offset at or past the edge gives a zero width rather than an error. A size of -1
// runs to the edge, so 4, 6, -1, -1 gives 10 - 4 = 6 wide and 10 - 6 = 4 high.
TEST_F(GeometryScript, CropClampsToTheImage) {
  // The argument text is spliced after the handle in the native call, and the answer is the exact
  // JSON text expected back.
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
  // Each case gets a new image so that earlier crops cannot change its size.
  for (const auto& c : cases) {
    // Clearing keeps the registry from growing across cases; `a.id` is read from the script, so
    // the changing id does not matter.
    h::clear_all();
    // Streaming the arguments names the failing case in the test output.
    EXPECT_EQ(run(std::string("const a = Engine.createImage(10, 10); Engine._crop(a.id, ") + c.args + ")"), c.answer)
        << c.args;
  }
}

// Cropping 4 x 3 at (2, 1) to 2 x 2 moves the red pixel from (2, 1) to (0, 0), so r is 1 there and
// 0 at (1, 1), which came from black (3, 2). Both the object's own size and the registry's cached
// size must read 2 x 2.
TEST_F(GeometryScript, CropKeepsPixelsAndUpdatesSizes) {
  EXPECT_EQ(run("const a = Engine.createImage(4, 3, 'black'); a.setPixel(px(2, 1), new Pixel(1, 0, 0));"
                "a.crop(2, 1, 2, 2);"
                "[a.width, a.height, JSON.stringify(Engine.handleDims(a.id)), a.getPixel(px(0, 0)).r,"
                " a.getPixel(px(1, 1)).r].join(' ')"),
            "2 2 {\"width\":2,\"height\":2} 1 0");
  // An unknown handle gives an error object as the result, not a thrown exception.
  EXPECT_EQ(run("Engine._crop(99, 0, 0, 1, 1)"), "{\"error\":\"invalid image handle 99\"}");
}

// Rect entries are fractions of the image, so 0.5 of a width of 4 covers columns 0 and 1. Grey
// 0.25 inverted reads 0.75.
TEST_F(GeometryScript, RectangleRegionChangesOnlyThatRectangle) {
  // The left half of a 4 x 2 grey image is inverted; the right half and the
  // size stay, and the working copy is freed again.
  EXPECT_EQ(run("const a = Engine.createImage(4, 2, [0.25, 0.25, 0.25, 1]);"
                "a.invert([0, 0, 0.5, 1]);"
                "[a.getPixel(px(0, 0)).r, a.getPixel(px(1, 1)).r, a.getPixel(px(2, 0)).r, a.getPixel(px(3, 1)).r,"
                " a.width, a.height, Engine._registrySize()].join(' ')"),
            "0.75 0.75 0.25 0.25 4 2 1");
  // A rect with three entries throws, and the message echoes the rect as it was given.
  EXPECT_EQ(run("const a = Engine.createImage(4, 2, [0.25, 0.25, 0.25, 1]);"
                "try { a.invert([0, 0, 0.5]) } catch (e) { e.message }"),
            "rect must be [x, y, w, h] with 4 finite numbers in [0..1], got [0,0,0.5]");
}

// Natives that change an image's size must also change the registry's cached dimensions. A
// rotateExpand by 90 swaps 40 x 30 to 30 x 40 in both.
TEST_F(GeometryScript, SizedNativesUpdateTheRegistry) {
  EXPECT_EQ(run("const a = Engine.createImage(40, 30, 'red'); const r = Engine._rotateExpand(a.id, 90);"
                "[r, JSON.stringify(Engine.handleDims(a.id))].join(' ')"),
            "{\"width\":30,\"height\":40} {\"width\":30,\"height\":40}");
  // A refused resize changes neither the image nor the cached size.
  EXPECT_EQ(run("const a = Engine.createImage(10, 10); const r = Engine._resize(a.id, 0, 5, 1);"
                "[r, JSON.stringify(Engine.handleDims(a.id))].join(' ')"),
            "{\"error\":\"'resize: zero-sized image'\"} {\"width\":10,\"height\":10}");
  // Each call runs after a fresh 10 x 10 white `a`, and its answer is compared as plain text.
  // Natives differ in how they report errors: some return a JSON error object, some a bare
  // message. Pad takes top, bottom, left, right, so 1, 2, 3, 4 gives 10 + 3 + 4 = 17 wide and 10 +
  // 1 + 2 = 13 high. Argument checks come before the handle lookup: handle 77 with an 8-entry
  // matrix reports the matrix, and only a valid grid reaches "invalid image handle 77".
  struct Case {
    const char* call;
    const char* answer;
  } cases[] = {
      {"Engine._resize(a.id, 5, 3, 1)", "{\"width\":5,\"height\":3}"},
      {"Engine._resize(a.id, -5, 3, 1)", "{\"error\":\"'resize: negative size -5x3'\"}"},
      {"Engine._pad(a.id, 1, 2, 3, 4, 1, [0, 0, 0, 1])", "{\"width\":17,\"height\":13}"},
      {"Engine._pad(a.id, -1, 0, 0, 0, 0, [0, 0, 0, 1])",
       "{\"error\":\"'pad: negative amount (top -1, bottom 0, left 0, right 0)'\"}"},
      {"Engine._warpPolar(a.id, 0.3, 0)", "{\"width\":10,\"height\":10}"},
      {"Engine._warpPolar(a.id, 0.3, 40000)",
       "{\"error\":\"warpPolar: output size 40000x40000 exceeds the limit of 268435456 pixels\"}"},
      {"Engine._warpPerspective(a.id, 6, 7, [1, 0, 0, 0, 1, 0, 0, 0, 1], 1, 1)", "{\"width\":6,\"height\":7}"},
      {"Engine._warpPerspective(a.id, 6, 7, [1, 0, 0, 0, 1, 0, 0, 0], 1, 1)",
       "{\"error\":\"warpPerspective: matrix must have 9 elements, got 8\"}"},
      {"Engine._warpPerspective(77, 6, 7, [1, 0, 0, 0, 1, 0, 0, 0], 1, 1)",
       "{\"error\":\"warpPerspective: matrix must have 9 elements, got 8\"}"},
      {"Engine._warpPerspective(a.id, 6, 7, [0, 0, 0, 0, 0, 0, 0, 0, 0], 1, 1)",
       "{\"error\":\"'warp_perspective_aa: singular homography'\"}"},
      {"Engine._warpPerspective(a.id, 6, 7, [1, 0, 0, 0, NaN, 0, 0, 0, 1], 1, 1)",
       "{\"error\":\"'warp_perspective_aa: singular homography'\"}"},
      {"Engine._warpPerspective(a.id, 0, 7, [1, 0, 0, 0, 1, 0, 0, 0, 1], 1, 1)",
       "{\"error\":\"'warp_perspective_aa: output size 0x7 must be at least 1x1'\"}"},
      {"Engine._autocrop(77, 1, [1, 1], -1, 0)", "{\"error\":\"_autocrop: color must be [r,g,b], got len 2\"}"},
      {"Engine._autocrop(a.id, 1, [1, 1, 1, 1], -1, 0)", "{\"error\":\"_autocrop: color must be [r,g,b], got len 4\"}"},
      {"Engine._warpGrid(77, 1, 3, [], 1, 0)", "{\"error\":\"warpGrid: grid must be at least 2×2, got 1×3\"}"},
      {"Engine._warpGrid(77, 2, 2, [0, 0], 1, 0)", "{\"error\":\"warpGrid: nodes length 2 ≠ 2×2×2=8\"}"},
      {"Engine._warpGrid(77, 2, 2, [0, 0, 1, 0, 0, 1, 1, 1], 1, 0)", "{\"error\":\"invalid image handle 77\"}"},
      {"Engine._stampGrid(a.id, a.id, 2, 1, [], 1, 1)", "stampGrid: grid must be at least 2×2, got 2×1"},
      {"Engine._stampGrid(a.id, a.id, 2, 2, [1], 1, 1)", "stampGrid: nodes length 1 ≠ 2×2×2=8"},
      {"Engine._stampGrid(0, -2, 2, 2, [0, 0, 1, 0, 0, 1, 1, 1], 1, 1)", "invalid image handle(s) 0/-2"},
      {"Engine._kaleidoscope(a.id, 5, 5, 0, 0)", "kaleidoscope: segments must be at least 1, got 0"},
      {"Engine._flipH(77)", "invalid image handle 77"},
      {"Engine._warpPolar(77, 0.3, 0)", "{\"error\":\"invalid image handle 77\"}"},
  };
  // Each call gets a registry holding only its own `a`.
  for (const auto& c : cases) {
    h::clear_all();
    // Streaming the call names the failing case in the test output.
    EXPECT_EQ(run(std::string("const a = Engine.createImage(10, 10, 'white');") + c.call), c.answer) << c.call;
  }
  // A zero-width image is refused by warpPolar before any size is worked out.
  EXPECT_EQ(run("const a = Engine.createImage(0, 4); Engine._warpPolar(a.id, 0.3, 0)"), "{\"error\":\"empty image\"}");
}

// The first script expects Bilinear and Bicubic to give equal pixels at columns 0, 5 and 19. It
// also expects a Nearest upscale of 9 x 7 to exactly 18 x 14 to copy each source pixel into a 2 x
// 2 block, so (0, 0) and (1, 1) match. Padding with a two-entry colour gives r 0 and alpha 1.
// Reflect copies the white edge and makes the width 2 + 1 = 3.
TEST_F(GeometryScript, ArgumentRulesOfTheNatives) {
  // Interp 2 is the filtered resize; 0 keeps hard edges.
  EXPECT_EQ(run("const a = Engine.createNoise(9, 7, {seed: 3}); const b = a.clone(); const c = a.clone();"
                "a.resize(20, 3, Interp.Bilinear); b.resize(20, 3, Interp.Bicubic); c.resize(18, 14, Interp.Nearest);"
                "const same = [0, 5, 19].every((x) => JSON.stringify(a.getPixel(px(x, 1))) === JSON.stringify(b.getPixel(px(x, 1))));"
                "[same, c.getPixel(px(0, 0)).r === c.getPixel(px(1, 1)).r].join(' ')"),
            "true true");
  // A rotation of 45.9 acts as 45; border 5 acts as Transparent.
  EXPECT_EQ(run("const a = Engine.createNoise(12, 12, {seed: 1}); const b = a.clone();"
                "a.kaleidoscope(px(6, 6), 5, 45.9); b.kaleidoscope(px(6, 6), 5, 45);"
                "const c = Engine.createImage(4, 4, 'red'); const d = c.clone();"
                "Engine._warpPerspective(c.id, 8, 8, [2, 0, 0, 0, 2, 0, 0, 0, 1], 1, 5);"
                "Engine._warpPerspective(d.id, 8, 8, [2, 0, 0, 0, 2, 0, 0, 0, 1], 1, 1);"
                "[JSON.stringify(a.getPixel(px(2, 3))) === JSON.stringify(b.getPixel(px(2, 3))),"
                " c.getPixel(px(7, 7)).a === d.getPixel(px(7, 7)).a, d.getPixel(px(7, 7)).a].join(' ')"),
            "true true 0.25");
  // A two-entry colour pads with opaque black; Reflect copies the image.
  EXPECT_EQ(run("const a = Engine.createImage(2, 2, 'white'); Engine._pad(a.id, 0, 0, 1, 0, 0, [1, 0]);"
                "const p = a.getPixel(px(0, 0)); const b = Engine.createImage(2, 2, 'white');"
                "b.pad(0, 0, 1, 0, null, BorderMode.Reflect);"
                "[p.r, p.a, b.getPixel(px(0, 0)).r, b.getPixel(px(0, 0)).a, b.width].join(' ')"),
            "0 1 1 1 3");
}

// Image a's near-transparent background leaves only the 4 x 2 red block. In b, the blue 3 x 5
// block plus a padding of 1 on each side gives 5 x 7. In c, blue is named as the colour to trim,
// but the border is white, so nothing is trimmed and it stays 10 x 10.
TEST_F(GeometryScript, AutocropChoosesItsBackground) {
  // Mode 2 with a nearly transparent corner trims transparency; with an
  // opaque corner it trims that colour.
  EXPECT_EQ(run("const a = Engine.createImage(10, 10, [0, 0, 0, 0.0005]);"
                "a.fillRectangle(2, 3, 4, 2, 'red'); a.autocrop();"
                "const b = Engine.createImage(10, 10, 'white'); b.fillRectangle(1, 1, 3, 5, 'blue');"
                "b.autocrop({padding: 1});"
                "const c = Engine.createImage(10, 10, 'white'); c.fillRectangle(4, 4, 2, 2, 'blue');"
                "c.autocrop({color: 'blue'});"
                "[a.width, a.height, b.width, b.height, c.width, c.height].join(' ')"),
            "4 2 5 7 10 10");
}

// The helpers wrap the natives and must free their temporary handles.
TEST_F(GeometryScript, WarpsAndMontagesThroughTheLibrary) {
  // montageH(b, a) lays 6 + 3 + 6 = 15 columns side by side at the tallest height of 9, so column
  // 7 falls inside b and is blue at rows 2 and 6. montageV stacks 4 + 9 = 13 rows at the widest
  // width of 6. Pixel (5, 8) lies in b's rows but past its width of 3, so its alpha is 0 there.
  EXPECT_EQ(run("const a = Engine.createImage(6, 4, 'red'); const b = Engine.createImage(3, 9, 'blue');"
                "const h = a.montageH(b, a); const v = a.montageV(b);"
                "[h.width, h.height, v.width, v.height, h.getPixel(px(7, 2)).b, h.getPixel(px(7, 6)).b,"
                " h.getPixel(px(7, 6)).r, v.getPixel(px(5, 8)).a].join(' ')"),
            "15 9 6 13 1 1 0 0");
  // A 5 x 5 white stamp fitted to the quad from (10, 10) to (14, 14) whitens the centre (12, 12)
  // and leaves (5, 5) black. A registry size difference of 0 shows that no working copy outlives
  // the call.
  EXPECT_EQ(run("const base = Engine.createImage(20, 20, 'black'); const s = Engine.createImage(5, 5, 'white');"
                "const before = Engine._registrySize(); base.stampAt(s, [px(10, 10), px(14, 10), px(14, 14), px(10, 14)]);"
                "[base.getPixel(px(12, 12)).r, base.getPixel(px(5, 5)).r, Engine._registrySize() - before].join(' ')"),
            "1 0 0");
  // A 3 x 3 grid with no moved nodes must leave every pixel of a Nearest warp unchanged, and keep
  // both the object's size and the cached size at 16 x 12.
  EXPECT_EQ(run("const a = Engine.createNoise(16, 12, {seed: 2}); const b = a.clone();"
                "a.warpGrid({rows: 3, cols: 3, nodes: {}}, Interp.Nearest);"
                "let same = true; for (let y = 0; y < 12; y++) for (let x = 0; x < 16; x++)"
                "  same &&= JSON.stringify(a.getPixel(px(x, y))) === JSON.stringify(b.getPixel(px(x, y)));"
                "const c = Engine.createImage(8, 8, 'red'); const d = Engine.createImage(8, 8, 'blue');"
                "c.stampGrid(d, {rows: 2, cols: 2, nodes: [[0, 0, 1, 0], [0, 1, 1, 1]]}, 1, 0);"
                "[same, c.getPixel(px(3, 3)).r, a.width, JSON.stringify(Engine.handleDims(a.id))].join(' ')"),
            "true 1 16 {\"width\":16,\"height\":12}");
  // Stamped onto itself, the content is the image as it was before.
  EXPECT_EQ(run("const a = Engine.createImage(8, 8, 'black'); a.fillRectangle(0, 0, 4, 8, 'white');"
                "a.stampGrid(a, {rows: 2, cols: 2, nodes: [[0.5, 0, 1, 0], [0.5, 1, 1, 1]]}, 0, 1);"
                "[a.getPixel(px(5, 4)).r, a.getPixel(px(7, 4)).r, a.getPixel(px(1, 4)).r].join(' ')"),
            "1 0 1");
}

// Each estimator returns a Mat3, and the test compares its row-major entries.
TEST_F(GeometryScript, MatrixEstimators) {
  // Mapping the four corners onto themselves must give the identity to within 1e-6.
  EXPECT_EQ(run("const r = [[0, 0], [639, 0], [639, 479], [0, 479]];"
                "const H = Matrix.Mat3.estimateHomography(r, r).toRowMajor();"
                "const I = [1, 0, 0, 0, 1, 0, 0, 0, 1]; H.every((v, i) => Math.abs(v - I[i]) < 1e-6)"),
            "true");
  // The mapping x -> 2x + 3, y -> 2y - 1 is a uniform scale plus a shift, so all three estimators
  // must agree on 2,0,3 / 0,2,-1 / 0,0,1 once rounded to three decimals.
  EXPECT_EQ(run("const src = [[0, 0], [10, 0], [10, 10], [0, 10]];"
                "const dst = src.map(([x, y]) => [2 * x + 3, 2 * y - 1]);"
                "const S = Matrix.Mat3.estimateSimilarity(src, dst).toRowMajor();"
                "const A = Matrix.Mat3.estimateAffine(src, dst).toRowMajor();"
                "const H = Matrix.Mat3.estimateHomography(src, dst).toRowMajor();"
                "[S, A, H].map((m) => m.map((v) => Math.round(v * 1000) / 1000).join(',')).join(' ')"),
            "2,0,3,0,2,-1,0,0,1 2,0,3,0,2,-1,0,0,1 2,0,3,0,2,-1,0,0,1");
  // Each call must throw with exactly this message. A NaN point is reported as a degenerate
  // configuration, not as a separate error.
  struct Case {
    const char* call;
    const char* message;
  } cases[] = {
      {"Matrix.Mat3.estimateSimilarity([[1, 1], [1, 1]], [[0, 0], [2, 2]])",
       "estimateSimilarity: degenerate point configuration (coincident source points?)"},
      {"Matrix.Mat3.estimateHomography([[0, 0], [1, 1], [2, 2], [3, 3]], [[0, 0], [1, 1], [2, 2], [3, 3]])",
       "matrix fit: degenerate point configuration (collinear or coincident points?)"},
      {"Matrix.Mat3.estimateAffine([[0, 0], [1, 0]], [[0, 0], [1, 0]])", "estimateAffine: need at least 3 point pairs, got 2"},
      {"Matrix.Mat3.estimateHomography([[0, 0]], [[0, 0], [1, 1]])",
       "estimateHomography: srcPts (1) and dstPts (2) must have equal length"},
      {"Matrix.Mat3.estimateAffine([[0, 0], [1, 0], [NaN, 1]], [[0, 0], [1, 0], [0, 1]])",
       "matrix fit: degenerate point configuration (collinear or coincident points?)"},
  };
  // A call that does not throw yields 'no error', which shows up as a mismatch instead of passing
  // silently.
  for (const auto& c : cases) {
    EXPECT_EQ(run(std::string("try { ") + c.call + "; 'no error' } catch (e) { e.message }"), c.message) << c.call;
  }
}

// The script starts at 20 x 10; the flips, rotate and distortions keep that size. Padding 1 on
// each side gives 22 x 12. padLeft(2) and padRight(3) make the width 27, and padTop(1) and
// padBottom(4) make the height 17. Then resize to 8 x 8, warpPolar to 12 x 12, warpPerspective to
// 5 x 6, rotateExpand by 90 to 6 x 5, and the 3 x 3 crop end it at 3 x 3.
TEST_F(GeometryScript, EveryGeometryMethodRuns) {
  // The method wrappers reach their natives and keep the handle's size right.
  EXPECT_EQ(run("const a = Engine.createNoise(20, 10, {seed: 4});"
                "a.flipH().flipV().rotate(10).fisheye(px(10, 5), 4, 0.5).swirl(px(10, 5), 5, 30)"
                " .wave(1, 1, 8, 8).kaleidoscope(px(10, 5), 4, 0);"
                "Engine.flipH(a); Engine.rotate(a, 5); Engine.pad(a, 1, 1, 1, 1, 'red');"
                "a.padLeft(2).padRight(3, 'blue').padTop(1).padBottom(4, BorderMode.Wrap);"
                "const w1 = a.width + 'x' + a.height;"
                "Engine.resize(a, 8, 8); Engine.warpPolar(a, 0.2, 12); Engine.warpPerspective(a, 5, 6, new Matrix.Mat3());"
                "Engine.rotateExpand(a, 90); Engine.crop(a, 1, 1, 3, 3);"
                "[w1, a.width + 'x' + a.height, JSON.stringify(Engine.handleDims(a.id))].join(' ')"),
            "27x17 3x3 {\"width\":3,\"height\":3}");
}

}  // namespace
