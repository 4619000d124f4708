// The colour, tone, compositing and pixel access natives and their
// ImageHandle methods, run in a real engine: results are the value of the
// script's last expression.
#include <gtest/gtest.h>

#include <string>

#include "js/handles.h"
#include "js/logs.h"
#include "js/runtime.h"
#include "script_fixture.h"

namespace {

// run returns the value of the script's last expression as a string.
class ColorScript : public quiba_test::ScriptTest {
 protected:
  // The message of what the statement throws, or "no throw".
  static std::string thrown(const std::string& setup, const std::string& statement) {
    // The setup is joined with "; ", so it must end where a statement may end. The last expression
    // is then either "no throw" or the error's message.
    return run(setup + "; try { " + statement + "; 'no throw' } catch (e) { e.message }");
  }
};

// The native _getPixel answers with JSON text. A coordinate of -1 appears as 4294967295, which is
// its value as an unsigned 32-bit number, and 3.9 reads pixel 3.
TEST_F(ColorScript, PixelAccessNatives) {
  EXPECT_EQ(run("const a = Engine.createImage(4, 4, [0.5, 0.25, 1, 1]); Engine._getPixel(a.id, -1, 0)"),
            "{\"error\":\"pixel (4294967295,0) out of bounds 4×4\"}");
  EXPECT_EQ(run("const a = Engine.createImage(4, 4, [0.5, 0.25, 1, 1]); Engine._getPixel(a.id, 3.9, 0)"),
            "{\"r\":0.5,\"g\":0.25,\"b\":1,\"a\":1}");
  // _setPixel answers empty on success. The stored values come back clamped (2 becomes 1, -1
  // becomes 0), and an out-of-bounds pixel is reported as plain text rather than JSON.
  EXPECT_EQ(run("const a = Engine.createImage(2, 2);"
                "[Engine._setPixel(a.id, 1, 1, 2, -1, 0.5, 1), Engine._getPixel(a.id, 1, 1),"
                " Engine._setPixel(a.id, 2, 0, 1, 1, 1, 1)].join('|')"),
            "|{\"r\":1,\"g\":0,\"b\":0.5,\"a\":1}|pixel (2,0) out of bounds 2×2");
  // A 10×10 fill starting at (-5, -5) is clipped to pixels 0 to 4. A three-entry colour gets alpha
  // 1, and pixel (5, 5) keeps the all-zero content of a new image.
  EXPECT_EQ(run("const a = Engine.createImage(100, 100);"
                "[Engine._fillRectangle(a.id, -5, -5, 10, 10, [1, 0, 0]), Engine._getPixel(a.id, 4, 4),"
                " Engine._getPixel(a.id, 5, 5)].join('|')"),
            "|{\"r\":1,\"g\":0,\"b\":0,\"a\":1}|{\"r\":0,\"g\":0,\"b\":0,\"a\":0}");
}

// Only _getPixel wraps the handle text in JSON; the others answer with plain text.
TEST_F(ColorScript, WrongHandlesGiveTheDocumentedTexts) {
  EXPECT_EQ(run("[Engine._invert(7e9), Engine._brightness(-1, 2), Engine._getPixel(2.5, 0, 0),"
                " Engine._setPixel(7e9, 0, 0, 1, 1, 1, 1), Engine._fillRectangle(7e9, 0, 0, 1, 1, [])].join('|')"),
            "invalid image handle 7000000000|invalid image handle -1|"
            "{\"error\":\"invalid image handle 2.5\"}|invalid image handle 7000000000|"
            "invalid image handle 7000000000");
  const std::string a = "const a = Engine.createImage(2, 2); const id = a.id";
  // The template literal is needed because the id of a is not fixed. Natives that take two handles
  // name both, joined by a slash, in argument order.
  EXPECT_EQ(run(a + "; Engine._blend(id, 7e9, 1, 0) === `invalid image handle(s) ${id}/7000000000`"), "true");
  EXPECT_EQ(run(a + "; Engine._applyMask(7e9, id) === `invalid image handle(s) 7000000000/${id}`"), "true");
  // _colorMatch names which of its two handles is wrong: the reference (second) or the image
  // (first).
  EXPECT_EQ(run(a + "; Engine._colorMatch(id, 7e9)"), "invalid reference handle 7000000000");
  EXPECT_EQ(run(a + "; Engine._colorMatch(7e9, id)"), "invalid image handle 7000000000");
  // Once freed, the method throws a message with the old id.
  EXPECT_EQ(run(a + "; a.free(); try { a.invert(); 'no throw' } catch (e) { e.message === 'invalid image handle ' + id }"),
            "true");
}

// Inverting 0.2/0.4/0.6 gives 0.8/0.6/0.4, and brightness 2 then gives 1.6/1.2/0.8 without
// clamping. The method returns a itself, so the calls chain.
TEST_F(ColorScript, MethodsChainAndChangePixels) {
  EXPECT_EQ(run("const a = Engine.createImage(2, 2, [0.2, 0.4, 0.6, 1]);"
                "const r = a.invert().brightness(2); const p = a.getPixel(px(1, 1));"
                "[r === a, p.r.toFixed(4), p.g.toFixed(4), p.b.toFixed(4), p.a].join(' ')"),
            "true 1.6000 1.2000 0.8000 1");
  // Pure red becomes a grey of 0.2126, read here from the green channel.
  EXPECT_EQ(run("const a = Engine.createImage(1, 1, [1, 0, 0, 1]); Engine.grayscale(a);"
                "a.getPixel(px(0, 0)).g"),
            "0.2126");
  EXPECT_EQ(run("const a = Engine.createImage(1, 1, [0.6, 0.6, 0.6, 0.3]); a.threshold(0.5);"
                "JSON.stringify(a.getPixel(px(0, 0)))"),
            "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}");
  EXPECT_EQ(run("const a = Engine.createImage(1, 1, [0.3, 0.6, 0.9, 0.4]); a.tint('red', 2);"
                "JSON.stringify(a.getPixel(px(0, 0)))"),
            "{\"r\":1,\"g\":0,\"b\":0,\"a\":0.4}");
  // With the default arguments, a pure white pixel becomes fully transparent, 0.9 stays opaque,
  // and 0.925 lands halfway at alpha 0.5.
  EXPECT_EQ(run("const a = Engine.createImage(3, 1, [1, 1, 1, 1]);"
                "a.setPixel(px(1, 0), new Pixel(0.9, 0.9, 0.9)); a.setPixel(px(2, 0), new Pixel(0.925, 0.925, 0.925));"
                "a.removeWhiteBackground();"
                "[0, 1, 2].map((x) => a.getPixel(px(x, 0)).a.toFixed(3)).join(' ')"),
            "0.000 1.000 0.500");
  // Zero for all four jitter ranges leaves the pixel exactly as it was.
  EXPECT_EQ(run("const a = Engine.createImage(2, 2, [0.3, 0.5, 0.7, 1]); const before = JSON.stringify(a.getPixel(px(1, 1)));"
                "a.colorJitter(0, 0, 0, 0); before === JSON.stringify(a.getPixel(px(1, 1)))"),
            "true");
  EXPECT_EQ(run("const a = Engine.createImage(1, 1, [0.4, 0.4, 0.4, 1]); a.posterize(1.9); a.posterize(2.5);"
                "a.getPixel(px(0, 0)).r.toFixed(4)"),
            "0.6667");
}

// These errors are raised by the method wrappers or by argument conversion, before any native
// runs.
TEST_F(ColorScript, ChecksBeforeTheNative) {
  const std::string a = "const a = Engine.createImage(2, 2)";
  // Equal bounds and a NaN bound both fail the lo < hi check, and the message comes before the
  // third argument is looked at.
  EXPECT_EQ(thrown(a, "a.smoothstep(0.5, 0.5, 'not read')"), "smoothstep: lo must be below hi, got 0.5 and 0.5");
  EXPECT_EQ(thrown(a, "a.smoothstep(NaN, 1)"), "smoothstep: lo must be below hi, got NaN and 1");
  EXPECT_EQ(run(a + "; try { a.shadowsHighlights() } catch (e) { e instanceof TypeError }"), "true");
  EXPECT_EQ(thrown(a, "a.tint([1, 0], 0.5)"), "color array must be [r,g,b] or [r,g,b,a], got length 2");
  // rfind at position 0 checks that the message starts with this text.
  EXPECT_EQ(thrown(a, "a.getPixel(1, 2)").rfind("getPixel: expected one coordinate object", 0), 0u);
  EXPECT_EQ(run(a + "; try { Engine._brightness(a.id, '2') } catch (e) { e instanceof TypeError }"), "true");
  EXPECT_EQ(run(a + "; try { a.blend(a) } catch (e) { e instanceof TypeError }"), "true");
}

// The methods throw the natives' refusal of a number that is not finite, on
// the whole image, in a rectangle, through a mask and through the Engine
// shortcuts alike; the image keeps its values and the working copies are
// freed.
TEST_F(ColorScript, NonFiniteNumbersThrowAndLeaveTheImage) {
  // a holds the values that must survive; m is a white mask for the cases that take a mask.
  const std::string a =
      "const a = Engine.createImage(2, 2, [0.5, 0.25, 0.125, 1]); const m = Engine.createImage(2, 2, 'white');"
      "const before = JSON.stringify(a.getPixel(px(0, 0)))";
  struct Case {
    const char* call;
    const char* message;
  } cases[] = {
      {"a.brightness(NaN)", "brightness: factor must be a finite number, got NaN"},
      {"a.brightness(Infinity, [0, 0, 0.5, 0.5])", "brightness: factor must be a finite number, got Infinity"},
      {"a.contrast(-Infinity, {mask: m})", "contrast: factor must be a finite number, got -Infinity"},
      {"a.saturation(Infinity)", "saturation: factor must be a finite number, got Infinity"},
      {"Engine.hue(a, NaN)", "hue: degrees must be a finite number, got NaN"},
      {"Engine.vignette(a, -Infinity)", "vignette: strength must be a finite number, got -Infinity"},
      {"a.threshold(NaN, {rect: [0, 0, 1, 1], mask: m})", "threshold: value must be a finite number, got NaN"},
      {"a.smoothstep(0, Infinity)", "smoothstep: hi must be a finite number, got Infinity"},
      {"Engine.posterize(a, NaN)", "posterize: levels must be a finite number, got NaN"},
      {"Engine.solarize(a, -Infinity)", "solarize: threshold must be a finite number, got -Infinity"},
      {"a.tint('red', NaN)", "tint: strength must be a finite number, got NaN"},
      {"Engine.colorJitter(a, 0, NaN, 0, 0)", "colorJitter: contrast must be a finite number, got NaN"},
      {"a.adjustAlpha(Infinity)", "adjustAlpha: value must be a finite number, got Infinity"},
      {"a.adjustAlpha(0.5, AlphaMode.Mul, [0, NaN, 1, 1])", "adjustAlpha: rect y must be a finite number, got NaN"},
      {"a.removeWhiteBackground({threshold: NaN})", "removeWhiteBackground: threshold must be a finite number, got NaN"},
      {"a.shadowsHighlights({highlights: -Infinity})",
       "shadowsHighlights: highlights must be a finite number, got -Infinity"},
  };
  // Both images are freed in each case. A registry size of 0 then shows that no working copy made
  // for a rectangle or mask was left behind, even when the native refused.
  for (const Case& c : cases) {
    EXPECT_EQ(run(a + "; let msg = 'no throw'; try { " + c.call + " } catch (e) { msg = e.message }" +
                  "const kept = JSON.stringify(a.getPixel(px(0, 0))) === before; a.free(); m.free();"
                  "[msg, kept, Engine._registrySize()].join('|')"),
              std::string(c.message) + "|true|0")
        << c.call;
  }
}

// What outside testers found: finite numbers at and beyond the ends of the
// float range, given to the methods, left NaN or infinite values that later
// filters spread and saves wrote without a word. Now every value stays finite;
// a hue angle counts up to whole turns, a number beyond the float range is
// taken as the largest float.
TEST_F(ColorScript, ExtremeFiniteNumbersLeaveEveryValueFinite) {
  // finite reads every pixel through getPixel and fails on any channel that is NaN or infinite.
  const std::string setup =
      "const a = Engine.createImage(4, 3, [0.5, 0.25, 0.75, 1]);"
      "const finite = (img) => { for (let y = 0; y < img.height; y++) for (let x = 0; x < img.width; x++) {"
      "  const p = img.getPixel(px(x, y)); if (![p.r, p.g, p.b, p.a].every(Number.isFinite)) return false; }"
      "  return true; };";
  // Each chain feeds one call's output into the next, so a value that is not finite would spread
  // to later filters such as nonLocalMeans.
  const char* calls[] = {
      "a.hue(2e38).nonLocalMeans(2, 1, 0.1)",
      "a.hue(-3.4028235e38)",
      "a.brightness(1e38).brightness(1e38)",
      "a.brightness(-1e308).contrast(0)",
      "a.brightness(3.5e38)",
      "a.contrast(3e38).contrast(3e38)",
      "a.saturation(3e38).saturation(-3e38)",
      "a.colorJitter(1e38, 0, 0, 0).colorJitter(3e38, 3e38, 3e38, 3e38)",
      "a.brightness(1e38).hue(45).grayscale().sepia()",
      "a.vignette(-3e38).vignette(-3e38)",
      "a.tint([1e39, 0, 0], 1e39)",
      "a.brightness(1e38).shadowsHighlights({shadows: 3e38, highlights: -3e38})",
      "a.adjustAlpha(3e38).premultiplyAlpha().premultiplyAlpha()",
      "a.smoothstep(-3e38, 3e38).posterize(3e38)",
      "a.brightness(-3e38).posterize(1e38).solarize(-1e308)",
      "a.removeWhiteBackground({threshold: 3e38, feather: -3e38})",
      "a.threshold(1e308).invert()",
  };
  for (const char* call : calls) {
    EXPECT_EQ(run(setup + call + "; finite(a)"), "true") << call;
  }
  // A huge angle turns as its remainder does; 3.5e38 is the largest float.
  EXPECT_EQ(run(setup + "const b = a.clone(); a.hue(2e38); b.hue(2e38 % 360);"
                "JSON.stringify(a.getPixel(px(0, 0))) === JSON.stringify(b.getPixel(px(0, 0)))"),
            "true");
  // 3.5e38 is beyond the float range and is taken as the largest float. The green channel 0.25 is
  // then scaled to 0.25 × 3.4028234663852886e38, and both sides are compared after Math.fround.
  EXPECT_EQ(run(setup + "a.brightness(3.5e38); Math.fround(a.getPixel(px(0, 0)).g) === Math.fround(0.25 * 3.4028234663852886e38)"), "true");
}

// The rectangle covers half the width, so pixels 0 and 1 get alpha 0.5 and pixels 2 and 3 keep 1.
// The default mode sets alpha to 1.5 without clamping, Add then leaves 1, and the native with mode
// 7 answers empty.
TEST_F(ColorScript, AdjustAlphaRectangleAndModes) {
  EXPECT_EQ(run("const a = Engine.createImage(4, 1, [0, 0, 0, 1]); a.adjustAlpha(0.5, AlphaMode.Mul, [0, 0, 0.5, 1]);"
                "[0, 1, 2, 3].map((x) => a.getPixel(px(x, 0)).a).join(' ')"),
            "0.5 0.5 1 1");
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, [0, 0, 0, 1]); a.adjustAlpha(1.5);"
                "const set = a.getPixel(px(0, 0)).a; a.adjustAlpha(0.5, AlphaMode.Add);"
                "[set, a.getPixel(px(0, 0)).a, Engine._adjustAlpha(a.id, 0.1, 7, [])].join('|')"),
            "1.5|1|");
}

