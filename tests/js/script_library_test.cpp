// The script library and the handle and creation natives, run in a real
// engine: results are the value of the script's last expression.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "event_capture.h"
#include "js/handles.h"
#include "js/logs.h"
#include "js/runtime.h"
#include "script_fixture.h"

namespace {

namespace h = js::handles;

using ScriptLibrary = quiba_test::ScriptTest;

// Checks the creation path end to end: the value handed back to the script, the size the handle
// reports, and the float RGBA data stored natively. The join puts the three results on one line:
// version, the dims JSON and the colour name nearest to Pixel(0, 1, 1).
TEST_F(ScriptLibrary, CreateImageDimsAndColourName) {
  EXPECT_EQ(run("const a = Engine.createImage(100, 50, 'tomato');"
                "[Engine.version, JSON.stringify(Engine.handleDims(a.id)), new Pixel(0, 1, 1).closestName()]"
                ".join(' ')"),
            "2.21.0 {\"width\":100,\"height\":50} aqua");
  // Only the image takes a registry slot; the Pixel made for closestName takes no handle.
  ASSERT_EQ(h::size(), 1u);
  const auto* img = h::image_ptr(h::list_remaining()[0].id);
  ASSERT_NE(img, nullptr);
  // 'tomato' is stored as normalised floats: red 255/255 = 1, green 99/255, blue 71/255. Alpha is
  // 1 because the name gives none.
  EXPECT_EQ(img->data[0], 1.0f);
  EXPECT_EQ(img->data[1], 99.0f / 255.0f);
  EXPECT_EQ(img->data[2], 71.0f / 255.0f);
  EXPECT_EQ(img->data[3], 1.0f);
}

TEST_F(ScriptLibrary, NoiseIsReproducibleAndChecked) {
  // Makes two noise images with seed 3 and one with seed 4, and returns their ids so they can be
  // matched against the registry.
  const std::string ids = run(
      "const a = Engine.createNoise(64, 64, {seed: 3}); const b = Engine.createNoise(64, 64, {seed: 3});"
      "const c = Engine.createNoise(64, 64, {seed: 4}); [a.id, b.id, c.id].join(',')");
  const auto rest = h::list_remaining();
  ASSERT_EQ(rest.size(), 3u);
  // The ids the script saw equal the registry entries in creation order. This lets rest[0] and
  // rest[1] stand for the two seed-3 images below.
  EXPECT_EQ(ids, std::to_string(rest[0].id) + "," + std::to_string(rest[1].id) + "," +
                     std::to_string(rest[2].id));
  // Equal seeds give identical pixel data and a different seed gives different data.
  EXPECT_EQ(h::image_ptr(rest[0].id)->data, h::image_ptr(rest[1].id)->data);
  EXPECT_NE(h::image_ptr(rest[0].id)->data, h::image_ptr(rest[2].id)->data);

  // Each refused option throws a message that repeats the bad value as given, so 1.5 and NaN show
  // up verbatim.
  struct Case { const char* opts; const char* message; } cases[] = {
      {"{seed: 1.5}", "createNoise: seed must be an integer >= 0, got 1.5"},
      {"{seed: -1}", "createNoise: seed must be an integer >= 0, got -1"},
      {"{octaves: 0}", "createNoise: octaves must be an integer 1–12, got 0"},
      {"{octaves: 13}", "createNoise: octaves must be an integer 1–12, got 13"},
      {"{scale: 0}", "createNoise: scale must be above 0, got 0"},
      {"{scale: NaN}", "createNoise: scale must be above 0, got NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(std::string("try { Engine.createNoise(8, 8, ") + c.opts + "); 'no throw' } catch (e) { e.message }"),
              c.message);
  }
  // A negative width passes the option checks and is reported as a failure naming the size. This
  // differs from the negative-size message that createImage gives.
  EXPECT_EQ(run("try { Engine.createNoise(-1, 8); 'no throw' } catch (e) { e.message }"),
            "createNoise: failed for -1x8");
  // The three seed images from the first evaluation are still registered, so none of the refused
  // calls left a handle behind.
  EXPECT_EQ(h::size(), 3u);
}

// Underscore names are the raw natives. A wrong type, a missing argument or a non-array colour
// must throw a TypeError rather than be coerced.
TEST_F(ScriptLibrary, WrongArgumentTypesRaiseTypeErrorsAndCreateNothing) {
  const char* calls[] = {
      "Engine._createImageBlank('10', 10)",
      "Engine._createImageBlank(10)",
      "Engine._createImageColored(1, 1, ['x'])",
      "Engine._createImageColored(1, 1, 5)",
      "Engine._createNoise(8, 8, '64', 4, 0)",
      "Engine._createNoise(8, 8, 64, 4)",
      "Engine._cloneImage('1')",
      "Engine.freeHandle('1')",
      "Engine.freeHandle()",
      "Engine._handleDimsJSON(null)",
      "Engine.createImage('10', 10)",
  };
  for (const char* call : calls) {
    EXPECT_EQ(run(std::string("try { ") + call + "; 'no throw' } catch (e) { e instanceof TypeError }"), "true")
        << call;
  }
  // No call in the list registered anything, including the plain createImage with a string width.
  EXPECT_EQ(h::size(), 0u);
  // Extra arguments are ignored.
  EXPECT_EQ(run("Engine._createImageBlank(10, 10, 99) > 0"), "true");
}

// Ids that match no handle do no harm. freeHandle does nothing, handleDims gives a value that
// Array.join turns into empty text, and _cloneImage returns -1. A fraction is dropped before
// lookup, so a.id + 0.9 still finds a while 0.9 and 0.5 name nothing. The four spaces in the
// expected text surround the three empty handleDims results.
TEST_F(ScriptLibrary, IdsThatNameNothing) {
  EXPECT_EQ(run("const a = Engine.createImage(3, 4);"
                "Engine.freeHandle(-1); Engine.freeHandle(NaN); Engine.freeHandle(0.5);"
                "[Engine._registrySize(), Engine.handleDims(-1), Engine.handleDims(NaN), Engine.handleDims(0.9),"
                " Engine._cloneImage(-1), Engine._cloneImage(NaN), JSON.stringify(Engine.handleDims(a.id + 0.9))]"
                ".join(' ')"),
            "1    -1 -1 {\"width\":3,\"height\":4}");
}

// Freeing a three times raises no error, and the registry keeps only b, which stays usable after a
// is gone. The two clone paths fail differently: the method throws a fixed 'clone failed', while
// Engine.clone names the stale id.
TEST_F(ScriptLibrary, FreeTwiceIsSilentAndCloneSurvivesSource) {
  EXPECT_EQ(run("const a = Engine.createImage(2, 2, [0.5, 0.25, 0, 1]); const b = a.clone();"
                "a.free(); a.free(); Engine.freeHandle(a.id);"
                "let msg = ''; try { a.clone() } catch (e) { msg = e.message }"
                "let msg2 = ''; try { Engine.clone(a) } catch (e) { msg2 = e.message }"
                "[Engine._registrySize(), JSON.stringify(Engine.handleDims(b.id)), msg, msg2 === 'clone: invalid handle ' + a.id]"
                ".join('|')"),
            "1|{\"width\":2,\"height\":2}|clone failed|true");
}

// Each native returns -1 rather than throwing or aborting. The inputs cover negative sides, the
// smallest 32-bit int, 100000x100000, 16385x16384 and a 1048577-pixel side. 16385x16384 is one row
// more than 16384x16384 = 268435456, the pixel limit named in the next test. A registry size of 0
// shows no partial handle is left.
TEST_F(ScriptLibrary, ImpossibleSizesFailWithoutCrash) {
  EXPECT_EQ(run("[Engine._createImageBlank(-5, 5), Engine._createImageBlank(5, -1),"
                " Engine._createImageColored(-2147483648, 2, [1]), Engine._createImageBlank(100000, 100000),"
                " Engine._createImageColored(16385, 16384, [1]), Engine._createImageBlank(1048577, 1),"
                " Engine._registrySize()].join(' ')"),
            "-1 -1 -1 -1 -1 -1 0");
}

// The creating functions throw at once, naming the limit, where their native
// refuses; the largest sizes the limit allows are made.
TEST_F(ScriptLibrary, CreatingFunctionsThrowWhatTheirNativesRefuse) {
  // One creating call and the exact message it must throw.
  struct Case {
    const char* call;
    const char* message;
  } cases[] = {
      {"Engine.createImage(100000, 100000, 'red')",
       "createImage: output size 100000x100000 exceeds the limit of 268435456 pixels"},
      {"Engine.createImage(100000, 100000)", "createImage: output size 100000x100000 exceeds the limit of 268435456 pixels"},
      {"Engine.createColoredImage(100000, 100000, 'red')",
       "createColoredImage: output size 100000x100000 exceeds the limit of 268435456 pixels"},
      {"Engine.createImage(1048577, 1)", "createImage: output size 1048577x1 exceeds the limit of 268435456 pixels"},
      {"Engine.createImage(Infinity, 2)", "createImage: width and height must be finite numbers, got Infinityx2"},
      {"Engine.createImage(-5, 5)", "createImage: negative size -5x5"},
      {"Engine.createColoredImage(5, -1.5, [1, 0, 0])", "createColoredImage: negative size 5x-1.5"},
      {"Engine.createCanvas(0, 5)", "createCanvas: size 0x5 is empty — a canvas needs at least 1x1 pixels"},
      {"Engine.createCanvas(NaN, 5)", "createCanvas: width and height must be finite numbers, got NaNx5"},
      {"Engine.createCanvas(-3, 5)", "createCanvas: negative size -3x5"},
      {"Engine.createCanvas(32768, 1)", "createCanvas: size 32768x1 exceeds the limit of 32767 pixels per side"},
      {"Engine.createCanvas(100000, 100000)", "createCanvas: size 100000x100000 exceeds the limit of 32767 pixels per side"},
  };
  // Each call is wrapped so the thrown message becomes the script result; 'no throw' reveals a
  // call that created silently.
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string("try { ") + c.call + "; 'no throw' } catch (e) { e.message }"), c.message) << c.call;
  }
  // None of the refused calls left a handle in the registry.
  EXPECT_EQ(h::size(), 0u);
  // The boundary sizes are made: a 1048576-wide image, one less than the refused 1048577, and a
  // 32767-wide canvas at the per-side limit.
  EXPECT_EQ(run("const a = Engine.createImage(1048576, 1); const b = Engine.createCanvas(32767, 1);"
                "[a.width, b.width, Engine._registrySize()].join(' ')"),
            "1048576 32767 2");
}

