/*
 * Tests the colour and tone natives by calling them directly through call_row, with arguments
 * already converted as the engine passes them, so no script conversion is involved. Each test adds
 * images to the handle registry with the fixture's add, calls a native, then reads the stored
 * image back with img. The color_rows wrappers give each native a typed signature that returns its
 * text answer, and all_natives fixes the arguments after the id so that a loop can cover the whole
 * family. The checks cover the texts for bad handles and wrongly sized buffers, in-place change,
 * exact results, and that numbers that are not finite or are extreme never leave values that are
 * not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "js/handles.h"
#include "js/natives.h"
#include "registry_images.h"

namespace h = js::handles;

// The natives of the family called through their rows, as the engine calls
// them once the arguments are converted.
namespace color_rows {
using quiba::js::natives::ArgValue;
// call_row answers with a variant; std::get<std::string> throws std::bad_variant_access if a
// native answers with any other alternative, so every wrapper also asserts that these natives
// answer with text. The tests below treat an empty string as success and any other text as the
// native's refusal.
std::string color_call(std::string_view name, std::vector<ArgValue> args) {
  return std::get<std::string>(quiba::js::natives::call_row(name, std::move(args)));
}
// Ids are passed as doubles because script numbers arrive that way, which is what lets the tests
// below give ids such as 2.5 or 7e9.
std::string brightness(double id, double v) { return color_call("_brightness", {id, v}); }
std::string contrast(double id, double v) { return color_call("_contrast", {id, v}); }
std::string invert(double id) { return color_call("_invert", {id}); }
std::string grayscale(double id) { return color_call("_grayscale", {id}); }
std::string premultiply_alpha(double id) { return color_call("_premultiplyAlpha", {id}); }
std::string saturation(double id, double v) { return color_call("_saturation", {id, v}); }
std::string hue(double id, double v) { return color_call("_hue", {id, v}); }
std::string vignette(double id, double v) { return color_call("_vignette", {id, v}); }
std::string threshold(double id, double v) { return color_call("_threshold", {id, v}); }
// The two bounds come after the id as lo, then hi.
std::string smoothstep(double id, double lo, double hi) { return color_call("_smoothstep", {id, lo, hi}); }
std::string sepia(double id) { return color_call("_sepia", {id}); }
std::string posterize(double id, double v) { return color_call("_posterize", {id, v}); }
std::string solarize(double id, double v) { return color_call("_solarize", {id, v}); }
// The colour is r, g, b, followed by the strength s.
std::string tint(double id, double r, double g, double b, double s) { return color_call("_tint", {id, r, g, b, s}); }
std::string color_jitter(double id, double b, double c, double s, double h) {
  return color_call("_colorJitter", {id, b, c, s, h});
}
// The mode is an int32_t and the rectangle is a list of floats. In the tests below, mode 0 sets
// alpha, mode 1 multiplies it, and mode 7 answers empty and changes nothing. A list of any length
// other than four is not read as a rectangle.
std::string adjust_alpha(double id, double v, int32_t mode, std::vector<float> rect) {
  return color_call("_adjustAlpha", {id, v, mode, std::move(rect)});
}
std::string remove_white_background(double id, double t, double f) {
  return color_call("_removeWhiteBackground", {id, t, f});
}
std::string shadows_highlights(double id, double s, double hl) { return color_call("_shadowsHighlights", {id, s, hl}); }
}  // namespace color_rows

namespace {

// Adds nothing to the fixture; add and img come from RegistryImages.
class ColorNatives : public quiba_test::RegistryImages {};

// Every native of the family with fixed arguments after the id.
std::vector<std::pair<std::string, std::function<std::string(double)>>> all_natives() {
  // The fixed arguments are chosen so that each native changes the test image 0.6/0.3/0.1/0.5
  // (EveryNativeChangesInPlaceAndAnswersEmpty relies on this). A neutral value such as brightness
  // 1 or hue 0 would make that test fail.
  return {
      {"brightness", [](double id) { return color_rows::brightness(id, 2); }},
      {"contrast", [](double id) { return color_rows::contrast(id, 2); }},
      {"invert", [](double id) { return color_rows::invert(id); }},
      {"grayscale", [](double id) { return color_rows::grayscale(id); }},
      {"premultiply_alpha", [](double id) { return color_rows::premultiply_alpha(id); }},
      {"saturation", [](double id) { return color_rows::saturation(id, 0.5f); }},
      {"hue", [](double id) { return color_rows::hue(id, 90); }},
      {"vignette", [](double id) { return color_rows::vignette(id, 1); }},
      {"threshold", [](double id) { return color_rows::threshold(id, 0.5f); }},
      {"smoothstep", [](double id) { return color_rows::smoothstep(id, 0.1f, 0.9f); }},
      {"sepia", [](double id) { return color_rows::sepia(id); }},
      {"posterize", [](double id) { return color_rows::posterize(id, 3); }},
      {"solarize", [](double id) { return color_rows::solarize(id, 0.3f); }},
      {"tint", [](double id) { return color_rows::tint(id, 1, 0, 0, 0.5f); }},
      {"color_jitter", [](double id) { return color_rows::color_jitter(id, 0.1f, 0.1f, 0.1f, 10); }},
      {"adjust_alpha", [](double id) { return color_rows::adjust_alpha(id, 0.5f, 1, {}); }},
      {"remove_white_background", [](double id) { return color_rows::remove_white_background(id, 0.1f, 0.05f); }},
      {"shadows_highlights", [](double id) { return color_rows::shadows_highlights(id, 0.2f, 0.2f); }},
  };
}

}  // namespace

// Each native must answer with the same text for an id that names no handle. The id is spelled in
// full: 7e9 as 7000000000, while -1 and 2.5 appear as given.
TEST_F(ColorNatives, UnknownIdsGiveTheHandleText) {
  const double canvas_like = 7e9;  // no handle has this id
  for (auto& [name, color_call] : all_natives()) {
    EXPECT_EQ(color_call(canvas_like), "invalid image handle 7000000000") << name;
    EXPECT_EQ(color_call(-1), "invalid image handle -1") << name;
    EXPECT_EQ(color_call(2.5), "invalid image handle 2.5") << name;
  }
}

// Shape and length are kept (3×2 pixels × 4 channels = 24 floats), and only the values change.
TEST_F(ColorNatives, EveryNativeChangesInPlaceAndAnswersEmpty) {
  for (auto& [name, color_call] : all_natives()) {
    // A fresh image for each native, so that one native's output is never the next one's input.
    const double id = add(3, 2, {0.6f, 0.3f, 0.1f, 0.5f});
    const std::vector<float> before = img(id).data;
    EXPECT_EQ(color_call(id), "") << name;
    EXPECT_EQ(img(id).width, 3u);
    EXPECT_EQ(img(id).height, 2u);
    EXPECT_EQ(img(id).data.size(), 24u);
    // Comparing whole vectors means that a single changed float is enough.
    EXPECT_NE(img(id).data, before) << name << " changed nothing";
  }
}

// The header says 2×1, which needs 8 floats, but the buffer holds 10. Every native must refuse
// with the same text and touch nothing.
TEST_F(ColorNatives, BrokenShapeAnswersTheTakeMessageAndKeepsValues) {
  for (auto& [name, color_call] : all_natives()) {
    const double id = add(2, 1, {0.5f, 0.5f, 0.5f, 1.0f});
    // Growing the buffer from 8 to 10 floats appends two values of 0.25; data[9] is one of them
    // and must survive the call.
    img(id).data.resize(10, 0.25f);
    EXPECT_EQ(color_call(id), "image buffer has 10 values, expected 2x1x4") << name;
    EXPECT_EQ(img(id).data.size(), 10u);
    EXPECT_EQ(img(id).data[9], 0.25f);
  }
}

// Exact values for a few natives on single-pixel images.
TEST_F(ColorNatives, DocumentedResults) {
  const double id = add(1, 1, {0.6f, 0.2f, 0.1f, 0.5f});
  // A factor of 2 doubles r, g and b without clamping (0.6 becomes 1.2) and leaves alpha at 0.5.
  EXPECT_EQ(color_rows::brightness(id, 2), "");
  EXPECT_EQ(img(id).data, (std::vector<float>{1.2f, 0.4f, 0.2f, 0.5f}));

  const double th = add(1, 1, {0.6f, 0.6f, 0.6f, 0.3f});
  // Grey 0.6 is above 0.5, so the colour becomes white, and alpha is raised from 0.3 to 1 as well.
  color_rows::threshold(th, 0.5f);
  EXPECT_EQ(img(th).data, (std::vector<float>{1, 1, 1, 1}));

  const double post = add(1, 1, {0.4f, 0.4f, 0.4f, 1});
  // With 1.9 levels, 0.4 is left as it was. The second call works on that same 0.4, and with 2.5
  // levels it yields 1/1.5.
  color_rows::posterize(post, 1.9f);
  EXPECT_EQ(img(post).data[0], 0.4f);
  color_rows::posterize(post, 2.5f);
  // EXPECT_FLOAT_EQ allows for the few units of rounding in computing 1/1.5 as a float.
  EXPECT_FLOAT_EQ(img(post).data[0], 1.0f / 1.5f);

  const double tint = add(2, 1, {0.3f, 0.6f, 0.9f, 0.4f});
  // With strength 2 toward red, both pixels become exactly (1, 0, 0) and keep their alpha of 0.4.
  color_rows::tint(tint, 1, 0, 0, 2);
  EXPECT_EQ(img(tint).data, (std::vector<float>{1, 0, 0, 0.4f, 1, 0, 0, 0.4f}));

  const double ss = add(1, 1, {0.0f, 0.5f, 1.0f, 1});
  color_rows::smoothstep(ss, 0.25f, 0.75f);  // the native takes lo and hi
  // The ends 0 and 1 stay put, the midpoint 0.5 maps to 0.5, and alpha 1 is untouched.
  EXPECT_EQ(img(ss).data, (std::vector<float>{0, 0.5f, 1, 1}));
}

// The rectangle is given in fractions of the image: a width of 0.5 on a 4-pixel row covers pixels
// 0 and 1 (alpha at indices 3 and 7) but not pixel 2 (index 11).
TEST_F(ColorNatives, AdjustAlphaRectangleOnlyWithFourEntries) {
  const double half = add(4, 1, {0, 0, 0, 1});
  EXPECT_EQ(color_rows::adjust_alpha(half, 0.5f, 1, {0, 0, 0.5f, 1}), "");
  EXPECT_EQ(img(half).data[3], 0.5f);
  EXPECT_EQ(img(half).data[7], 0.5f);
  EXPECT_EQ(img(half).data[11], 1.0f);

  // A three-entry list is not a rectangle, so all four pixels are multiplied.
  const double all = add(4, 1, {0, 0, 0, 1});
  color_rows::adjust_alpha(all, 0.5f, 1, {0, 0, 0.5f});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(img(all).data[i * 4 + 3], 0.5f);

  // Mode 0 sets alpha to 1.5 without clamping it to 1. Mode 2 with 1.5 then leaves 1.0, and mode 7
  // answers empty and keeps that 1.0.
  const double set = add(2, 1, {0, 0, 0, 1});
  color_rows::adjust_alpha(set, 1.5f, 0, {});
  EXPECT_EQ(img(set).data[3], 1.5f);
  color_rows::adjust_alpha(set, 1.5f, 2, {});
  EXPECT_EQ(img(set).data[3], 1.0f);
  EXPECT_EQ(color_rows::adjust_alpha(set, 0.1f, 7, {}), "");
  EXPECT_EQ(img(set).data[3], 1.0f);
}

// An image of width 0 and height 5 needs 0 floats, so its empty buffer passes the shape check.
// Every native must answer empty and leave the buffer empty.
TEST_F(ColorNatives, EmptyImagesAnswerEmpty) {
  for (auto& [name, color_call] : all_natives()) {
    // The entry is built through h::insert directly, and the returned handle is turned into a
    // double as scripts pass ids.
    const double id = static_cast<double>(h::insert(h::image_entry(js::JsImage({}, 0, 5))));
    EXPECT_EQ(color_call(id), "") << name;
    EXPECT_TRUE(img(id).data.empty());
  }
}

// Every number a colour or tone native takes must be finite: NaN, +Inf and
// -Inf are refused with a message naming the operation and the argument, and
// the image keeps its values. The rectangle of adjustAlpha arrives as floats,
// where a number beyond the float range is infinite too: its infinite entries
// reach as far as the largest float, only NaN is refused.
TEST_F(ColorNatives, NonFiniteNumbersAreRefusedAndChangeNothing) {
  namespace c = color_rows;
  // The refused text serves both as the start of the expected message and as the key for picking
  // out rectangle entries.
  struct Row {
    const char* refused;  // "{operation}: {argument}"
    std::function<std::string(double, float)> call;  // the native with that argument v
  } rows[] = {
      {"brightness: factor", [](double id, float v) { return c::brightness(id, v); }},
      {"contrast: factor", [](double id, float v) { return c::contrast(id, v); }},
      {"saturation: factor", [](double id, float v) { return c::saturation(id, v); }},
      {"hue: degrees", [](double id, float v) { return c::hue(id, v); }},
      {"vignette: strength", [](double id, float v) { return c::vignette(id, v); }},
      {"threshold: value", [](double id, float v) { return c::threshold(id, v); }},
      {"smoothstep: lo", [](double id, float v) { return c::smoothstep(id, v, 0.9f); }},
      {"smoothstep: hi", [](double id, float v) { return c::smoothstep(id, 0.1f, v); }},
      {"posterize: levels", [](double id, float v) { return c::posterize(id, v); }},
      {"solarize: threshold", [](double id, float v) { return c::solarize(id, v); }},
      {"tint: r", [](double id, float v) { return c::tint(id, v, 0, 0, 0.5f); }},
      {"tint: g", [](double id, float v) { return c::tint(id, 1, v, 0, 0.5f); }},
      {"tint: b", [](double id, float v) { return c::tint(id, 1, 0, v, 0.5f); }},
      {"tint: strength", [](double id, float v) { return c::tint(id, 1, 0, 0, v); }},
      {"colorJitter: brightness", [](double id, float v) { return c::color_jitter(id, v, 0.1f, 0.1f, 10); }},
      {"colorJitter: contrast", [](double id, float v) { return c::color_jitter(id, 0.1f, v, 0.1f, 10); }},
      {"colorJitter: saturation", [](double id, float v) { return c::color_jitter(id, 0.1f, 0.1f, v, 10); }},
      {"colorJitter: hue", [](double id, float v) { return c::color_jitter(id, 0.1f, 0.1f, 0.1f, v); }},
      {"adjustAlpha: value", [](double id, float v) { return c::adjust_alpha(id, v, 1, {}); }},
      {"adjustAlpha: rect x", [](double id, float v) { return c::adjust_alpha(id, 0.5f, 1, {v, 0, 1, 1}); }},
      {"adjustAlpha: rect h", [](double id, float v) { return c::adjust_alpha(id, 0.5f, 1, {0, 0, 1, v}); }},
      {"removeWhiteBackground: threshold", [](double id, float v) { return c::remove_white_background(id, v, 0.05f); }},
      {"removeWhiteBackground: feather", [](double id, float v) { return c::remove_white_background(id, 0.5f, v); }},
      {"shadowsHighlights: shadows", [](double id, float v) { return c::shadows_highlights(id, v, 0.2f); }},
      {"shadowsHighlights: highlights", [](double id, float v) { return c::shadows_highlights(id, 0.2f, v); }},
  };
  // The three values that are not finite, each paired with how the message spells it.
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, const char*> values[] = {
      {std::numeric_limits<float>::quiet_NaN(), "NaN"}, {inf, "Infinity"}, {-inf, "-Infinity"}};
  for (const Row& row : rows) {
    for (const auto& [v, spelled] : values) {
      // A fresh image for each pair, so that a native which wrongly wrote on an earlier pair
      // cannot hide a later failure.
      const double id = add(3, 2, {0.6f, 0.3f, 0.1f, 0.5f});
      const std::vector<float> before = img(id).data;
      // Rectangle entries are skipped for ±Infinity, since infinities are accepted there as
      // reaching to the largest float; only NaN must be refused.
      const bool rect_entry = std::string_view(row.refused).find("rect") != std::string_view::npos;
      if (rect_entry && !std::isnan(v)) continue;
      // The message has the form "{operation}: {argument} must be a finite number, got {spelled}",
      // for example "tint: g must be a finite number, got -Infinity".
      EXPECT_EQ(row.call(id, v), std::string(row.refused) + " must be a finite number, got " + spelled)
          << row.refused << " " << spelled;
      // A refusal must leave every float equal to its value before the call.
      EXPECT_EQ(img(id).data, before) << row.refused << " " << spelled;
    }
  }
  // A list of any other length than four is no rectangle, and its entries are not read.
  const double id = add(2, 1, {0, 0, 0, 1});
  // The NaN sits in a list of three, so it is never read. Mul 0.5 over the whole image takes alpha
  // from 1 to 0.5.
  EXPECT_EQ(c::adjust_alpha(id, 0.5f, 1, {std::numeric_limits<float>::quiet_NaN(), 0, 1}), "");
  EXPECT_EQ(img(id).data[3], 0.5f);
  // A rectangle of infinite width covers the rest of each row; one that
  // starts at infinity covers nothing.
  const double wide = add(3, 1, {0, 0, 0, 1});
  // Both calls work on the same image. The first covers all three pixels; the second starts at
  // infinity and covers none, so alpha stays 0.5 rather than 0.25.
  EXPECT_EQ(c::adjust_alpha(wide, 0.5f, 1, {0, 0, inf, 1}), "");
  EXPECT_EQ(c::adjust_alpha(wide, 0.5f, 1, {inf, 0, 1, 1}), "");
  for (int x = 0; x < 3; ++x) EXPECT_EQ(img(wide).data[x * 4 + 3], 0.5f) << x;
}

// The numbers a script may give at and beyond the ends of the float range,
// and huge integers: no colour or tone native writes a value that is not
// finite with any of them in any place, applied twice over, or on an image
// whose values are already the largest floats.
TEST_F(ColorNatives, ExtremeFiniteNumbersNeverWriteValuesThatAreNotFinite) {
  namespace c = color_rows;
  using Args = std::vector<double>;
  // Each entry of usual is replaced in turn by every extreme, one position at a time.
  struct Row {
    const char* name;
    Args usual;  // the numbers after the id; each in turn is replaced
    std::function<std::string(double, const Args&)> call;
  } rows[] = {
      {"brightness", {2}, [](double id, const Args& a) { return c::brightness(id, a[0]); }},
      {"contrast", {2}, [](double id, const Args& a) { return c::contrast(id, a[0]); }},
      {"saturation", {2}, [](double id, const Args& a) { return c::saturation(id, a[0]); }},
      {"hue", {90}, [](double id, const Args& a) { return c::hue(id, a[0]); }},
      {"vignette", {1}, [](double id, const Args& a) { return c::vignette(id, a[0]); }},
      {"threshold", {0.5}, [](double id, const Args& a) { return c::threshold(id, a[0]); }},
      {"smoothstep", {0.1, 0.9}, [](double id, const Args& a) { return c::smoothstep(id, a[0], a[1]); }},
      {"posterize", {3}, [](double id, const Args& a) { return c::posterize(id, a[0]); }},
      {"solarize", {0.3}, [](double id, const Args& a) { return c::solarize(id, a[0]); }},
      {"tint", {1, 0, 0, 0.5}, [](double id, const Args& a) { return c::tint(id, a[0], a[1], a[2], a[3]); }},
      {"colorJitter", {0.1, 0.1, 0.1, 10},
       [](double id, const Args& a) { return c::color_jitter(id, a[0], a[1], a[2], a[3]); }},
      {"adjustAlpha", {0.5}, [](double id, const Args& a) { return c::adjust_alpha(id, a[0], 0, {}); }},
      {"adjustAlpha Mul", {0.5}, [](double id, const Args& a) { return c::adjust_alpha(id, a[0], 1, {}); }},
      {"adjustAlpha rect", {0, 0, 1, 1},
       [](double id, const Args& a) {
         // A double beyond the float range becomes an infinite float here, which the rectangle
         // accepts. A factor of 2 in mode 1 makes a covered alpha above 1 likely, and the check
         // then requires only that it stays finite.
         return c::adjust_alpha(id, 2, 1, {float(a[0]), float(a[1]), float(a[2]), float(a[3])});
       }},
      {"removeWhiteBackground", {0.5, 0.05},
       [](double id, const Args& a) { return c::remove_white_background(id, a[0], a[1]); }},
      {"shadowsHighlights", {0.2, 0.2}, [](double id, const Args& a) { return c::shadows_highlights(id, a[0], a[1]); }},
      {"invert", {}, [](double id, const Args&) { return c::invert(id); }},
      {"grayscale", {}, [](double id, const Args&) { return c::grayscale(id); }},
      {"premultiplyAlpha", {}, [](double id, const Args&) { return c::premultiply_alpha(id); }},
      {"sepia", {}, [](double id, const Args&) { return c::sepia(id); }},
  };
  // There are 14 values: values at, around and just beyond the float maximum 3.4028235e38, far
  // beyond it (1e308), negative zero, and huge integers near 2^53 and 2^64.
  const double extremes[] = {1e38,  -1e38, 3e38,   -3e38, 3.4028235e38, -3.4028235e38, 3.5e38, -3.5e38,
                             1e308, -1e308, -0.0, 9007199254740993.0, 18446744073709551615.0, -1e20};
  const float big = std::numeric_limits<float>::max();
  // Ordinary colours, the largest floats of both signs, and both in one image.
  const std::vector<std::vector<float>> grounds = {
      {0.6f, 0.3f, 0.1f, 0.5f}, {big, big, big, big}, {-big, -big, -big, 1}, {big, -big, 0.5f, big}};
  auto all_finite = [](const std::vector<float>& v) {
    for (float x : v)
      if (!std::isfinite(x)) return false;
    return true;
  };
  for (const Row& row : rows) {
    // The usual set comes first, then one set for each position and extreme. For example, tint
    // gives 1 + 4×14 = 57 sets, each run on 4 grounds. Natives without arguments run only with the
    // empty set.
    std::vector<Args> arg_sets{row.usual};
    for (std::size_t i = 0; i < row.usual.size(); ++i)
      for (double v : extremes) {
        Args a = row.usual;
        a[i] = v;
        arg_sets.push_back(a);
      }
    for (const Args& a : arg_sets)
      for (const auto& ground : grounds) {
        const double id = add(3, 2, ground);
        // Each call runs twice, so that the first output, which may already hold the largest
        // floats, feeds the second. ASSERT stops at the first refusal, because finite numbers must
        // be accepted.
        ASSERT_EQ(row.call(id, a), "") << row.name;
        ASSERT_EQ(row.call(id, a), "") << row.name;
        std::string shown;
        // The arguments are spelled out only for the failure message.
        for (double x : a) shown += std::to_string(x) + " ";
        EXPECT_TRUE(all_finite(img(id).data)) << row.name << " with " << shown << "on " << ground[0] << " "
                                              << ground[1];
      }
  }
}

// Angles are taken up to whole turns before they become floats: a turn by a
// huge angle is the turn by its remainder.
TEST_F(ColorNatives, HueTakesAnglesUpToWholeTurns) {
  // a gets the huge angle and b its remainder; the results must be equal float for float.
  const double a = add(1, 1, {0.6f, 0.3f, 0.1f, 1});
  const double b = add(1, 1, {0.6f, 0.3f, 0.1f, 1});
  EXPECT_EQ(color_rows::hue(a, 2e38), "");
  // std::fmod on doubles gives the remainder of 2e38 modulo 360.
  EXPECT_EQ(color_rows::hue(b, std::fmod(2e38, 360.0)), "");
  EXPECT_EQ(img(a).data, img(b).data);
  // Checks that the turn actually changed the colour, so that the equality above is not two
  // untouched images.
  EXPECT_NE(img(a).data, (std::vector<float>{0.6f, 0.3f, 0.1f, 1}));
  const double c = add(1, 1, {0.6f, 0.3f, 0.1f, 1});
  // 720 + 90 is two whole turns plus 90, so it must match a plain 90.
  color_rows::hue(c, 720 + 90);
  const double d = add(1, 1, {0.6f, 0.3f, 0.1f, 1});
  color_rows::hue(d, 90);
  EXPECT_EQ(img(c).data, img(d).data);
}