// blendAt with opacity 1 places the blue 2×2 at (1, 1) and leaves (0, 0) white.
TEST_F(ColorScript, CompositingMethods) {
  EXPECT_EQ(run("const w = Engine.createImage(4, 4, 'white'); const b = Engine.createImage(2, 2, 'blue');"
                "Engine.blendAt(w, b, px(1, 1), 1);"
                "[JSON.stringify(w.getPixel(px(1, 1))), JSON.stringify(w.getPixel(px(0, 0)))].join(' ')"),
            "{\"r\":0,\"g\":0,\"b\":1,\"a\":1} {\"r\":1,\"g\":1,\"b\":1,\"a\":1}");
  // The thrown message itself holds the quotation marks.
  EXPECT_EQ(thrown("const a = Engine.createImage(20, 20); const m = Engine.createImage(10, 10)", "a.applyMask(m)"),
            "\"Image and mask must have the same dimensions\"");
  // Screen of 0.5 over itself: 1 − (1 − 0.5)(1 − 0.5) = 0.75.
  EXPECT_EQ(run("const a = Engine.createImage(1, 1, [0.5, 0.5, 0.5, 1]); a.blend(a, 1, BlendMode.Screen);"
                "a.getPixel(px(0, 0)).r"),
            "0.75");
  EXPECT_EQ(run("const a = Engine.createImage(1, 1); const b = Engine.createImage(2, 1);"
                "try { a.colorMatch(b) } catch (e) { e.message }"),
            "colorMatch: dimensions differ — src 1×1 vs ref 2×1");
  // Identical images leave black with alpha 1.
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, [1, 0, 0, 1]); const b = Engine.createImage(2, 1, [1, 0, 0, 1]);"
                "a.differenceMap(b); JSON.stringify(a.getPixel(px(1, 0)))"),
            "{\"r\":0,\"g\":0,\"b\":0,\"a\":1}");
}