// Sizes that are no finite numbers are refused before anything is made, and
// a handle reports the size its image, canvas or animation has: whole
// pixels, as the natives take them (the SVG canvas keeps a fraction, which
// its document states). A colour beyond the float range fills the image with
// the largest floats, never with infinite or NaN values.
TEST_F(ScriptLibrary, CreatingFunctionsRefuseSizesThatAreNotFiniteAndReportTheSizeMade) {
  // Pairs of call and expected message. The string '10' is refused even though it would coerce to
  // a number. The colour message shows NaN as null because it prints the colour as JSON.
  const char* refused[][2] = {
      {"Engine.createImage(NaN, 10)", "createImage: width and height must be finite numbers, got NaNx10"},
      {"Engine.createImage(10, -Infinity, 'red')", "createImage: width and height must be finite numbers, got 10x-Infinity"},
      {"Engine.createColoredImage(10, NaN, 'red')",
       "createColoredImage: width and height must be finite numbers, got 10xNaN"},
      {"Engine.createNoise(Infinity, 4)", "createNoise: width and height must be finite numbers, got Infinityx4"},
      {"Engine.createCanvas(4, NaN)", "createCanvas: width and height must be finite numbers, got 4xNaN"},
      {"Engine.createSVGCanvas(NaN, 4)", "createSVGCanvas: width and height must be finite numbers, got NaNx4"},
      {"Engine.animation(4, Infinity, {loop: 0})",
       "Engine.animation: width and height must be finite numbers, got 4xInfinity"},
      {"Engine.createImage('10', 10)", "createImage: width and height must be finite numbers, got \"10\"x10"},
      {"Engine.createImage(2, 2, {r: NaN, g: 0, b: 0})", "color must contain finite numbers, got {\"r\":null,\"g\":0,\"b\":0}"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(run(std::string("try { ") + c[0] + "; 'no throw' } catch (e) { e.message }"), c[1]) << c[0];
  }
  // As before, none of the refused calls registered a handle.
  EXPECT_EQ(h::size(), 0u);
  // Fractional sizes are cut to whole pixels toward zero: 10.7x10.2 gives 10x10 and 4.99 gives 4.
  // The handle's width agrees with the native dims. -0.5 is not refused as negative, unlike -1.5
  // in the test above; it is made as a 0x2 image.
  EXPECT_EQ(run("const made = [Engine.createImage(10.7, 10.2), Engine.createColoredImage(3.9, 2.5, 'red'),"
                " Engine.createNoise(5.5, 4.99), Engine.createImage(-0.5, 2)];"
                "made.map((m) => `${m.width}x${m.height}=${JSON.stringify(Engine.handleDims(m.id))}`).join(' ')"),
            "10x10={\"width\":10,\"height\":10} 3x2={\"width\":3,\"height\":2} "
            "5x4={\"width\":5,\"height\":4} 0x2={\"width\":0,\"height\":2}");
  // Canvas and animation sizes are cut the same way, 10.7x5.5 to 10x5 and 4.5x3.5 to 4x3. The SVG
  // text still carries width 10.5.
  EXPECT_EQ(run("const c = Engine.createCanvas(10.7, 5.5); const a = Engine.animation(4.5, 3.5, {loop: 0});"
                "const s = Engine.createSVGCanvas(10.5, 4);"
                "[c.width, c.height, a.width, a.height, s.toString().includes('width=\"10.5\"')].join(' ')"),
            "10 5 4 3 true");
  // 1e39 and -1e39 overflow a float and become plus or minus the largest float. An alpha of 3.5e38
  // also exceeds it and is clamped. Reading pixel (1, 0) shows the clamped fill reached past the
  // first pixel. Math.fround compares at float precision.
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, [1e39, -1e39, 0.5, 3.5e38]); const p = a.getPixel(px(1, 0));"
                "[p.r, p.g, p.a].map((v) => Math.fround(v) === Math.sign(v) * 3.4028234663852886e38).join(' ')"),
            "true true true");
  // Called directly, the native fills with the largest float for an infinite
  // entry and makes nothing of a NaN one.
  EXPECT_EQ(run("const id = Engine._createImageColored(1, 1, [Infinity, 0, 0, 1]);"
                "[Math.fround(JSON.parse(Engine._getPixel(id, 0, 0)).r) === 3.4028234663852886e38,"
                " Engine._createImageColored(1, 1, [NaN, 0, 0, 1])].join(' ')"),
            "true -1");
}

