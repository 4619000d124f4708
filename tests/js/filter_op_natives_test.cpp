// The neighbourhood filter natives and their ImageHandle methods, run in a
// real engine. Images are either made by the script or put straight into the
// handle registry, so that their values can be read back exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "js/handles.h"
#include "js/logs.h"
#include "js/natives.h"
#include "js/runtime.h"
#include "ops/filter/filter_noise.h"
#include "registry_images.h"

namespace {

using quiba::js::runtime::eval_script;
namespace h = js::handles;

// Every filter native with arguments that would change a noisy image; "ID"
// stands for the handle id.
const std::vector<std::string> kCalls = {
    "_gaussianBlur(ID, 1.5)",
    "_anisotropicBlur(ID, 2, 1)",
    "_motionBlur(ID, 30, 3)",
    "_kuwahara(ID, 2)",
    "_anisotropicKuwahara(ID, 2)",
    "_pencilSketch(ID, 2)",
    "_medianBlur(ID, 1)",
    "_nonLocalMeans(ID, 2, 1, 0.2)",
    "_boxBlur(ID, 3)",
    "_dither(ID)",
    "_pixelate(ID, 2)",
    "_sobel(ID)",
    "_sharpen(ID, 1)",
    "_dilate(ID, 3)",
    "_erode(ID, 3)",
    "_filmGrain(ID, 0.1)",
    "_addNoise(ID, 0, 0.1, 1, 3)",
    "_canny(ID, 0.1, 0.2)",
    "_bilateralBlur(ID, 5, 0.2, 2)",
    "_oilPaint(ID, 2, 4)",
    "_convolve(ID, [0, 1, 0, 1, 1, 1, 0, 1, 0], 3, 3)",
    "_orientationField(ID, 2)",
};

// Replaces the first "ID" with the given id text. The call must contain "ID": otherwise find gives
// npos and replace throws std::out_of_range.
std::string with_id(std::string call, const std::string& id) {
  const auto at = call.find("ID");
  return call.replace(at, 2, id);
}

// Registry ids are whole numbers, so they are cut to an integer before being put into script text.
std::string id_text(double id) { return std::to_string(static_cast<long long>(id)); }

// Images are put straight into the registry through the base fixture's add and img, and the
// natives are then run through script text.
class FilterOpNatives : public quiba_test::RegistryImages {
 protected:
  // Logs are cleared on both sides of each test so no messages from one test reach the next.
  void SetUp() override {
    RegistryImages::SetUp();
    quiba::js::logs::clear_all();
  }
  void TearDown() override {
    quiba::js::logs::clear_all();
    RegistryImages::TearDown();
  }
  // The failure message carries the whole script as well as the engine's answer; the text is
  // returned either way.
  static std::string run(const std::string& script) {
    auto r = eval_script(script);
    EXPECT_TRUE(r.ok) << script << "\n" << r.text;
    return r.text;
  }
  // The message of what the statement throws, or "no throw".
  static std::string thrown(const std::string& setup, const std::string& statement) {
    // The completion value of the try or the catch block becomes the script's result, so the
    // answer is either the caught message or the literal 'no throw'.
    return run(setup + "; try { " + statement + "; 'no throw' } catch (e) { e.message }");
  }
  // A w x h image of varied opaque colours, the same for the same arguments.
  static double add_pattern(uint32_t w, uint32_t h, uint32_t salt = 0) {
    // Starts from opaque black; the loop below leaves every fourth value, the alpha, at 1.
    const double id = add(w, h, {0, 0, 0, 1});
    auto& d = img(id).data;
    uint32_t s = 2463534242u + salt;
    for (size_t i = 0; i < d.size(); ++i) {
      if (i % 4 == 3) continue;
      // Three shift-and-xor steps advance the state. The same w, h and salt always replay the same
      // sequence, and another salt gives another pattern.
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      // s % 1000 spans 0 to 999, so values run from 0 to 1 in steps of 1/999; 999 gives exactly
      // 1.0.
      d[i] = static_cast<float>(s % 1000u) / 999.0f;
    }
    return id;
  }
  // The values of a registry image (nothing, and a failure, when it is gone).
  static std::vector<float> values(double id) {
    // Script-side ids are doubles; id_from_number turns them back into registry ids.
    const js::JsImage* im = h::image_ptr(h::id_from_number(id));
    if (!im) {
      ADD_FAILURE() << "no image " << id;
      // An empty vector is returned after the failure so the test can carry on to its other
      // checks.
      return {};
    }
    return im->data;
  }
  // The R value (channel c) of pixel x, y, or NaN when the image is gone.
  static float at(double id, uint32_t x, uint32_t y, int c = 0) {
    const js::JsImage* im = h::image_ptr(h::id_from_number(id));
    // Out-of-range coordinates are reported rather than read, so a wrong image size shows up as a
    // failure, not a stray read.
    if (!im || x >= im->width || y >= im->height) {
      ADD_FAILURE() << "no pixel " << x << "," << y << " in " << id;
      return NAN;
    }
    // Row-major with 4 floats per pixel: pixel (2, 1) of a 5-wide image, channel 0, is (1 * 5 + 2)
    // * 4 = 28.
    return im->data[(size_t(y) * im->width + x) * 4 + c];
  }
  // The clone id is taken after the code has run, so copy holds the image as the code left it.
  struct After {
    double copy = 0;     // id of a copy of the image after the code
    std::string result;  // the value of expr
  };
  // Runs code with `a` an ImageHandle of the registry image. The engine frees
  // the handles of collected script objects when the evaluation ends, so the
  // image is read back from a bare copy made by the script.
  static After after(double id, const std::string& code, const std::string& expr = "''") {
    const js::JsImage* im = h::image_ptr(h::id_from_number(id));
    // expr is turned into a string before the clone is made, then the template puts the clone id
    // first and that string after one space.
    const std::string script = "const a = new ImageHandle(" + id_text(id) + ", " + std::to_string(im->width) +
                               ", " + std::to_string(im->height) + "); " + code + "; const out = String(" + expr +
                               "); `${Engine._cloneImage(a.id)} ${out}`";
    const std::string r = run(script);
    // Only the first space splits the answer, so a result that has spaces of its own stays whole:
    // "42 true 9 9 0" gives copy 42 and result "true 9 9 0".
    const auto space = r.find(' ');
    return {std::stod(r.substr(0, space)), space == std::string::npos ? "" : r.substr(space + 1)};
  }
};

TEST_F(FilterOpNatives, AllTwentyTwoAreRegisteredOnEngine) {
  for (const auto& call : kCalls) {
    // The native's name is the text before the opening parenthesis, for example "_gaussianBlur".
    const std::string name = call.substr(0, call.find('('));
    EXPECT_NE(quiba::js::natives::find_native(name), nullptr) << name;
    EXPECT_EQ(run("typeof Engine." + name), "function") << name;
  }
  // No two entries of the native table may claim the same name.
  EXPECT_TRUE(quiba::js::natives::table_conflicts().empty());
}

TEST_F(FilterOpNatives, EveryNativeChangesItsImageInPlaceAndKeepsTheSize) {
  for (const auto& call : kCalls) {
    // Every call gets a fresh image, so no filter sees another's output.
    const double id = add_pattern(9, 7);
    const auto before = values(id);
    EXPECT_EQ(run("Engine." + with_id(call, id_text(id))), "") << call;
    EXPECT_NE(values(id), before) << call;
    EXPECT_EQ(img(id).width, 9u);
    EXPECT_EQ(img(id).height, 7u);
    EXPECT_EQ(values(id).size(), 9u * 7u * 4u);
  }
}

TEST_F(FilterOpNatives, WrongHandlesGiveTheDocumentedText) {
  // A live handle of another kind (a canvas) must be refused just like an id that names nothing.
  const double canvas =
      static_cast<double>(h::insert(h::make_entry(std::make_unique<int>(0), h::HandleKind::Canvas, 2, 2)));
  // Each pair is the id as written in the script and as the message prints it: 7e9 prints as
  // 7000000000 and Infinity as "inf".
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"7e9", "7000000000"}, {"-1", "-1"}, {"2.5", "2.5"}, {"NaN", "NaN"},
      {"Infinity", "inf"},   {id_text(canvas), id_text(canvas)},
  };
  for (const auto& call : kCalls) {
    for (const auto& [given, shown] : ids) {
      EXPECT_EQ(run("Engine." + with_id(call, given)), "invalid image handle " + shown) << call;
    }
  }
}