// The size 2 counts only a and m.
TEST_F(ColorScript, RegionThroughAMask) {
  // Inverting through a mask whose left pixel is white changes that pixel and
  // leaves the pixel under the black part of the mask as it was; the working
  // copy is freed again.
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, [0.25, 0.25, 0.25, 1]);"
                "const m = Engine.createImage(2, 1, 'black'); m.setPixel(px(0, 0), new Pixel(1, 1, 1));"
                "a.invert({mask: m});"
                "[JSON.stringify(a.getPixel(px(0, 0))), JSON.stringify(a.getPixel(px(1, 0))),"
                " Engine._registrySize()].join(' ')"),
            "{\"r\":0.75,\"g\":0.75,\"b\":0.75,\"a\":1} {\"r\":0.25,\"g\":0.25,\"b\":0.25,\"a\":1} 2");
}

// Pixels are visited row by row with x running fastest. Returning undefined leaves a pixel as it
// is, while returning a Pixel writes it; here only the x = 1 column changes. The method returns
// the image.
TEST_F(ColorScript, ForEachPixelVisitsRowsInOrderAndWritesPixels) {
  EXPECT_EQ(run("const a = Engine.createImage(2, 2, [0, 0, 0, 1]); const seen = [];"
                "const r = a.forEachPixel((p, x, y) => { seen.push(`${x},${y}`);"
                "  return x === 1 ? new Pixel(1, 0.5, 0, 1) : undefined; });"
                "[r === a, seen.join(' '), a.getPixel(px(1, 1)).g, a.getPixel(px(0, 1)).g].join('|')"),
            "true|0,0 1,0 0,1 1,1|0.5|0");
}