// Every function that takes a point takes {x, y} (a Px) and [x, y]; every
// function that takes a colour takes a CSS name, hex text, a Pixel or an
// [r, g, b(, a)] array, the colour options of catalogue filters included.
TEST_F(ScriptLibrary, PointsAndColoursTakeEveryDocumentedForm) {
  // This prefix is prepended to each case, so each case starts from a new 6x6 single-colour image
  // a and a 2x2 white image o. The helper at reads a pixel as JSON for comparison.
  const std::string a = "const a = Engine.createImage(6, 6, [0.2, 0.4, 0.6, 1]); const o = Engine.createImage(2, 2, 'white');"
                        "const at = (x, y) => JSON.stringify(a.getPixel(px(x, y)));";
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"JSON.stringify(a.getPixel([1, 1])) === at(1, 1)", "true"},
      {"JSON.stringify(Engine.getPixel(a, [1.9, 1.2])) === at(1, 1)", "true"},
      {"a.setPixel([1, 1], 'white'); at(1, 1)", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
      {"a.setPixel({x: 0, y: 0}, 'white'); at(0, 0)", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
      {"a.setPixel(px(2, 0), '#ff000080'); a.getPixel(px(2, 0)).toHex()", "#ff000080"},
      {"a.setPixel(px(3, 0), [0, 1, 0, 1]); at(3, 0)", "{\"r\":0,\"g\":1,\"b\":0,\"a\":1}"},
      {"a.setPixel(px(4, 0), new Pixel(0, 0, 1)); at(4, 0)", "{\"r\":0,\"g\":0,\"b\":1,\"a\":1}"},
      {"Engine.setPixel(a, [5, 0], 'tomato'); a.getPixel(px(5, 0)).toHex()", "#ff6347"},
      {"a.blendAt(o, [2, 2], 1); at(3, 3)", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
      {"const b = a.clone(); a.fisheye([3, 3], 3, 0.5); b.fisheye(px(3, 3), 3, 0.5);"
       "JSON.stringify(b.getPixel(px(2, 3))) === at(2, 3)", "true"},
      {"const b = a.clone(); a.swirl([3, 3], 3, 90); b.swirl({x: 3, y: 3}, 3, 90);"
       "JSON.stringify(b.getPixel(px(2, 3))) === at(2, 3)", "true"},
      {"const b = a.clone(); a.kaleidoscope([3, 3], 4, 0); b.kaleidoscope(px(3, 3), 4, 0);"
       "JSON.stringify(b.getPixel(px(1, 4))) === at(1, 4)", "true"},
      {"JSON.stringify(a.rectFromPixels([3, 3], 3, 3)) + JSON.stringify(a.rectFromCenter([3, 3], 6, 6))",
       "[0.5,0.5,0.5,0.5][0,0,1,1]"},
      {"a.stampAt(o, [[0, 0], [5, 0], [5, 5], [0, 5]]); at(2, 2)", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
      {"const c = Engine.createCanvas(4, 1); c.linearGradient([0, 0], [4, 0], [[1, 0, 0], 'blue'], [0, 1]);"
       "c.drawPathStr('M0 0 H4 V1 H0 Z'); const i = c.toImage(); const p = i.getPixel(px(0, 0)); [p.r > 0.5, p.b < 0.5].join()",
       "true,true"},
      {"const b = a.clone(); a.filter('fibers', {foreground: 'red', background: new Pixel(0, 0, 1)});"
       "b.filter('fibers', {foreground: '#ff0000', background: [0, 0, 1]}); JSON.stringify(b.getPixel(px(2, 2))) === at(2, 2)",
       "true"},
      {"try { a.getPixel([1]) } catch (e) { [e instanceof TypeError, e.message].join(' ') }",
       "true getPixel: Px tuple must be [x, y] with 2 finite numbers, got [1]"},
      {"try { a.blendAt(o, 2, 1) } catch (e) { e.message.startsWith('blendAt: expected one coordinate object') }", "true"},
      {"try { a.setPixel([0, 0], 'nonsense') } catch (e) { e.message.startsWith('unknown colour') }", "true"},
  };
  // Each case runs after the prefix in one evaluation. The effect cases apply an effect to a and
  // to its clone through the two point forms, then compare a pixel the effect moved. [1.9, 1.2]
  // reads pixel (1, 1), so point coordinates are truncated. rectFromPixels([3, 3], 3, 3) on a
  // 6-wide image gives 3/6 = 0.5 for x, y, width and height. rectFromCenter([3, 3], 6, 6) gives
  // corner 3 - 6/2 = 0 and size 6/6 = 1.
  for (const Case& c : cases) EXPECT_EQ(run(a + c.expr), c.want) << c.expr;
}

// The two images made inside make() have no references once it returns, so Engine.gc() frees their
// handles. before is 2 because kept is made afterwards, and only kept survives.
TEST_F(ScriptLibrary, GcFreesHandlesOfCollectedObjects) {
  EXPECT_EQ(run("function make() { Engine.createImage(4, 4); Engine.createNoise(4, 4); }"
                "make(); const before = Engine._registrySize();"
                "const kept = Engine.createImage(1, 1);"
                "Engine.gc(); [before, Engine._registrySize()].join(' ')"),
            "2 1");
}

// No explicit gc is called here: the unreferenced 4x4 image is freed when pending jobs run after
// the script. The one handle left is the 2x2 held by kept.
TEST_F(ScriptLibrary, CollectedObjectsAreFreedByTheJobRunAfterTheScript) {
  run("Engine.createImage(4, 4); const kept = Engine.createImage(2, 2);");
  ASSERT_EQ(h::size(), 1u);
  EXPECT_EQ(h::list_remaining()[0].width, 2u);
}

// The script queues 300 promise reactions. The first _runGc stops after 256 and the second runs
// the other 44, so the cap applies per call.
TEST_F(ScriptLibrary, RunGcRunsAtMost256Jobs) {
  EXPECT_EQ(run("let n = 0; for (let i = 0; i < 300; i++) Promise.resolve().then(() => n++);"
                "Engine._runGc(); const first = n; Engine._runGc(); [first, n].join(' ')"),
            "256 300");
}

// After done('ok') the value jumps to the total of 2. The later step and fail change neither state
// nor value. A missing total and a total of 0 both read back empty in the joined text.
TEST_F(ScriptLibrary, ProgressSendsItsEvents) {
  quiba::js::testing::EventCapture capture;
  EXPECT_EQ(run("const p = Engine.progress('Work', {total: 2}); p.step(); p.done('ok'); p.step(); p.fail('x');"
                "[p.state, p.value, p.total, Engine.progress('Copy').total, Engine.progress('C', {total: 0}).total]"
                ".join(' ')"),
            "done 2 2  ");
  // Only progress events are kept; other captured events are filtered out by their kind.
  std::vector<std::string> progress;
  for (const auto& e : capture.events())
    if (e.find("\"kind\":\"progress\"") != std::string::npos) progress.push_back(e);
  // There are five events: start, update and done for Work, then one start each for the two other
  // progress objects. The step and fail after done sent nothing.
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_NE(progress[0].find("\"event\":\"start\""), std::string::npos);
  EXPECT_NE(progress[0].find("\"label\":\"Work\",\"value\":0,\"total\":2"), std::string::npos) << progress[0];
  EXPECT_NE(progress[1].find("\"event\":\"update\""), std::string::npos);
  EXPECT_NE(progress[1].find("\"value\":1,\"total\":2"), std::string::npos) << progress[1];
  EXPECT_NE(progress[2].find("\"event\":\"done\""), std::string::npos);
  EXPECT_NE(progress[2].find("\"value\":2,\"total\":2,\"message\":\"ok\""), std::string::npos) << progress[2];
  // The two later progress objects report their total as JSON null, both with no total and with a
  // total of 0.
  EXPECT_NE(progress[3].find("\"total\":null"), std::string::npos) << progress[3];
  EXPECT_NE(progress[4].find("\"total\":null"), std::string::npos) << progress[4];
  // An opening message follows the start at once; message() needs a text.
  capture.clear();
  // message() with no text throws a TypeError; the opening message is checked in the captured
  // events below.
  EXPECT_EQ(run("const q = Engine.progress('Copy', {total: 4, message: 'go'});"
                "try { q.message(); 'no throw' } catch (e) { e instanceof TypeError }"),
            "true");
  // ev[0] is the start, and ev[1] is the update that carries the opening message at value 0.
  auto ev = capture.events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_NE(ev[1].find("\"event\":\"update\""), std::string::npos);
  EXPECT_NE(ev[1].find("\"value\":0,\"total\":4,\"message\":\"go\""), std::string::npos) << ev[1];
}

TEST_F(ScriptLibrary, LoggingAndTimingMethods) {
  quiba::js::testing::EventCapture capture;
  // Each of log, warn and error adds one entry with its level, joining its arguments with a space,
  // so 'a', 1 becomes "a 1". showElapsed and the timer's stop each add a timing line. start,
  // resetElapsed and elapsed add none, as the count of five shows.
  const std::string ms = run("Engine.log('a', 1); Engine.warn('b'); Engine.error('c');"
                             "const t = Engine.timer(); t.start();"
                             "const shown = Engine.showElapsed('x'); const stopped = t.stop('y');"
                             "Engine.resetElapsed(); const after = Engine.elapsed();"
                             "[typeof shown, shown >= 0, stopped >= 0, after < 1000].join()");
  EXPECT_EQ(ms, "number,true,true,true");
  // Log entries are read from the capture separately from events.
  const auto logs = capture.logs();
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_NE(logs[0].find("\"level\":\"log\",\"message\":\"a 1\""), std::string::npos) << logs[0];
  EXPECT_NE(logs[1].find("\"level\":\"warn\",\"message\":\"b\""), std::string::npos) << logs[1];
  EXPECT_NE(logs[2].find("\"level\":\"error\",\"message\":\"c\""), std::string::npos) << logs[2];
  // "[s.mmms] label", three decimals.
  EXPECT_TRUE(std::regex_search(logs[3], std::regex("\"message\":\"\\[[0-9]+\\.[0-9]{3}s\\] x\""))) << logs[3];
  EXPECT_TRUE(std::regex_search(logs[4], std::regex("\"message\":\"\\[[0-9]+\\.[0-9]{3}s\\] y\""))) << logs[4];
}

TEST_F(ScriptLibrary, ValueTypes) {
  // '#f80' doubles each digit: 0x88 = 136, and 136/255 = 0.5333. Alpha 0x80 = 128 survives the
  // round trip through 0..1. toHex leaves out the alpha pair when alpha is 1. fromName ignores
  // case, inner spaces and surrounding blanks. toString scales 0.2, 0.4 and 0.6 by 255 to 51, 102
  // and 153. uv(0.5, 0.5).toPx(101, 100) turns 50.5 into 51 and gives 50.
  struct Case { const char* expr; const char* want; } cases[] = {
      {"JSON.stringify(Pixel.fromHex('#f80'))", "{\"r\":1,\"g\":0.5333333333333333,\"b\":0,\"a\":1}"},
      {"Pixel.fromHex('#ff000080').a * 255", "128"},
      {"new Pixel(1, 0, 0, 0.5).toHex()", "#ff000080"},
      {"new Pixel(1, 0, 0).toHex()", "#ff0000"},
      {"Pixel.fromName('  Dark Slate Gray ').toHex()", "#2f4f4f"},
      {"try { Pixel.fromName('nope') } catch (e) { e.message }", "unknown CSS color name: nope"},
      {"new Pixel(0.5, 0.5, 0.5).closestName()", "gray"},
      {"new Pixel(0, 0, 0, 0).closestName()", "black"},
      {"new Pixel(NaN, 0, 0).closestName()", ""},
      {"new Pixel(0.2, 0.4, 0.6, 0.5).toString()", "rgba(51,102,153,0.500)"},
      {"JSON.stringify(new Pixel(1, 0, 0).toHSL())", "{\"h\":0,\"s\":1,\"l\":0.5}"},
      {"JSON.stringify(Pixel.fromHSL(120, 1, 0.5))", "{\"r\":0,\"g\":1,\"b\":0,\"a\":1}"},
      {"Object.keys(NamedColor).length", "151"},
      {"NamedColor.currentColor === NamedColor.currentcolor", "true"},
      {"try { uv(1.2, 0) } catch (e) { e instanceof RangeError && e.message }", "UV values must be in [0..1], got (1.2, 0)"},
      {"String(uv(0.5, 0.5).toPx(101, 100))", "Px(51, 50)"},
      {"JSON.stringify(px(3, 4).tuple)", "[3,4]"},
      {"[Blend.Over, BlendMode.Exclusion, Interp.Bicubic, WarpBorder.Transparent, AlphaMode.Add, BorderMode.Replicate].join()",
       "10,9,2,1,2,3"},
      {"'abc'.match(/(b)(c)/); [RegExp.$1, RegExp.$2, RegExp.$3 === ''].join()", "b,c,true"},
      {"[typeof Matrix.Mat3, Matrix.ANGLE_ORDER, new Matrix.Vec3() instanceof Float32Array, Object.keys(Matrix).join()].join(' ')",
       "function zyx true ANGLE_ORDER,Mat2,Mat2d,Mat3,Mat4,Quat,Quat2,Vec2,Vec3,Vec4"},
      {"(() => { 'use strict'; try { Matrix.Mat3 = 1; return 'assigned' } catch (e) { return e instanceof TypeError } })()", "true"},
      {"[typeof ImageHandle, typeof Progress, typeof ZudTimer, typeof _logElapsed, typeof registerHandle].join()",
       "function,function,undefined,undefined,undefined"},
      {"typeof Engine.timer().elapsed()", "number"},
      // The handle reports the size the image has.
      {"Engine.createImage(2.7, 2).width", "2"},
  };
  // Each case runs in its own evaluation. The typeof case checks that ImageHandle and Progress are
  // visible to scripts while ZudTimer, _logElapsed and registerHandle are not. The strict-mode
  // case checks that Matrix.Mat3 cannot be reassigned.
  for (const auto& c : cases) EXPECT_EQ(run(c.expr), c.want) << c.expr;
}

TEST_F(ScriptLibrary, ResolveColourErrors) {
  // 'bad', 'fff' and '#12345' are all accepted as colours, so hex digits are read without a '#'
  // and five digits are allowed. 'nonsense' fails as a name and '#zz' fails as digits. NaN in an
  // array prints as null through JSON.
  struct Case { const char* colour; const char* message; } cases[] = {
      {"'bad'", "ok"},
      {"'fff'", "ok"},
      {"'#12345'", "ok"},
      {"'nonsense'",
       "unknown colour \"nonsense\" — use a CSS name like \"tomato\" or \"transparent\", a hex string "
       "\"#rrggbb\" / \"#rrggbbaa\", a Pixel, or an [r,g,b(,a)] array"},
      {"'#zz'", "colour \"#zz\" did not read as numbers — a hex string needs 3, 4, 6 or 8 digits after the '#'"},
      {"[1, 0]", "color array must be [r,g,b] or [r,g,b,a], got length 2"},
      {"[1, 0, NaN]", "color array must contain finite numbers, got [1,0,null]"},
      {"42", "color must be a Pixel, hex string, or [r,g,b(,a)] array — got 42"},
  };
  // Each colour is tried in its own evaluation and the image is freed on success, so only 'ok' or
  // the message remains.
  for (const auto& c : cases) {
    EXPECT_EQ(run(std::string("try { const i = Engine.createImage(1, 1, ") + c.colour +
                  "); i.free(); 'ok' } catch (e) { e.message }"),
              c.message)
        << c.colour;
  }
  // bad → the digits b, a, d doubled; #12345 → r 0x12, g 0x34, b 0x05.
  // (Kept in constants: handles of objects collected during the evaluation are
  // freed by the pending-job run after the script.)
  run("const a = Engine.createImage(1, 1, 'bad'), b = Engine.createImage(1, 1, '#12345'),"
      " c = Engine.createImage(1, 1, {r: 1, g: 0, b: 0});");
  // The entries come back in creation order, matching a, b and c.
  const auto rest = h::list_remaining();
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(h::image_ptr(rest[0].id)->data, (std::vector<float>{0xbb / 255.0f, 0xaa / 255.0f, 0xdd / 255.0f, 1}));
  EXPECT_EQ(h::image_ptr(rest[1].id)->data, (std::vector<float>{0x12 / 255.0f, 0x34 / 255.0f, 0x05 / 255.0f, 1}));
  // An object colour without an a member is stored with alpha 1.
  EXPECT_EQ(h::image_ptr(rest[2].id)->data, (std::vector<float>{1, 0, 0, 1}));
}

}  // namespace