TEST_F(FilterOpNatives, BrokenImageAnswersTheTakeMessageAndStaysAsItIs) {
  // Ten floats where a 2 x 1 image needs 2 * 1 * 4 = 8, so the buffer does not match the declared
  // size.
  const double id = static_cast<double>(
      h::insert(h::image_entry(js::JsImage(std::vector<float>(10, 0.5f), 2, 1))));
  for (const auto& call : kCalls) {
    EXPECT_EQ(run("Engine." + with_id(call, id_text(id))), "image buffer has 10 values, expected 2x1x4") << call;
    // Refusal leaves the ten values exactly as they were.
    EXPECT_EQ(values(id), std::vector<float>(10, 0.5f)) << call;
  }
}

TEST_F(FilterOpNatives, WrongTypesRaiseTheEngineTypeErrorAndChangeNothing) {
  const double id = add_pattern(5, 5);
  const auto before = values(id);
  const std::string i = id_text(id);
  // A string sigma, a missing radius, a kernel that is not an array and a missing seed argument;
  // the last call checks the same through the ImageHandle method on a clone.
  for (const std::string& call : {"Engine._gaussianBlur(" + i + ", '2')", "Engine._medianBlur(" + i + ")",
                                 "Engine._convolve(" + i + ", 5, 1, 1)", "Engine._addNoise(" + i + ", 0, 0.1, 0)",
                                 "new ImageHandle(Engine._cloneImage(" + i + "), 5, 5).medianBlur()"}) {
    EXPECT_EQ(run("try { " + call + "; 'no throw' } catch (e) { e instanceof TypeError }"), "true") << call;
  }
  // None of the failed calls may have touched the original image.
  EXPECT_EQ(values(id), before);
}

