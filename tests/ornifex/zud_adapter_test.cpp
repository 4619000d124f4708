/*
 * Tests the zud adapter, which reads a filter name plus JSON options and turns them into ornifex
 * FilterParams: the catalogue text, how names resolve, how options are checked, clamped and
 * defaulted, and apply_rgba, which filters an interleaved RGBA float buffer in place. Catalogue
 * entries are parsed with nlohmann::json and each one is fed back through resolve and params, so
 * the catalogue and the parser must agree. params returns a result holding a FilterParams whose
 * alternative is read with get_if, and apply_rgba returns nullopt on success or an error text.
 * Errors are compared as exact strings, so any change to the adapter's wording needs the same
 * change here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/parallel.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

using nlohmann::json;
using ornifex_algo::FilterParams;
using P = FilterParams;
namespace zud = ornifex_zud;

// The exact first and last catalogue entries, compared byte for byte; the keys come in
// alphabetical order, and params is a string holding a compact schema rather than a nested object.
constexpr const char* kFirst =
    R"({"category":"Blur","id":"filter.blur.gaussianBlur","kind":"filter","label":"Gaussian Blur","name":"gaussianBlur","params":"{\"radius\":0.1..1000=1}"})";
constexpr const char* kLast =
    R"({"category":"Gallery","id":"filter.filterGallery","kind":"stack","label":"Filter Gallery","name":"filterGallery","params":"{\"effects\":json}"})";

TEST(Catalogue, HoldsTheEntriesInOrderByteForByte) {
  // Calling catalog_json twice and comparing the texts checks that it gives the same text on every
  // call.
  const std::string text = zud::catalog_json();
  EXPECT_EQ(text, zud::catalog_json());
  // The text must start with '[' directly followed by kFirst, with no whitespace between them.
  ASSERT_EQ(text.substr(0, 1 + std::string(kFirst).size()), "[" + std::string(kFirst));
  ASSERT_EQ(text.substr(text.size() - std::string(kLast).size() - 1), std::string(kLast) + "]");
  const json all = json::parse(text);
  // 113 entries is the 65 filter, 47 gallery and 1 stack entries counted below.
  ASSERT_EQ(all.size(), 113u);
  std::map<std::string, int> kinds;
  for (const json& e : all) {
    ++kinds[e["kind"].get<std::string>()];
    ASSERT_EQ(e.size(), 6u);
  }
  EXPECT_EQ(kinds["filter"], 65);
  EXPECT_EQ(kinds["gallery"], 47);
  EXPECT_EQ(kinds["stack"], 1);
  EXPECT_EQ(all[15]["name"], "dustAndScratches");
  // These indices agree with the 65 filter entries coming first, ending with the zud entries, then
  // the gallery block from index 65.
  EXPECT_EQ(all[63]["id"], "zud.invert");
  EXPECT_EQ(all[63]["name"], "invert");
  EXPECT_EQ(all[64]["id"], "zud.desaturate");
  EXPECT_EQ(all[65]["id"], "filter.gallery.coloredPencil");
  EXPECT_EQ(all[95]["label"], "Cont\u00e9 Crayon");
  EXPECT_NE(text.find("\"Cont\u00e9 Crayon\""), std::string::npos);  // UTF-8, not escaped
  // Entries 1 to 6 take no parameters, so their schema string is "{}".
  for (int i : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(all[i]["params"], "{}") << i;
  EXPECT_EQ(all[2]["category"], "Blur");
  EXPECT_EQ(all[5]["category"], "Sharpen");
  EXPECT_EQ(all[6]["category"], "Noise");
}

// Every name must resolve back to its own id, and an empty options object must succeed, so each
// filter's defaults alone form valid params; the stack is skipped because filterGallery refuses an
// object without effects.
TEST(Catalogue, EveryEntryResolvesAndReadsItsDefaults) {
  const json all = json::parse(zud::catalog_json());
  for (const json& e : all) {
    const std::string name = e["name"], id = e["id"];
    EXPECT_EQ(zud::resolve(name), id) << name;
    if (e["kind"] == "stack") continue;
    auto p = zud::params(name, json::object());
    EXPECT_TRUE(p.ok()) << name << ": " << (p.ok() ? "" : p.error());
  }
}

// Names and labels match without regard to case, and so do ids without their leading "filter."; a
// full id must match exactly. Leading spaces and one or more trailing U+2026 are dropped, but
// three dots or a space before the ellipsis are not. "zud.invert" does not resolve although it is
// an id in the catalogue.
TEST(Resolve, NamesLabelsAndIds) {
  struct Case {
    const char* name;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"gaussianBlur", "filter.blur.gaussianBlur"},
      {"GAUSSIANBLUR", "filter.blur.gaussianBlur"},
      {"gaussian blur", "filter.blur.gaussianBlur"},
      {"blur.gaussianBlur", "filter.blur.gaussianBlur"},
      {"filter.blur.gaussianBlur", "filter.blur.gaussianBlur"},
      {"  Gaussian Blur\u2026", "filter.blur.gaussianBlur"},
      {"Gaussian Blur\u2026\u2026", "filter.blur.gaussianBlur"},
      {"Filter.blur.gaussianBlur", std::nullopt},
      {"Gaussian Blur...", std::nullopt},
      {"Gaussian Blur \u2026", std::nullopt},
      {"blur", "filter.blur.blur"},
      {"grain", "filter.gallery.grain"},
      {"GRAIN", "filter.gallery.grain"},
      {"gallery.grain", "filter.gallery.grain"},
      {"filter.gallery.grain", "filter.gallery.grain"},
      {"Gallery.grain", std::nullopt},
      {"Filter Gallery", "filter.filterGallery"},
      {"zud.invert", std::nullopt},
      {"Invert", "zud.invert"},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(zud::resolve(c.name), c.id) << '"' << c.name << '"';
}

TEST(Params, Refusals) {
  struct Case {
    const char* name;
    json options;
    const char* error;
  };
  const json bare = json::parse(R"({"effects":["grain"]})");
  // 33 effects is one over the limit of 32; all are hidden, yet the count is refused first.
  std::vector<json> many(33, json{{"filter", "grain"}, {"visible", false}});
  const std::vector<Case> cases = {
      {"gaussianBlur", json::array(), "gaussianBlur: options must be an object"},
      {"Gaussian Blur", 3, "Gaussian Blur: options must be an object"},
      {"nope", json::object(), "unknown filter `nope` (Engine.filters() lists them)"},
      {"  ", json::object(), "unknown filter `  ` (Engine.filters() lists them)"},
      {"filterGallery", json{{"effects", many}}, "too many effects in filterGallery stack (max 32)"},
      {"filterGallery", bare, "effect 0: missing `filter`"},
      {"filterGallery", json::parse(R"({"effects":[{"filter":"grain"},{"filter":"Gaussian Blur"}]})"),
       "effect 1: unknown gallery filter `Gaussian Blur`"},
      {"filterGallery", json::parse(R"({"effects":[{"filter":"grain","visible":false}]})"),
       "filterGallery needs `effects`: [{filter: \"<key>\", ...params}]"},
      {"filterGallery", json::object(), "filterGallery needs `effects`: [{filter: \"<key>\", ...params}]"},
  };
  for (const Case& c : cases) {
    auto p = zud::params(c.name, c.options);
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_EQ(p.error(), c.error);
  }
  // null is the empty object; a "visible" of 0 keeps the effect.
  EXPECT_TRUE(zud::params("gaussianBlur", json()).ok());
  // Only a boolean false hides an effect; the number 0 does not.
  auto kept = zud::params("filterGallery", json::parse(R"({"effects":[{"filter":"grain","visible":0}]})"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value().get_if<P::FilterGallery>()->effects.size(), 1u);
}

// Parses options, expects success and the alternative T, and returns a default T when the
// alternative is absent so the test goes on after the failed expectations.
template <typename T>
T read(const char* name, const char* options) {
  auto p = zud::params(name, json::parse(options));
  EXPECT_TRUE(p.ok()) << name << " " << options;
  const T* v = p.value().get_if<T>();
  EXPECT_NE(v, nullptr) << name;
  return v ? *v : T{};
}

TEST(Params, NumbersAreClampedToTheirRanges) {
  EXPECT_EQ(read<P::GaussianBlur>("gaussianBlur", R"({"radius":1e9})").radius, 1000.0f);
  EXPECT_EQ(read<P::GaussianBlur>("gaussianBlur", R"({"radius":0})").radius, 0.1f);
  // A numeric string is not read as a number; the default radius 1 is used.
  EXPECT_EQ(read<P::GaussianBlur>("gaussianBlur", R"({"radius":"5"})").radius, 1.0f);
  EXPECT_EQ(read<P::GaussianBlur>("gaussianBlur", R"({"radius":2.5})").radius, 2.5f);
  // blurMore yields a GaussianBlur of radius 1.4 even when radius 9 is passed.
  EXPECT_EQ(read<P::GaussianBlur>("blurMore", R"({"radius":9})").radius, 1.4f);
  EXPECT_EQ(read<P::BoxBlur>("boxBlur", R"({"radius":-4})").radius, 1.0f);
  EXPECT_EQ(read<P::BoxBlur>("boxBlur", R"({"radius":5000})").radius, 2000.0f);
  // Not clamped although the schema shows a range: an angle is taken up to
  // whole turns (7000 = 19 × 360 + 160).
  EXPECT_EQ(read<P::MotionBlur>("motionBlur", R"({"angle":7000})").angle, 160.0f);
  // The sign is kept: -7000 gives -160.
  EXPECT_EQ(read<P::MotionBlur>("motionBlur", R"({"angle":-7000})").angle, -160.0f);
  EXPECT_EQ(read<P::LensFlare>("lensFlare", R"({"centerX":-2})").centerX, -0.5f);
  const auto tilt = read<P::TiltShift>("tiltShift", R"({"focus":5,"transition":0})");
  EXPECT_EQ(tilt.focus, 2.0f);
  EXPECT_EQ(tilt.transition, 0.001f);
  // sharpenEdges is read as an UnsharpMask with amount 100, radius 0.8 and threshold 6 when no
  // options are given.
  const auto us = read<P::UnsharpMask>("sharpenEdges", "{}");
  EXPECT_EQ(us.amount, 100.0f);
  EXPECT_EQ(us.radius, 0.8f);
  EXPECT_EQ(us.threshold, 6.0f);
}

// The first rule, for addNoise and wave, wraps -1 to 4294967295 and keeps 3000000000, but gives
// 2147483647 for 5000000000 and for 3000000000.5. The second, for crystallize, takes 5000000000
// modulo 2^32 (5000000000 - 4294967296 = 705032704) and rounds 3000000000.5 up. Both round 2.5 to
// 3 and read a string as 0.
TEST(Params, BothSeedRules) {
  struct Case {
    const char* seed;
    uint32_t first, second;
  };
  const std::vector<Case> cases = {
      {"-1", 4294967295u, 4294967295u},         {"5000000000", 2147483647u, 705032704u},
      {"3000000000", 3000000000u, 3000000000u}, {"3000000000.5", 2147483647u, 3000000001u},
      {"2.5", 3u, 3u},                          {"\"7\"", 0u, 0u},
  };
  for (const Case& c : cases) {
    const std::string o = std::string(R"({"seed":)") + c.seed + "}";
    EXPECT_EQ(read<P::AddNoise>("addNoise", o.c_str()).seed, c.first) << c.seed;
    EXPECT_EQ(read<P::Wave>("wave", o.c_str()).seed, c.first) << c.seed;
    EXPECT_EQ(read<P::Crystallize>("crystallize", o.c_str()).seed, c.second) << c.seed;
  }
}

TEST(Params, ChoicesIntegersAndLists) {
  // generators 0 is raised to 1; the named choices give the indices checked below.
  const auto w = read<P::Wave>("wave", R"({"generators":0,"type":"Triangle","undefinedAreas":"transparent"})");
  EXPECT_EQ(w.generators, 1);
  EXPECT_EQ(w.type, 0);
  EXPECT_EQ(w.undefinedAreas, 2);
  EXPECT_EQ(read<P::Ripple>("ripple", "{}").size, 1);
  // -2.5 comes out as -3, and 1e12 saturates at 2147483647.
  EXPECT_EQ(read<P::Offset>("offset", R"({"horizontal":-2.5,"vertical":1e12})").horizontal, -3);
  EXPECT_EQ(read<P::Offset>("offset", R"({"vertical":1e12})").vertical, 2147483647);
  EXPECT_EQ(read<P::Displace>("displace", "{}").undefinedAreas, 1);
  // An unknown choice gives index 0, not the default index 1 seen above.
  EXPECT_EQ(read<P::Displace>("displace", R"({"undefinedAreas":"nope"})").undefinedAreas, 0);
  EXPECT_EQ(read<P::Tiles>("tiles", R"({"count":1e30})").count, 99);

  // An empty lights list falls back to one light built from lightType and lightZ, with lightZ 50
  // ending as z 10.
  const auto empty = read<P::LightingEffects>("lightingEffects", R"({"lights":[],"lightType":"point","lightZ":50})");
  ASSERT_EQ(empty.lights.size(), 1u);
  EXPECT_EQ(empty.lights[0].kind, ornifex_algo::LightKind::Point);
  EXPECT_EQ(empty.lights[0].z, 10.0f);
  // "Spot" with a capital letter and a bare number are both rejected, leaving the single default
  // light.
  const auto bad = read<P::LightingEffects>("lightingEffects", R"({"lights":[{"kind":"Spot"},7]})");
  ASSERT_EQ(bad.lights.size(), 1u);  // both invalid: the default light
  // An unknown key is ignored, the array form gives kind and x, and an entry whose kind is not a
  // string is dropped.
  const auto good = read<P::LightingEffects>(
      "lightingEffects", R"({"lights":[{"kind":"point","foo":1},["infinite",0.1],{"kind":{"spot":null},"x":"a"}]})");
  ASSERT_EQ(good.lights.size(), 2u);
  EXPECT_EQ(good.lights[0].kind, ornifex_algo::LightKind::Point);
  EXPECT_EQ(good.lights[0].x, 0.25f);
  EXPECT_EQ(good.lights[1].kind, ornifex_algo::LightKind::Infinite);
  EXPECT_EQ(good.lights[1].x, 0.1f);

  // Three path entries give two paths; the second has speed 500 although 900 was asked for.
  const auto paths = read<P::PathBlur>("pathBlur", R"({"paths":[{},{"points":[[0,0],[1]]},{"speed":900}]})");
  ASSERT_EQ(paths.paths.size(), 2u);
  EXPECT_EQ(paths.paths[0].points.size(), 2u);
  EXPECT_EQ(paths.paths[1].speed, 500.0f);
  const auto spin = read<P::SpinBlur>("spinBlur", R"({"angle":1e40})");
  ASSERT_EQ(spin.pins.size(), 1u);
  // 1e40 is beyond float range, so it is reduced with fmod in double before narrowing.
  EXPECT_EQ(spin.pins[0].angle, float(std::fmod(1e40, 360.0)));

  // A non-number kernel value becomes 0.
  EXPECT_EQ(read<P::Custom>("custom", R"({"kernel":[1,2,3,4,5,6,7,8,"x"]})").kernel,
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
  // A bare number n gives an n x n identity kernel: for 5, 25 values with 1 at the centre, index 2
  // x 5 + 2 = 12.
  const auto id = read<P::Custom>("custom", R"({"kernel":5})").kernel;
  ASSERT_EQ(id.size(), 25u);
  EXPECT_EQ(id[12], 1.0f);
  const auto shear = read<P::Shear>("shear", R"({"amount":50,"points":[[0,1,2]]})");
  EXPECT_EQ(shear.points, (std::vector<ornifex_algo::PointF>{{0, 0}, {0.5f, 0.5f}, {1, 0}}));
}

TEST(Params, Colours) {
  // One, two or no '#' all parse, and the 8-digit form still ends with alpha 1.
  for (const char* c : {R"("#ff8000")", R"("##ff8000")", R"("ff8000")", R"("ff8000cc")"}) {
    const auto v = read<P::ColorToAlpha>("colorToAlpha", (std::string(R"({"color":)") + c + "}").c_str());
    EXPECT_EQ(v.color, (ornifex_algo::Colour{1.0f, 128.0f / 255.0f, 0.0f, 1.0f})) << c;
  }
  EXPECT_EQ(read<P::ColorToAlpha>("colorToAlpha", R"({"color":"#fff"})").color, ornifex_algo::kOpaqueWhite);
  EXPECT_EQ(read<P::ColorToAlpha>("colorToAlpha", R"({"color":[2,-1,"x"]})").color,
            (ornifex_algo::Colour{1, 0, 0, 1}));
  EXPECT_EQ(read<P::Pointillize>("pointillize", R"({"background":"#+f00zz"})").background,
            (ornifex_algo::Colour{15.0f / 255.0f, 0, 0, 1}));
  // Here a component of 2 is kept, while the colorToAlpha array above turns 2 into 1.
  EXPECT_EQ(read<P::Fibers>("fibers", R"({"foreground":[0.5,0.25,2,0.5]})").foreground,
            (ornifex_algo::Colour{0.5f, 0.25f, 2.0f, 0.5f}));

  // Gallery colours: the effect's own first, then the stack's, else default.
  const auto g = read<P::FilterGallery>(
      "filterGallery",
      R"({"foreground":"#ff0000","effects":[{"filter":"stamp","foreground":"#00ff00"},{"filter":"stamp"},{"filter":"stamp","foreground":"#abc"}]})");
  // The effect's own colour wins, then the stack's; the effect given "#abc" ends with the stack's
  // red.
  ASSERT_EQ(g.effects.size(), 3u);
  EXPECT_EQ(g.effects[0].foreground, (ornifex_algo::Colour{0, 1, 0, 1}));
  EXPECT_EQ(g.effects[1].foreground, (ornifex_algo::Colour{1, 0, 0, 1}));
  EXPECT_EQ(g.effects[2].foreground, (ornifex_algo::Colour{1, 0, 0, 1}));
  const auto lone = read<P::FilterGallery>("filterGallery", R"({"effects":[{"filter":"stamp","params":{"smoothness":99}}]})");
  // With no colour in the effect or the stack, the foreground is opaque black, and smoothness 99
  // is clamped to 50.
  EXPECT_EQ(lone.effects[0].foreground, ornifex_algo::kOpaqueBlack);
  EXPECT_EQ(lone.effects[0].get("smoothness"), 50.0f);
}

TEST(Params, StackMarginIsLimited) {
  // 32 wide effects would ask every tile for a window of hundreds of
  // megapixels; such a summed margin is refused before any work.
  EXPECT_EQ(zud::stack_margin_error(zud::kMaxStackMargin), std::nullopt);
  EXPECT_EQ(zud::stack_margin_error(32u * 200u),
            "filterGallery stack needs a margin of 6400 pixels around each tile (max 1024)");
  // The sum is a 64-bit value, and the message prints it in full: 32 x 4294967295 = 137438953440.
  EXPECT_EQ(zud::stack_margin_error(uint64_t(32) * 0xffffffffu),
            "filterGallery stack needs a margin of 137438953440 pixels around each tile (max 1024)");
  // An ordinary stack is unchanged.
  json effects = json::array();
  for (int i = 0; i < 32; ++i) effects.push_back({{"filter", "grain"}});
  auto p = zud::params("filterGallery", json{{"effects", effects}});
  ASSERT_TRUE(p.ok()) << p.error();
  // 32 grain effects sum to a margin within the limit.
  EXPECT_LE(zud::stack_margin(p.value().get_if<P::FilterGallery>()->effects), zud::kMaxStackMargin);
}

// Opaque RGBA rows with x/w and y/h in the first two channels and a repeating eleven-step pattern
// in the third.
std::vector<float> gradient(uint32_t w, uint32_t h) {
  std::vector<float> v;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) v.insert(v.end(), {float(x) / w, float(y) / h, float((x * 7 + y * 3) % 11) / 10.0f, 1.0f});
  return v;
}

TEST(ApplyRgba, BlursInPlace) {
  auto px = gradient(40, 30);
  const auto before = px;
  // Blank or empty options mean defaults, so these three calls must give identical pixels.
  EXPECT_EQ(zud::apply_rgba(px, 40, 30, "Gaussian Blur\u2026", "  ", nullptr), std::nullopt);
  EXPECT_NE(px, before);
  auto same = before;
  EXPECT_EQ(zud::apply_rgba(same, 40, 30, "filter.blur.gaussianBlur", "", nullptr), std::nullopt);
  EXPECT_EQ(same, px);
  auto explicit_default = before;
  EXPECT_EQ(zud::apply_rgba(explicit_default, 40, 30, "gaussianBlur", R"({"radius":1})", nullptr), std::nullopt);
  EXPECT_EQ(explicit_default, px);
  // The large radius through the whole-surface path, thread-count independent.
  auto a = before, b = before;
  quiba::pool::with_threads(1, [&] { return zud::apply_rgba(a, 40, 30, "gaussianBlur", R"({"radius":10})", nullptr); });
  // The same large radius on 1 and 8 threads must give equal results.
  quiba::pool::with_threads(8, [&] { return zud::apply_rgba(b, 40, 30, "gaussianBlur", R"({"radius":10})", nullptr); });
  EXPECT_EQ(a, b);
  EXPECT_NE(a, px);
}

TEST(ApplyRgba, Refusals) {
  auto px = gradient(20, 10);
  const auto before = px;
  const auto whole = gradient(20, 10), part = gradient(10, 10);
  const std::vector<float> five(5);
  zud::AuxImage aux{whole, 20, 10};
  EXPECT_EQ(zud::apply_rgba(px, 20, 10, "gaussianBlur", "{}", &aux),
            "Gaussian Blur does not take an auxiliary image (map/depth)");
  zud::AuxImage small{part, 10, 10};
  EXPECT_EQ(zud::apply_rgba(px, 20, 10, "lensBlur", "{}", &small),
            "lensBlur depth map must match the image size (20\u00d710)");
  zud::AuxImage broken{five, 2, 2};
  EXPECT_EQ(zud::apply_rgba(px, 20, 10, "displace", "{}", &broken), "auxiliary image has an invalid buffer size");
  EXPECT_EQ(zud::apply_rgba(px, 20, 10, "displace", "{}", nullptr),
            "displace needs a displacement map: pass `map: <ImageHandle>`");
  EXPECT_EQ(zud::apply_rgba(px, 20, 10, "gaussianBlur", "[]", nullptr), "gaussianBlur: options must be an object");
  const auto bad = zud::apply_rgba(px, 20, 10, "gaussianBlur", "{radius:2}", nullptr);
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->rfind("gaussianBlur: invalid options JSON: ", 0), 0u) << *bad;
  // 20 x 10 x 4 is 800 samples, while width 21 would need 840.
  EXPECT_EQ(zud::apply_rgba(px, 21, 10, "gaussianBlur", "{}", nullptr), "buffer has 800 samples, expected 21\u00d710\u00d74");
  // None of the refused calls changed the buffer.
  EXPECT_EQ(px, before);
  std::vector<float> none;
  // A 0 x 0 image with an empty buffer succeeds.
  EXPECT_EQ(zud::apply_rgba(none, 0, 0, "gaussianBlur", "{}", nullptr), std::nullopt);
}

TEST(ApplyRgba, ValuesOutsideTheRangePassThroughUnchanged) {
  // Invert touches only colour: alpha outside 0..1 and NaN keep their bits.
  std::vector<float> px{0.25f, 2.0f, -1.0f, 7.5f, 0.0f, 0.0f, 0.0f, std::nanf("")};
  EXPECT_EQ(zud::apply_rgba(px, 2, 1, "invert", "", nullptr), std::nullopt);
  EXPECT_EQ(px[0], 0.75f);
  // 2.0 becomes -1.0, so colour is inverted without clamping to 0..1.
  EXPECT_EQ(px[1], -1.0f);
  EXPECT_EQ(px[3], 7.5f);
  EXPECT_TRUE(std::isnan(px[7]));
}

}  // namespace