// Every Engine shortcut returns the image it was given, except getPixel, which returns a Pixel.
TEST_F(ColorScript, ShortcutsCallTheMethods) {
  EXPECT_EQ(run("const a = Engine.createImage(1, 1, [0.5, 0.5, 0.5, 1]);"
                "const r = [Engine.brightness(a, 1), Engine.contrast(a, 1), Engine.invert(a), Engine.saturation(a, 1),"
                " Engine.hue(a, 0), Engine.vignette(a, 0), Engine.sepia(a), Engine.tint(a, 'red', 0),"
                " Engine.smoothstep(a, 0, 1), Engine.posterize(a, 1), Engine.solarize(a, 1), Engine.premultiplyAlpha(a),"
                " Engine.colorJitter(a, 0, 0, 0, 0), Engine.removeWhiteBackground(a), Engine.threshold(a, 0),"
                " Engine.grayscale(a), Engine.blend(a, a, 0), Engine.blendAt(a, a, px(0, 0), 0), Engine.applyMask(a, a),"
                " Engine.differenceMap(a, a), Engine.setPixel(a, px(0, 0), new Pixel(1, 0, 0))];"
                "[r.every((x) => x === a), Engine.getPixel(a, px(0, 0)) instanceof Pixel].join(' ')"),
            "true true");
}

}  // namespace