TEST_F(FilterOpNatives, GaussianOfOneWhitePixelSumsToOneAndIsSymmetric) {
  const double id = add(15, 15, {0, 0, 0, 1});
  // Points at the centre pixel (7, 7): offset (7 * 15 + 7) * 4.
  float* c = img(id).data.data() + (7 * 15 + 7) * 4;
  c[0] = c[1] = c[2] = 1.0f;
  EXPECT_EQ(run("Engine._gaussianBlur(" + id_text(id) + ", 1.5)"), "");
  double sum = 0;
  for (uint32_t y = 0; y < 15; ++y) {
    for (uint32_t x = 0; x < 15; ++x) {
      const float v = at(id, x, y);
      sum += v;
      // The blurred values must mirror left to right and top to bottom, and match the transposed
      // position.
      EXPECT_EQ(v, at(id, 14 - x, y)) << x << "," << y;
      EXPECT_EQ(v, at(id, x, 14 - y)) << x << "," << y;
      EXPECT_EQ(v, at(id, y, x)) << x << "," << y;
      EXPECT_EQ(at(id, x, y, 3), 1.0f);
    }
  }
  // The red values of a single white pixel still add up to one, so the kernel keeps the total
  // brightness.
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_GT(at(id, 7, 7), at(id, 8, 7));
}

TEST_F(FilterOpNatives, AnisotropicBlurWithOneSigmaZeroBlursAlongRowsOnly) {
  const double id = add(11, 11, {0, 0, 0, 1});
  // A lone red value at the centre (5, 5) of an 11 x 11 black image.
  float* c = img(id).data.data() + (5 * 11 + 5) * 4;
  c[0] = 1.0f;
  // The method form is used, and the copy made by after is what gets read.
  const double b = after(id, "a.anisotropicBlur(8, 0)").copy;
  // Sigma 8 along x spreads the value as far as the left edge of row 5.
  EXPECT_GT(at(b, 0, 5), 0.0f);
  for (uint32_t x = 0; x < 11; ++x) {
    // The rows above and below stay exactly zero, so nothing was spread vertically.
    EXPECT_EQ(at(b, x, 4), 0.0f);
    EXPECT_EQ(at(b, x, 6), 0.0f);
  }
}

TEST_F(FilterOpNatives, MedianRemovesASpeckAndTruncatesItsRadius) {
  const double speck = add(7, 7, {0, 0, 0, 1});
  // One white R value at (3, 3); with radius 1 only 1 of the 9 values in its window is white, so
  // the median is black.
  img(speck).data[(3 * 7 + 3) * 4] = 1.0f;
  EXPECT_EQ(run("Engine._medianBlur(" + id_text(speck) + ", 1)"), "");
  // A fresh black image of the same size is the reference.
  EXPECT_EQ(values(speck), values(add(7, 7, {0, 0, 0, 1})));

  // A 3 x 3 white block survives radius 1 (9 of 9 values white at its centre)
  // but not radius 2 (9 of 25); 2.7 is read as 2.
  auto block = [&] {
    const double id = add(9, 9, {0, 0, 0, 1});
    for (uint32_t y = 3; y < 6; ++y)
      for (uint32_t x = 3; x < 6; ++x) img(id).data[(y * 9 + x) * 4] = 1.0f;
    return id;
  };
  const double a = block(), b = block();
  // 1.9 is cut to radius 1, so the block's centre keeps its 9 of 9 white values.
  EXPECT_EQ(run("Engine._medianBlur(" + id_text(a) + ", 1.9)"), "");
  EXPECT_EQ(run("Engine._medianBlur(" + id_text(b) + ", 2.7)"), "");
  EXPECT_EQ(at(a, 4, 4), 1.0f);
  EXPECT_EQ(at(b, 4, 4), 0.0f);
}

TEST_F(FilterOpNatives, SobelOfAFlatImageIsBlackWithAlphaKept) {
  // A flat colour has no gradient, so RGB becomes 0 while the alpha of 0.4 stays.
  const double id = add(5, 4, {0.3f, 0.6f, 0.9f, 0.4f});
  EXPECT_EQ(run("Engine._sobel(" + id_text(id) + ")"), "");
  EXPECT_EQ(values(id), values(add(5, 4, {0, 0, 0, 0.4f})));
  // Below 3 pixels wide nothing changes.
  const double narrow = add_pattern(2, 6);
  const auto before = values(narrow);
  // Both natives answer "", so the joined text is empty only if both succeeded.
  EXPECT_EQ(run("Engine._sobel(" + id_text(narrow) + ") + Engine._sharpen(" + id_text(narrow) + ", 1)"), "");
  EXPECT_EQ(values(narrow), before);
}

TEST_F(FilterOpNatives, BoxBlurWindowAndConvolveAlongRows) {
  // _boxBlur(4) averages 5 taps per axis, as does a 1 x 5 row kernel on rows.
  const double a = add_pattern(12, 1), b = add_pattern(12, 1);
  EXPECT_EQ(run("Engine._boxBlur(" + id_text(a) + ", 4) + Engine._convolve(" + id_text(b) +
                ", new Array(5).fill(1 / 5), 5, 1)"),
            "");
  // The two paths add in a different order, so they are compared within a tolerance; channel 1 is
  // the green value.
  for (uint32_t x = 0; x < 12; ++x) EXPECT_NEAR(at(a, x, 0, 1), at(b, x, 0, 1), 1e-6) << x;
  // The default sides of convolve: a square kernel needs none.
  const double c = add_pattern(6, 6), d = add_pattern(6, 6);
  // emboss runs on c as a method and convolve runs on d in the same script with the 3 x 3 kernel
  // given in full; the two results must match.
  const After e = after(c, "a.emboss()", "Engine._convolve(" + id_text(d) + ", [-2, -1, 0, -1, 1, 1, 0, 1, 2], 3, 3)");
  EXPECT_EQ(e.result, "");
  EXPECT_EQ(values(e.copy), values(d));
  // A fresh pattern with the same salt is c's input, so inequality shows that emboss changed it.
  EXPECT_NE(values(e.copy), values(add_pattern(6, 6)));
}

// Arguments below a native's working range, and sizes that arrive negative,
// answer "" and leave the image as it was.
TEST_F(FilterOpNatives, ArgumentsOutsideTheRangeChangeNothing) {
  const std::vector<std::string> calls = {
      "_gaussianBlur(ID, 0)", "_gaussianBlur(ID, -3)", "_gaussianBlur(ID, NaN)", "_anisotropicBlur(ID, 0, -1)",
      "_boxBlur(ID, 1)", "_pixelate(ID, 1)", "_motionBlur(ID, 30, 0.5)", "_medianBlur(ID, 0)",
      "_kuwahara(ID, 0)", "_anisotropicKuwahara(ID, 0)", "_pencilSketch(ID, 0)", "_filmGrain(ID, 0)",
      "_addNoise(ID, 1, 0, 0, -1)", "_oilPaint(ID, 3, 0)", "_convolve(ID, [1, 2, 3], 2, 2)",
      "_convolve(ID, [], 0, 0)", "_nonLocalMeans(ID, 0, 1, 0.1)", "_nonLocalMeans(ID, 2, 1, 0)",
      // Negative sizes, radii and level counts.
      "_boxBlur(ID, -4)", "_medianBlur(ID, -1)", "_medianBlur(ID, -2147483648)", "_kuwahara(ID, -2)",
      "_anisotropicKuwahara(ID, -2)", "_pixelate(ID, -5)", "_dilate(ID, -5)", "_erode(ID, -5)",
      "_dilate(ID, 1)", "_erode(ID, 0)", "_oilPaint(ID, -1, 4)", "_oilPaint(ID, 2, -4)",
      "_bilateralBlur(ID, -9, 0.2, 2)", "_nonLocalMeans(ID, -3, 1, 0.2)",
      "_convolve(ID, [1], -1, -1)", "_convolve(ID, [1, 1], 2, -1)",
      // Amounts that are not numbers or not finite.
      "_motionBlur(ID, 30, Infinity)", "_motionBlur(ID, NaN, 3)", "_filmGrain(ID, NaN)",
      "_filmGrain(ID, Infinity)", "_filmGrain(ID, -Infinity)", "_addNoise(ID, 0, Infinity, 0, 3)",
      "_addNoise(ID, 1, NaN, 1, 3)", "_sharpen(ID, NaN)", "_sharpen(ID, Infinity)",
      // Sigmas far beyond any image.
      "_gaussianBlur(ID, 1e30)", "_gaussianBlur(ID, Infinity)", "_anisotropicBlur(ID, Infinity, 1e38)",
      "_pencilSketch(ID, Infinity)", "_orientationField(ID, 1e30)",
  };
  for (const auto& call : calls) {
    // A fresh 8 x 6 pattern per call, so a change by one call cannot hide another.
    const double id = add_pattern(8, 6);
    const auto before = values(id);
    EXPECT_EQ(run("Engine." + with_id(call, id_text(id))), "") << call;
    EXPECT_EQ(values(id), before) << call;
  }
}

// Extreme arguments whose result is not fixed still answer "" promptly and
// keep the image's shape.
TEST_F(FilterOpNatives, ExtremeArgumentsNeverHangOrCrash) {
  const std::vector<std::string> calls = {
      "_motionBlur(ID, Infinity, 3)", "_motionBlur(ID, 45, 1e9)", "_canny(ID, NaN, Infinity)",
      "_canny(ID, -Infinity, -1)", "_bilateralBlur(ID, 2147483647, 0.2, 2)", "_bilateralBlur(ID, 5, NaN, 0)",
      "_bilateralBlur(ID, 5, Infinity, Infinity)", "_nonLocalMeans(ID, 2147483647, 2147483647, 0.2)",
      "_nonLocalMeans(ID, 2, 1, Infinity)", "_nonLocalMeans(ID, 2, -1, 0.2)", "_pixelate(ID, 2147483647)", "_boxBlur(ID, 2147483647)",
      "_dilate(ID, 2147483647)", "_erode(ID, 2147483647)", "_kuwahara(ID, 2147483647)",
      "_anisotropicKuwahara(ID, 2147483647)", "_medianBlur(ID, 2147483647)", "_oilPaint(ID, 2147483647, 2147483647)",
      "_sharpen(ID, 1e38)", "_sharpen(ID, -1e38)", "_pencilSketch(ID, 1e-30)", "_orientationField(ID, NaN)",
      "_orientationField(ID, -1)", "_addNoise(ID, 2147483647, 1e38, 1, 1e300)", "_addNoise(ID, 1, 3e38, 0, -1)",
      "_filmGrain(ID, 3e38)", "_convolve(ID, [1e38, NaN, Infinity, -1e38], 2, 2)", "_gaussianBlur(ID, 1e-30)",
      "_anisotropicBlur(ID, -Infinity, NaN)",
  };
  for (const auto& call : calls) {
    // Only the shape is checked here, since such arguments may still change the values.
    const double id = add_pattern(8, 6);
    EXPECT_EQ(run("Engine." + with_id(call, id_text(id))), "") << call;
    EXPECT_EQ(values(id).size(), 8u * 6u * 4u) << call;
    EXPECT_EQ(img(id).width, 8u);
  }
}

TEST_F(FilterOpNatives, EmptyImagesAreLeftAsTheyAre) {
  for (const auto& call : kCalls) {
    // Zero width with height 3 gives an empty buffer that still matches its declared size.
    const double id = add(0, 3, {0, 0, 0, 1});
    EXPECT_EQ(run("Engine." + with_id(call, id_text(id))), "") << call;
    EXPECT_TRUE(values(id).empty());
    // The declared height stays, even with no values.
    EXPECT_EQ(img(id).height, 3u);
  }
}

TEST_F(FilterOpNatives, NoiseSeedIsReadAsTheScriptGaveIt) {
  // The seed is cut towards zero, so 7.9 gives 7.
  EXPECT_EQ(::ops::filter::noise_seed(7.9), std::optional<uint64_t>(7));
  EXPECT_EQ(::ops::filter::noise_seed(0), std::optional<uint64_t>(0));
  // Too large seeds saturate at UINT64_MAX rather than wrapping.
  EXPECT_EQ(::ops::filter::noise_seed(1e30), std::optional<uint64_t>(UINT64_MAX));
  // Negative values give no seed, -0.5 included, even though it would cut to 0; so do infinity and
  // NaN.
  EXPECT_EQ(::ops::filter::noise_seed(-0.5), std::nullopt);
  EXPECT_EQ(::ops::filter::noise_seed(-1), std::nullopt);
  EXPECT_EQ(::ops::filter::noise_seed(INFINITY), std::nullopt);
  EXPECT_EQ(::ops::filter::noise_seed(NAN), std::nullopt);
}

TEST_F(FilterOpNatives, SeededNoiseRepeatsAndUnseededNoiseDiffers) {
  // The native's arguments are kind, sigma, colour flag and seed, as the mapping test further down
  // also shows. Each call uses a fresh grey image with alpha 0.7.
  auto noisy = [&](const std::string& args) {
    const double id = add(6, 5, {0.5f, 0.5f, 0.5f, 0.7f});
    EXPECT_EQ(run("Engine._addNoise(" + id_text(id) + ", " + args + ")"), "") << args;
    return values(id);
  };
  const auto plain = values(add(6, 5, {0.5f, 0.5f, 0.5f, 0.7f}));
  const auto seeded = noisy("0, 0.05, 0, 7");
  EXPECT_NE(seeded, plain);
  // The same seed gives the same bits on a fresh image.
  EXPECT_EQ(noisy("0, 0.05, 0, 7"), seeded);
  EXPECT_EQ(noisy("0, 0.05, 0, 7.9"), seeded);
  EXPECT_EQ(noisy("5, 0.05, 0, 7"), seeded);  // unknown kinds are Gaussian
  EXPECT_NE(noisy("0, 0.05, 0, 8"), seeded);
  EXPECT_NE(noisy("1, 0.05, 0, 7"), seeded);
  // 1e30 and 2^64 both saturate to the same seed.
  EXPECT_EQ(noisy("0, 0.05, 0, 1e30"), noisy("0, 0.05, 0, 18446744073709551616"));
  // A negative or NaN seed gives no seed, so two calls draw fresh noise and differ.
  EXPECT_NE(noisy("0, 0.05, 0, -1"), noisy("0, 0.05, 0, -1"));
  EXPECT_NE(noisy("0, 0.05, 0, NaN"), noisy("0, 0.05, 0, NaN"));

  // Without the colour flag one sample serves R, G and B; with it each channel
  // has its own. Alpha never changes.
  const auto grey = noisy("0, 0.05, 0, 3");
  const auto colour = noisy("0, 0.05, 1, 3");
  bool channels_differ = false;
  // Steps one pixel, four floats, at a time.
  for (size_t p = 0; p < grey.size(); p += 4) {
    EXPECT_EQ(grey[p], grey[p + 1]);
    EXPECT_EQ(grey[p], grey[p + 2]);
    EXPECT_EQ(grey[p + 3], 0.7f);
    EXPECT_EQ(colour[p + 3], 0.7f);
    // One differing pixel in the colour run is enough to show that each channel draws its own
    // sample.
    channels_differ = channels_differ || colour[p] != colour[p + 1];
  }
  EXPECT_TRUE(channels_differ);
}

TEST_F(FilterOpNatives, AddNoiseOptionsMapOntoTheNative) {
  // Each pair: the method's options and the native arguments they stand for.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{seed: 4}", "0, 0.05, 0, 4"},
      {"{type: 'pink', seed: 4}", "0, 0.05, 0, 4"},
      {"{type: 'uniform', sigma: 0.1, seed: 4}", "1, 0.1, 0, 4"},
      {"{type: 'poisson', color: 'yes', seed: 4}", "2, 0.05, 1, 4"},
      {"{sigma: 0.2, color: 0, seed: 0}", "0, 0.2, 0, 0"},
  };
  for (const auto& [opts, args] : cases) {
    // a, b and c start as the same pattern, so all three paths begin from identical values.
    const double a = add_pattern(6, 4), b = add_pattern(6, 4);
    const After by_method = after(a, "a.addNoise(" + opts + ")");
    // The shortcut must hand back the same handle it was given.
    const After by_shortcut = after(b, "", "Engine.addNoise(a, " + opts + ") === a");
    EXPECT_EQ(by_shortcut.result, "true");
    const double c = add_pattern(6, 4);
    EXPECT_EQ(run("Engine._addNoise(" + id_text(c) + ", " + args + ")"), "");
    EXPECT_EQ(values(by_method.copy), values(c)) << opts;
    EXPECT_EQ(values(by_shortcut.copy), values(c)) << opts;
  }
  const std::string a = "const a = Engine.createImage(3, 3, [0.5, 0.5, 0.5, 1])";
  EXPECT_EQ(thrown(a, "a.addNoise({seed: 1.5})"), "addNoise: seed must be an integer ≥ 0 — got 1.5");
  EXPECT_EQ(thrown(a, "a.addNoise({seed: -2})"), "addNoise: seed must be an integer ≥ 0 — got -2");
  // A string seed is refused even when it reads as a whole number; the message prints it as 3.
  EXPECT_EQ(thrown(a, "a.addNoise({seed: '3'})"), "addNoise: seed must be an integer ≥ 0 — got 3");
  // A NaN seed raises a TypeError instead of the seed message.
  EXPECT_EQ(run(a + "; try { a.addNoise({seed: NaN}) } catch (e) { e instanceof TypeError }"), "true");
  // The check comes before anything else: a bad region is not looked at.
  EXPECT_EQ(thrown(a, "a.addNoise({seed: -2}, [0, 0])"), "addNoise: seed must be an integer ≥ 0 — got -2");
  // With no options at all the defaults apply and nothing is thrown.
  EXPECT_EQ(thrown(a, "a.addNoise()"), "no throw");
}

TEST_F(FilterOpNatives, MethodsChainThrowAndShortcutsCallThem) {
  // Every method returns its own handle, so the chain ends on a, and the size stays 6 x 6.
  EXPECT_EQ(run("const a = Engine.createImage(6, 6, [0.2, 0.4, 0.6, 1]);"
                "const r = a.gaussianBlur(1).boxBlur(3).sharpen(0.5).medianBlur(1).pixelate(2).dither()"
                "  .sobel().canny(0.1, 0.2).dilate(3).erode(3).filmGrain(0.01).oilPaint(2, 4).kuwahara(1)"
                "  .anisotropicKuwahara(1).bilateralBlur(3, 0.1, 1).motionBlur(10, 2).pencilSketch(1)"
                "  .nonLocalMeans(1, 1, 0.1).convolve([1]).orientationField().anisotropicBlur(1, 2);"
                "[r === a, a.width, a.height].join(' ')"),
            "true 6 6");
  // Seventeen shortcuts each return the handle they were given; medianBlur and emboss have none on
  // Engine.
  EXPECT_EQ(run("const a = Engine.createImage(4, 4, 'gray');"
                "const s = [Engine.gaussianBlur(a, 1), Engine.boxBlur(a, 3), Engine.dither(a), Engine.pixelate(a, 2),"
                " Engine.sobel(a), Engine.sharpen(a, 1), Engine.dilate(a, 3), Engine.erode(a, 3),"
                " Engine.filmGrain(a, 0.1), Engine.addNoise(a, {seed: 1}), Engine.canny(a, 0.1, 0.2),"
                " Engine.bilateralBlur(a, 3, 0.1, 1), Engine.oilPaint(a, 1, 3), Engine.glow(a),"
                " Engine.dropShadow(a), Engine.artisticBold(a), Engine.orientationField(a)];"
                "[s.length, s.every((x) => x === a), typeof Engine.medianBlur, typeof Engine.emboss].join(' ')"),
            "17 true undefined undefined");
  // A freed handle gives the same message as an id that was never issued.
  EXPECT_EQ(run("const a = Engine.createImage(4, 4); const id = a.id; a.free();"
                "try { a.gaussianBlur(2); 'no throw' } catch (e) { e.message === 'invalid image handle ' + id }"),
            "true");
  EXPECT_EQ(run("const a = Engine.createImage(4, 4);"
                "try { a.medianBlur(); 'no throw' } catch (e) { e instanceof TypeError }"),
            "true");
}

TEST_F(FilterOpNatives, RegionThroughAMaskFiltersOnlyTheMaskedPart) {
  const double id = add(4, 1, {0.25f, 0.5f, 0.75f, 1});
  // R of pixel 0 becomes 1 and R of pixel 3 (offset 12) becomes 0, so blurring would change both.
  img(id).data[0] = 1.0f;
  img(id).data[12] = 0.0f;
  // The mask is white at pixel 0 only; m.free() releases it inside the script so the registry
  // count can be checked.
  const After r = after(id,
                        "const m = Engine.createImage(4, 1, 'black'); m.setPixel(px(0, 0), new Pixel(1, 1, 1));"
                        "a.boxBlur(3, {mask: m}); m.free()",
                        "Engine._registrySize()");
  EXPECT_EQ(r.result, "1");           // the working copy and the mask are gone
  EXPECT_LT(at(r.copy, 0, 0), 1.0f);  // blurred under the white mask pixel
  EXPECT_EQ(at(r.copy, 3, 0), 0.0f);  // kept under the black one
}

TEST_F(FilterOpNatives, RegionRectangleFiltersOnlyInsideIt) {
  const double id = add_pattern(8, 4);
  const auto before = values(id);
  // The rectangle [0, 0, 0.5, 1] covers the left half of the 8-pixel width; the count taken before
  // is compared after to show no working images are left behind.
  const After r = after(id, "const n = Engine._registrySize(); a.boxBlur(3, [0, 0, 0.5, 1])",
                        "Engine._registrySize() - n");
  EXPECT_EQ(r.result, "0");
  const auto now = values(r.copy);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const size_t i = (size_t(y) * 8 + x) * 4;
      // Only the right half, x from 4 to 7, must keep its values; the left half may change.
      if (x >= 4) {
        EXPECT_EQ(now[i], before[i]) << x << "," << y;
      }
    }
  }
  // Shows that the region was in fact filtered.
  EXPECT_NE(now, before);
}

// The same call gives the same bits on one thread and on eight.
TEST_F(FilterOpNatives, ResultsDoNotDependOnTheThreadCount) {
  for (const auto& call : kCalls) {
    if (call.rfind("_filmGrain", 0) == 0) continue;  // fresh noise every call
    std::vector<float> one, eight;
    for (const int threads : {1, 8}) {
      // with_threads runs the body with the given number of threads in the pool.
      quiba::pool::with_threads(threads, [&] {
        // Odd sizes with salt 5, so rows do not split evenly between threads.
        const double id = add_pattern(37, 29, 5);
        // Offset 3 is the alpha of pixel 0.
        img(id).data[3] = 0.5f;  // one translucent pixel
        EXPECT_EQ(run("Engine." + with_id(call, id_text(id))), "") << call;
        (threads == 1 ? one : eight) = values(id);
      });
    }
    EXPECT_EQ(one, eight) << call;
  }
}

TEST_F(FilterOpNatives, ArtisticBoldDrawsDarkLinesOnWhite) {
  // Alpha 0.5 everywhere; the loop makes columns 6 to 11 white, leaving a vertical edge between
  // columns 5 and 6.
  const double id = add(12, 12, {0, 0, 0, 0.5f});
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 6; x < 12; ++x) {
      float* p = img(id).data.data() + (y * 12 + x) * 4;
      p[0] = p[1] = p[2] = 1.0f;
    }
  }
  const double b = after(id, "a.artisticBold()").copy;
  // Far from the edge white, on it black, everywhere opaque.
  EXPECT_EQ(at(b, 1, 6), 1.0f);
  EXPECT_EQ(at(b, 11, 6), 1.0f);
  // The dark line may fall on either side of the edge.
  EXPECT_TRUE(at(b, 5, 6) == 0.0f || at(b, 6, 6) == 0.0f);
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(at(b, x, y, 3), 1.0f);
}

TEST_F(FilterOpNatives, GlowAndDropShadowComposeAndFreeTheirCopies) {
  // On an opaque image the sharp copy covers the halo completely.
  const double opaque = add_pattern(8, 8);
  const auto before = values(opaque);
  const After g = after(opaque, "const n = Engine._registrySize(); a.glow(3, 'red', 0.5)",
                        "Engine._registrySize() - n");
  EXPECT_EQ(g.result, "0");
  // Read from the registry image itself, since the method filters it in place.
  EXPECT_EQ(values(opaque), before);

  // A white dot on a transparent ground gets a red halo around it.
  const double dot = add(9, 9, {0, 0, 0, 0});
  float* c = img(dot).data.data() + (4 * 9 + 4) * 4;
  c[0] = c[1] = c[2] = c[3] = 1.0f;
  const double halo = after(dot, "a.glow(1, 'red')").copy;
  // Green at the dot stays 1, so the dot stays white.
  EXPECT_EQ(at(halo, 4, 4, 1), 1.0f);
  // The neighbour at (5, 4) gains alpha and is pure red: R 1, G 0.
  EXPECT_GT(at(halo, 5, 4, 3), 0.0f);
  EXPECT_EQ(at(halo, 5, 4), 1.0f);
  EXPECT_EQ(at(halo, 5, 4, 1), 0.0f);

  // A black shadow offset by (2, 1); the size is kept and the dot stays white.
  const double sh = add(9, 9, {0, 0, 0, 0});
  float* s = img(sh).data.data() + (4 * 9 + 4) * 4;
  s[0] = s[1] = s[2] = s[3] = 1.0f;
  const After d = after(sh, "const n = Engine._registrySize(); const r = a.dropShadow(2, 1, 0.5)",
                        "[r === a, a.width, a.height, Engine._registrySize() - n].join(' ')");
  EXPECT_EQ(d.result, "true 9 9 0");
  EXPECT_EQ(at(d.copy, 4, 4), 1.0f);
  // The shadow of the dot at (4, 4) lands at (6, 5), offset (2, 1), black with alpha above 0.5.
  EXPECT_GT(at(d.copy, 6, 5, 3), 0.5f);
  EXPECT_EQ(at(d.copy, 6, 5), 0.0f);
  // The opposite side, (2, 3), stays fully transparent.
  EXPECT_EQ(at(d.copy, 2, 3, 3), 0.0f);
}

}  // namespace
