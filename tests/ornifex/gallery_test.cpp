// The Filter Gallery: the effect model, the stack renderer with its margins,
// the shared routines and the Texture effects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/parallel.h"
#include "ornifex/algo/artistic_fx/render.h"
#include "ornifex/algo/artistic_fx/routines.h"
#include "ornifex/algo/kernel.h"
#include "ornifex/zud-adapter/lib.h"
#include "tile_harness.h"

namespace {

using nlohmann::json;
using ornifex_algo::FilterParams;
using ornifex_algo::GalleryEffect;
using ornifex_algo::GalleryFilter;
using ornifex_algo::Image;
using ornifex_algo::Rect;
using ornifex_algo::TileContext;
using P = FilterParams;
namespace afx = ornifex_algo::artistic_fx;
namespace zud = ornifex_zud;

// Builds an effect from a key, then sets each listed value through set(), which stores it clamped
// to the parameter's range. from_key's result is dereferenced without a check, so every key passed
// here must resolve.
GalleryEffect effect(std::string_view key, std::initializer_list<std::pair<const char*, float>> values = {}) {
  GalleryEffect e = GalleryEffect::make(*GalleryFilter::from_key(key));
  for (const auto& [name, v] : values) e.set(name, v);
  return e;
}

// Moves the effects into a FilterParams holding the FilterGallery alternative, so tests can ask a
// whole stack for its halo() or unavailable_reason.
FilterParams stack(std::vector<GalleryEffect> effects) { return P::FilterGallery{std::move(effects)}; }

// A window of w x h pixels at (x0, y0) filled by f(i, j) -> RGB.
template <typename F>
afx::Win window(int32_t x0, int32_t y0, std::size_t w, std::size_t h, F&& f) {
  // The rect is half-open and in image coordinates, so window(5, -7, 40, 30) covers x 5..44 and y
  // -7..22. The pixel indices i, j count from the window's own corner.
  afx::Win win;
  win.rect = {x0, y0, int32_t(x0 + int32_t(w)), int32_t(y0 + int32_t(h))};
  win.w = w;
  win.h = h;
  // Three floats per pixel, row by row. px(i, j) points at the first of them, so each colour is
  // copied straight into place.
  win.pixels.resize(w * h * 3);
  for (std::size_t j = 0; j < h; ++j)
    for (std::size_t i = 0; i < w; ++i) {
      const afx::Rgb c = f(i, j);
      std::copy(c.begin(), c.end(), win.px(i, j));
    }
  return win;
}

// A uniform grey window at the same offset corner (5, -7) as the noisy one, so both can be
// compared pixel for pixel.
afx::Win grey(float v, std::size_t w = 40, std::size_t h = 30) {
  return window(5, -7, w, h, [&](std::size_t, std::size_t) { return afx::Rgb{v, v, v}; });
}

// Each channel is a hash of the local indices with its own seed (1, 2, 3). The window therefore
// has uncorrelated, deterministic noise that smoothing and edge effects always change.
afx::Win gallery_noisy(std::size_t w = 40, std::size_t h = 30) {
  return window(5, -7, w, h, [](std::size_t i, std::size_t j) {
    return afx::Rgb{afx::cell_hash(int32_t(i), int32_t(j), 1), afx::cell_hash(int32_t(i), int32_t(j), 2),
                   afx::cell_hash(int32_t(i), int32_t(j), 3)};
  });
}

// The RGB-only run in KeepsAlphaAndClampsColour passes the same bounds with 0 in place of the last
// value. The four-channel runs all use this 1.
const TileContext kCtx{{0, 0, 64, 48}, 3, 1};

// Gtest's ASSERT only returns from this helper on failure. The calling test goes on after it, with
// its window left as apply() left it.
void apply_ok(const GalleryEffect& e, afx::Win& w, const TileContext& ctx = kCtx) {
  const quiba::Status s = afx::apply(e, w, ctx);
  ASSERT_TRUE(s.ok()) << s.error();
}

// ---- effect model ---------------------------------------------------------

TEST(GalleryModel, ResolvesKeysIdsAndLabels) {
  struct Case {
    const char* text;
    // The GalleryFilter value the text must resolve to, or -1 when from_key must return nothing.
    int want;  // -1: none
  };
  // Labels match regardless of ASCII case but must keep their space, while keys are
  // case-sensitive. "É" is not folded, so "CONTÉ CRAYON" misses. The prefix accepts a label too
  // ("Sumi-e"), but not an empty name.
  for (const Case& c : std::initializer_list<Case>{{"filter.gallery.dryBrush", 2},
                                                   {"dryBrush", 2},
                                                   {"Dry Brush", 2},
                                                   {"dry brush", 2},
                                                   {"DRY BRUSH", 2},
                                                   {"DryBrush", -1},
                                                   {"drybrush", -1},
                                                   {"filter.gallery.Sumi-e", 22},
                                                   {"filter.gallery.", -1},
                                                   {"Conté Crayon", 30},
                                                   {"conté crayon", 30},
                                                   {"CONTÉ CRAYON", -1}}) {
    const auto f = GalleryFilter::from_key(c.text);
    if (c.want < 0) {
      EXPECT_FALSE(f) << c.text;
    } else {
      ASSERT_TRUE(f) << c.text;
      EXPECT_EQ(f->value, c.want) << c.text;
    }
  }
}

TEST(GalleryModel, ValuesChoicesAndDefaults) {
  // glowSize and glowBrightness are ranges: -30 clamps to the minimum -24 and 60 to the maximum
  // 50.
  GalleryEffect neon = effect("neonGlow");
  EXPECT_EQ(neon.get("glowSize"), 5.0f);
  EXPECT_EQ(neon.get("glowBrightness"), 15.0f);
  EXPECT_EQ(neon.get("glowColor"), 0.0f);  // colours are not parameters
  neon.set("glowSize", -30);
  EXPECT_EQ(neon.get("glowSize"), -24.0f);
  // A declared parameter without a stored value reads as its default, and
  // setting it stores it again.
  neon.values.clear();
  // After clearing the stored values, get() falls back to the declared default, and the following
  // set() adds back exactly one entry.
  EXPECT_EQ(neon.get("glowBrightness"), 15.0f);
  neon.set("glowBrightness", 60);
  EXPECT_EQ(neon.get("glowBrightness"), 50.0f);
  EXPECT_EQ(neon.values.size(), 1u);

  GalleryEffect daubs = effect("paintDaubs");
  // brushType is a choice stored as its index: 4.5 is stored as 5 and 9 is clamped to 5, the last
  // word "sparkle". set_choice ignores case but needs the whole word, and it refuses a range
  // parameter such as brushSize.
  EXPECT_EQ(daubs.choice("brushType"), "simple");
  daubs.set("brushType", 4.5f);
  EXPECT_EQ(daubs.get("brushType"), 5.0f);
  daubs.set("brushType", 9);
  EXPECT_EQ(daubs.get("brushType"), 5.0f);
  EXPECT_EQ(daubs.choice("brushType"), "sparkle");
  EXPECT_TRUE(daubs.set_choice("brushType", "WiDeBlUrRy"));
  EXPECT_EQ(daubs.get("brushType"), 4.0f);
  EXPECT_FALSE(daubs.set_choice("brushType", "wide"));
  EXPECT_EQ(daubs.get("brushType"), 4.0f);
  EXPECT_FALSE(daubs.set_choice("brushSize", "simple"));
  EXPECT_EQ(daubs.choice("brushSize"), "");
  EXPECT_EQ(daubs.choice("nothing"), "");
  // An index beyond the list (only possible by hand) reads as the first word.
  daubs.values.back().second = 17.0f;
  EXPECT_EQ(daubs.choice("brushType"), "simple");
  daubs.values.back().second = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(daubs.choice("brushType"), "simple");

  EXPECT_EQ(effect("roughPastels").choice("light"), "bottom");
  EXPECT_EQ(effect("texturizer").choice("light"), "top");
  EXPECT_EQ(effect("texturizer").choice("texture"), "canvas");
  // Dry Brush and Fresco share their schema; their texture is a range.
  EXPECT_EQ(GalleryFilter{2}.schema(), GalleryFilter{4}.schema());
  // Index 2 of Dry Brush's parameters is its texture, declared as a range rather than a choice.
  EXPECT_EQ(GalleryFilter::params(GalleryFilter{2})[2].kind, ornifex_algo::GalleryParam::Kind::Range);
}

// Checks each schema text against its parsed parameters and the defaults make() gives. It counts
// entries as commas plus one, so it relies on no value holding a comma.
TEST(GalleryModel, EverySchemaParsesIntoItsParameters) {
  std::size_t total = 0;
  for (uint8_t v = 0; v < GalleryFilter::kCount; ++v) {
    const GalleryFilter f{v};
    const std::string_view text = f.schema();
    const auto params = GalleryFilter::params(f);
    // One parameter per entry except the colours.
    std::size_t entries = 1, colours = 0;
    // Example: the Graphic Pen schema shown in the catalogue test has two commas, so three
    // entries, and no ":json" colour, so three parameters.
    for (std::size_t i = 0; i < text.size(); ++i) entries += text[i] == ',';
    for (std::size_t at = text.find(":json"); at != std::string_view::npos; at = text.find(":json", at + 1)) ++colours;
    EXPECT_EQ(params.size(), entries - colours) << f.key();
    const GalleryEffect e = GalleryEffect::make(f);
    for (const auto& p : params) {
      EXPECT_NE(text.find("\"" + p.name + "\":"), std::string_view::npos) << p.name;
      // Ranges must hold min <= def <= max and read back their default. Choices read back index 0.
      if (p.kind == ornifex_algo::GalleryParam::Kind::Range) {
        EXPECT_LE(p.min, p.def) << p.name;
        EXPECT_LE(p.def, p.max) << p.name;
        EXPECT_EQ(e.get(p.name), p.def) << p.name;
      } else {
        EXPECT_EQ(e.get(p.name), 0.0f) << p.name;
      }
    }
    total += params.size();
  }
  // The parameter count summed over every effect, colours excluded.
  EXPECT_EQ(total, 150u);
}

TEST(GalleryModel, CatalogueCarriesEverySchemaTextAndTheStack) {
  // The gallery rows must appear in GalleryFilter value order, since rows[v] is compared with
  // GalleryFilter{v}. The stack row must be the last entry of the whole catalogue.
  const json all = json::parse(zud::catalog_json());
  std::vector<json> rows;
  for (const json& e : all)
    if (e["kind"] == "gallery") rows.push_back(e);
  ASSERT_EQ(rows.size(), std::size_t(GalleryFilter::kCount));
  for (uint8_t v = 0; v < GalleryFilter::kCount; ++v) {
    const GalleryFilter f{v};
    EXPECT_EQ(rows[v]["name"], f.key());
    EXPECT_EQ(rows[v]["id"], "filter.gallery." + std::string(f.key()));
    EXPECT_EQ(rows[v]["label"], f.label());
    EXPECT_EQ(rows[v]["category"], f.category());
    EXPECT_EQ(rows[v]["params"], f.schema());
  }
  // A range entry is written name:min..max=default.
  EXPECT_EQ(rows[0]["params"], R"({"pencilWidth":1..24=4,"strokePressure":0..15=8,"paperBrightness":0..50=25})");
  EXPECT_EQ(all.back()["id"], "filter.filterGallery");
  EXPECT_EQ(all.back()["kind"], "stack");
}

// ---- margins ----------------------------------------------------------------

TEST(GalleryReach, EffectMarginsAndTheirSum) {
  struct Case {
    std::vector<GalleryEffect> effects;
    uint32_t want;
  };
  // The first case adds the reaches of two effects to 21. A negative glowSize reaches as far as
  // the same positive size. Empty stacks and the texture-only stack reach 0 pixels.
  const std::vector<Case> cases = {
      {{effect("dryBrush", {{"brushSize", 2}}), effect("glass", {{"distortion", 5}})}, 21},
      {{effect("filmGrain")}, 0},
      {{}, 0},
      {{effect("neonGlow", {{"glowSize", -24}})}, afx::effect_reach(effect("neonGlow", {{"glowSize", 24}}))},
      {{effect("paintDaubs", {{"brushSize", 50}, {"brushType", 4}})}, 2 * 19 + 6},
      {{effect("patchwork")}, 11},                               // ceil(1.5*4 + 3) + 2
      {{effect("stainedGlass", {{"cellSize", 50}})}, 205},       // ceil(2.5*81) + 2
      {{effect("sprayedStrokes", {{"sprayRadius", 7}, {"strokeLength", 12}})}, 16},
      {{effect("plaster", {{"smoothness", 0.1f}})}, 3 + 7},      // clamped to 1: sigma 1.3, passes 1+1+1
      {{effect("sumiE", {{"strokeWidth", 1}})}, 1 + 3 + 1},      // clamped to 3: sigma 0.6, passes 0+0+1
      {{effect("texturizer"), effect("grain"), effect("craquelure"), effect("mosaicTiles")}, 0},
  };
  // reach() of each list must equal the stated margin, and halo() of the stack built from the
  // first list must be exactly that margin in pixels.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(afx::reach(cases[i].effects), cases[i].want) << "case " << i;
  // The framework grants the stack its reach.
  EXPECT_EQ(stack(cases[0].effects).halo(), ornifex_algo::Halo::px(21));
}

TEST(GalleryReach, TheStackMarginLimitHoldsForRealEffects) {
  // Four wide Stained Glass panes need 4 x 205 = 820 pixels; a fifth passes
  // the limit and the stack is refused before any work.
  json effects = json::array();
  // Each Stained Glass entry with cellSize 50 needs 205 pixels, so four sum to 820 and pass. A
  // fifth gives 1025, over the 1024 limit.
  for (int i = 0; i < 4; ++i) effects.push_back({{"filter", "stainedGlass"}, {"cellSize", 50}});
  auto four = zud::params("filterGallery", json{{"effects", effects}});
  ASSERT_TRUE(four.ok()) << four.error();
  EXPECT_EQ(four.value().halo(), ornifex_algo::Halo::px(820));
  effects.push_back({{"filter", "stainedGlass"}, {"cellSize", 50}});
  auto five = zud::params("filterGallery", json{{"effects", effects}});
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(five.error(), "filterGallery stack needs a margin of 1025 pixels around each tile (max 1024)");

  json many = json::array();
  // Grain reaches 0 pixels, so these 33 entries are refused by the separate count limit of 32, not
  // by the margin.
  for (int i = 0; i < 33; ++i) many.push_back({{"filter", "grain"}});
  auto too_many = zud::params("filterGallery", json{{"effects", many}});
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "too many effects in filterGallery stack (max 32)");
}

// ---- shared routines ----------------------------------------------------------

TEST(GalleryRoutines, HashAndNoise) {
  // A zero input hashes to zero. value_noise at integer lattice points equals cell_hash of that
  // cell with the same seed.
  EXPECT_EQ(afx::hash_mix(0), 0u);
  EXPECT_EQ(afx::cell_hash(0, 0, 0), 0.0f);
  for (int32_t i : {-3, 0, 7})
    for (int32_t j : {-1, 4}) EXPECT_EQ(afx::value_noise(11, float(i), float(j)), afx::cell_hash(i, j, 11));
  float lo = 1.0f, hi = 0.0f;
  // Samples fbm at 800 points along a slanted line and checks that every value lies in [0, 1).
  for (int k = -400; k < 400; ++k) {
    const float x = float(k) * 0.37f, y = float(k) * -0.21f;
    const float v = afx::fbm(5, x, y);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 0.0f);
  EXPECT_LT(hi, 1.0f);
  // Continuous across a lattice line.
  EXPECT_NEAR(afx::fbm(5, 3.0f - 1e-4f, 0.5f), afx::fbm(5, 3.0f, 0.5f), 1e-3f);
  // Sandstone cells truncate toward zero: the cell at the origin spans -1..1.
  EXPECT_EQ(afx::texture("sandstone", -0.5f, 0.2f, 1.0f),
            0.3f * afx::cell_hash(0, 0, 94) + 0.7f * afx::fbm(93, -0.5f / 7.0f, 0.2f / 7.0f));
  // The sandstone check above only means something if cells 0 and -1 differ. Otherwise a floor
  // that put x = -0.5 into cell -1 would pass unnoticed.
  EXPECT_NE(afx::cell_hash(0, 0, 94), afx::cell_hash(-1, 0, 94));
  EXPECT_EQ(afx::texture("velvet", 3.2f, 9.1f, 1.0f), 0.5f);
  EXPECT_EQ(afx::texture("tinyLens", 6.0f, 6.0f, 1.0f), 1.0f);  // the top of a dome
  EXPECT_EQ(afx::texture("blocks", 9.0f, 9.0f, 1.0f), 1.0f);
}

TEST(GalleryRoutines, LightsVoronoiAndDaubs) {
  using D = std::pair<float, float>;
  // Light names ignore case, diagonals are unit vectors, and an unknown name falls back to the
  // light from the top.
  EXPECT_EQ(afx::light_dir("left"), D(-1.0f, 0.0f));
  EXPECT_EQ(afx::light_dir("Top"), D(0.0f, -1.0f));
  EXPECT_EQ(afx::light_dir("bottomRight"), D(0.70710677f, 0.70710677f));
  EXPECT_EQ(afx::light_dir("sideways"), D(0.0f, -1.0f));

  // f1 is the distance to the nearest site (sx, sy) and f2 the next one, so f1 <= f2 always.
  const afx::Voronoi v = afx::voronoi(3, 10.5f, -4.25f, 6.0f);
  EXPECT_LE(v.f1, v.f2);
  EXPECT_NEAR(std::hypot(10.5f - v.sx, -4.25f - v.sy), v.f1, 1e-5f);
  // Exactly on its nearest site the distance is 0.
  EXPECT_EQ(afx::voronoi(3, v.sx, v.sy, 6.0f).f1, 0.0f);

  // Brush size 1 gives radius 1 and 50 gives 25. With brushType 4 the same size 50 gives 37.
  EXPECT_EQ(afx::daubs_radius(effect("paintDaubs", {{"brushSize", 1}})), 1u);
  EXPECT_EQ(afx::daubs_radius(effect("paintDaubs", {{"brushSize", 50}, {"brushType", 4}})), 37u);
  EXPECT_EQ(afx::daubs_radius(effect("paintDaubs", {{"brushSize", 50}})), 25u);
}

TEST(GalleryRoutines, SobelAndLineBlur) {
  // A ramp along x: slope 1 inside, half at the clamped edges; no y slope.
  std::vector<float> ramp;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 5; ++i) ramp.push_back(float(i));
  const afx::Gradients g = afx::sobel(ramp, 5, 3);
  EXPECT_EQ(g.gx, (std::vector<float>{0.5f, 1, 1, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f}));
  EXPECT_EQ(g.gy, std::vector<float>(15, 0.0f));
  // With gy all zero, the gradient magnitude equals gx.
  EXPECT_EQ(afx::grad_mag(ramp, 5, 3), g.gx);
  // Nested inside tasks of the pool (as inside tile tasks) the rows still
  // come out the same.
  std::vector<std::vector<float>> nested(8);
  quiba::pool::parallel_for(0, nested.size(), [&](std::size_t k) { nested[k] = afx::grad_mag(ramp, 5, 3); });
  for (const auto& n : nested) EXPECT_EQ(n, g.gx);

  // Along (1, -1) lines start on the left column and the bottom row; the
  // corners (0, 0) and (1, 1) of a 2 x 2 buffer are lines of one pixel.
  std::vector<float> sq{1, 2, 3, 4};  // (0,0)=1 (1,0)=2 (0,1)=3 (1,1)=4
  // Arguments are buffer, channels, width, height, direction dx, dy and radius.
  afx::line_blur(sq, 1, 2, 2, 1, -1, 5);
  EXPECT_EQ(sq[0], 1.0f);
  EXPECT_EQ(sq[3], 4.0f);
  // The line (0,1) -> (1,0) holds 3, 2; radius 5 clamps to its ends.
  EXPECT_FLOAT_EQ(sq[2], float((6 * 3.0 + 5 * 2.0) / 11.0));
  EXPECT_FLOAT_EQ(sq[1], float((5 * 3.0 + 6 * 2.0) / 11.0));
  // Three channels along rows, radius 1.
  std::vector<float> row{0, 0, 3, 3, 0, 0, 6, 0, 9};
  // Nine values as three RGB pixels in one row of width 3, blurred along x with radius 1.
  afx::line_blur(row, 3, 3, 1, 1, 0, 1);
  EXPECT_EQ(row[0], 1.0f);  // (0 + 0 + 3) / 3
  EXPECT_EQ(row[3], 3.0f);  // (0 + 3 + 6) / 3
  EXPECT_EQ(row[8], 6.0f);  // channel 2 holds 3, 0, 9: (0 + 9 + 9) / 3 with clamping
}

TEST(GalleryRoutines, WindowSmoothing) {
  const afx::Win base = gallery_noisy();
  afx::Win w = base;
  // A zero third argument leaves the window bit for bit, and so does a second argument of 0.29.
  // The values 2 and 1 do change it.
  afx::unsharp(w, 2.0f, 0.0f);
  EXPECT_EQ(w.pixels, base.pixels);
  afx::unsharp(w, 0.29f, 3.0f);
  EXPECT_EQ(w.pixels, base.pixels);
  afx::unsharp(w, 2.0f, 1.0f);
  EXPECT_NE(w.pixels, base.pixels);

  // Sizes 0, 1 and 2 all use radius 1; 5 uses 3.
  afx::Win k0 = base, k2 = base, k5 = base;
  afx::kuwahara(k0, 0);
  afx::kuwahara(k2, 2);
  afx::kuwahara(k5, 5);
  EXPECT_EQ(k0.pixels, k2.pixels);
  EXPECT_NE(k0.pixels, k5.pixels);
  afx::Win flat = grey(0.25f);
  // Kuwahara picks the mean of a sub-window, and on a uniform window every mean is the same grey,
  // so it is returned unchanged.
  afx::kuwahara(flat, 3);
  EXPECT_EQ(flat.pixels, grey(0.25f).pixels);
}

// ---- renderer -----------------------------------------------------------------

TEST(GalleryRenderer, WindowSamplers) {
  // A 6 x 4 window at (5, -7) spans x 5..10 and y -7..-4. at() takes image coordinates, and
  // sample() puts pixel centres at +0.5 and interpolates between them.
  const afx::Win w = gallery_noisy(6, 4);
  EXPECT_EQ(w.at(5, -7), (afx::Rgb{w.px(0, 0)[0], w.px(0, 0)[1], w.px(0, 0)[2]}));
  EXPECT_EQ(w.at(-100, 100), w.at(5, -4));   // clamped to the bottom-left pixel
  EXPECT_EQ(w.sample(7.5f, -5.5f), w.at(7, -6));  // a pixel centre is exact
  EXPECT_EQ(w.sample(-50.0f, 50.0f), w.at(5, -4));
  const afx::Rgb mid = w.sample(8.0f, -5.5f);  // halfway between (7,-6) and (8,-6)
  EXPECT_FLOAT_EQ(mid[1], 0.5f * (w.at(7, -6)[1] + w.at(8, -6)[1]));
}

// On its defaults, each effect applies successfully exactly when built() says it is built.
// Otherwise its error text is the label followed by ": filter not implemented yet".
TEST(GalleryRenderer, UnbuiltEffectsSayWhich) {
  afx::Win w = grey(0.5f, 4, 4);
  for (uint8_t v = 0; v < GalleryFilter::kCount; ++v) {
    const GalleryEffect e = GalleryEffect::make(GalleryFilter{v});
    const quiba::Status s = afx::apply(e, w, kCtx);
    EXPECT_EQ(s.ok(), afx::built(e.filter)) << int(v);
    if (!s.ok()) {
      EXPECT_EQ(s.error(), std::string(e.filter.label()) + ": filter not implemented yet");
      // A stack reports an unbuilt entry even after a built one that comes first.
      EXPECT_EQ(ornifex_algo::unavailable_reason(stack({effect("grain"), e})), s.error());
    }
  }
  // Every value from 41 on, past the effects gallery_effects_test runs, is built.
  for (uint8_t v = 41; v < GalleryFilter::kCount; ++v) EXPECT_TRUE(afx::built(GalleryFilter{v})) << int(v);
  EXPECT_EQ(ornifex_algo::unavailable_reason(stack({effect("grain")})), "");
}

// Colour channels hash the absolute pixel coordinates, so crops of overlapping rects agree. The
// last channel is the fixed alpha for four channels, or another hash (seed 9) for three.
Image gallery_tile_of(const Rect& r, std::size_t channels, float alpha) {
  Image img;
  img.rect = r;
  img.channels = channels;
  for (int32_t y = r.y0; y < r.y1; ++y)
    for (int32_t x = r.x0; x < r.x1; ++x) {
      for (std::size_t c = 0; c + 1 < channels; ++c) img.data.push_back(afx::cell_hash(x, y, uint32_t(c)));
      img.data.push_back(channels == 4 ? alpha : afx::cell_hash(x, y, 9));
    }
  return img;
}

TEST(GalleryRenderer, KeepsAlphaAndClampsColour) {
  // The source is 16 x 12 pixels and the output rect, 10 x 6, lies inside it, leaving margin on
  // every side.
  const Rect src{-3, 2, 13, 14}, out{0, 5, 10, 11};
  const Image img = gallery_tile_of(src, 4, 0.25f);
  // An empty stack is the crop of the source.
  auto plain = afx::run({}, img, out, kCtx);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), Image::crop(img, out));
  for (const auto& effects : std::vector<std::vector<GalleryEffect>>{
           {effect("grain", {{"intensity", 100}, {"contrast", 100}, {"grainType", 4}})},
           {effect("stainedGlass"), effect("craquelure", {{"crackBrightness", 10}})},
           {effect("patchwork", {{"relief", 25}}), effect("mosaicTiles"), effect("texturizer", {{"relief", 50}})}}) {
    auto r = afx::run(effects, img, out, kCtx);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), std::size_t(out.width()) * out.height() * 4);
    bool hit_limit = false;
    for (std::size_t i = 0; i < r.value().size(); i += 4) {
      // Each stack must pass alpha through untouched and keep every colour sample within 0..1.
      EXPECT_EQ(r.value()[i + 3], 0.25f);
      for (int c = 0; c < 3; ++c) {
        EXPECT_GE(r.value()[i + c], 0.0f);
        EXPECT_LE(r.value()[i + c], 1.0f);
        hit_limit |= r.value()[i + c] == 0.0f || r.value()[i + c] == 1.0f;
      }
    }
    if (effects.size() == 1) {
      EXPECT_TRUE(hit_limit);  // the stretch leaves 0..1
    }
  }
  // Without alpha every sample is colour.
  const Image rgb = gallery_tile_of(src, 3, 1.0f);
  // For a three-channel image there is no alpha: all three samples are treated as colour and may
  // change.
  auto r = afx::run({effect("texturizer", {{"relief", 50}})}, rgb, out, {kCtx.bounds, 3, 0});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().size(), std::size_t(out.width()) * out.height() * 3);
  EXPECT_NE(r.value(), Image::crop(rgb, out));
}

TEST(GalleryRenderer, NeutralStacksLeaveTheImageUnchanged) {
  std::vector<float> px;
  for (int i = 0; i < 24 * 17; ++i)
    for (uint32_t c = 0; c < 4; ++c) px.push_back(afx::cell_hash(i, 3, c));
  // The second stack names the effect by its label "Grain". apply_rgba gives nullopt on success,
  // and relief or intensity 0 must leave the buffer unchanged.
  for (const char* options : {R"({"effects":[{"filter":"texturizer","relief":0}]})",
                              R"({"effects":[{"filter":"Grain","intensity":0}]})",
                              R"({"effects":[{"filter":"texturizer","texture":"brick","relief":0},
                                             {"filter":"grain","intensity":0,"grainType":"horizontal"}]})"}) {
    std::vector<float> out = px;
    EXPECT_EQ(zud::apply_rgba(out, 24, 17, "filterGallery", options, nullptr), std::nullopt) << options;
    EXPECT_EQ(out, px) << options;
  }
}

// ---- Texture effects ----------------------------------------------------------

TEST(TextureEffects, AreTileIndependent) {
  // Split by both tile sides either way, in the sanitizer pass on half the
  // pixels.
  const Rect bounds = quiba_test::sanitizer_pass() ? Rect{-37, 11, 130, 110} : Rect{-37, 11, 190, 150};
  const auto src = ornifex_test::random_surface(bounds, 8);
  // Tile sides 64 and 97, run on 1 and 4 threads.
  const ornifex_test::HarnessOptions opt{{64, 97}, {1, 4}, {}};
  const std::vector<std::vector<GalleryEffect>> stacks = {
      {effect("craquelure")},
      {effect("craquelure", {{"crackSpacing", 2}, {"crackDepth", 10}})},
      {effect("grain")},
      {effect("grain", {{"grainType", 6}, {"intensity", 80}})},
      {effect("grain", {{"grainType", 8}}), effect("grain", {{"grainType", 3}})},
      {effect("mosaicTiles")},
      {effect("mosaicTiles", {{"tileSize", 100}, {"groutWidth", 15}})},
      {effect("patchwork")},
      {effect("patchwork", {{"squareSize", 10}, {"relief", 25}})},
      {effect("stainedGlass")},
      {effect("stainedGlass", {{"cellSize", 50}, {"lightIntensity", 10}})},
      {effect("texturizer")},
      {effect("texturizer", {{"texture", 1}, {"relief", 50}, {"light", 5}, {"invert", 1}, {"scaling", 50}})},
      // Each entry works on the previous one's result within the summed margin.
      {effect("patchwork", {{"squareSize", 7}}), effect("stainedGlass", {{"cellSize", 3}}), effect("patchwork")},
  };
  for (std::size_t i = 0; i < stacks.size(); ++i)
    EXPECT_TRUE(ornifex_test::tile_invariant(src, stack(stacks[i]), bounds, opt)) << "stack " << i;
}

TEST(TextureEffects, GrainKindsAtZeroIntensity) {
  const afx::Win base = gallery_noisy();
  // Ten grain kinds are tried. At intensity 0 every kind except stippled leaves the window bit for
  // bit.
  for (uint8_t kind = 0; kind < 10; ++kind) {
    afx::Win w = base;
    const GalleryEffect e = effect("grain", {{"intensity", 0}, {"grainType", float(kind)}});
    apply_ok(e, w);
    if (e.choice("grainType") != "stippled") {
      EXPECT_EQ(w.pixels, base.pixels) << e.choice("grainType");
      continue;
    }
    // Stippling still moves every pixel 0.3 of the way to black or white.
    for (std::size_t i = 0; i < w.pixels.size(); ++i) {
      const float v = base.pixels[i];
      const float to_black = v + 0.3f * (0.0f - v), to_white = v + 0.3f * (1.0f - v);
      EXPECT_TRUE(w.pixels[i] == to_black || w.pixels[i] == to_white) << i;
    }
  }
  // Contrast 0 halves every distance from 0.5; 100 stretches it by 1.5.
  for (const auto& [contrast, factor] : {std::pair{0.0f, 0.5f}, std::pair{100.0f, 1.5f}}) {
    afx::Win w = base;
    apply_ok(effect("grain", {{"intensity", 0}, {"contrast", contrast}}), w);
    for (std::size_t i = 0; i < w.pixels.size(); ++i)
      EXPECT_NEAR(w.pixels[i] - 0.5f, (base.pixels[i] - 0.5f) * factor, 1e-6f);
  }
  // Sprinkles set some pixels to the background colour, and only those.
  afx::Win w = grey(0.5f);
  GalleryEffect sprinkles = effect("grain", {{"intensity", 100}, {"grainType", 2}});
  sprinkles.background = {0.0f, 1.0f, 0.0f, 1.0f};
  apply_ok(sprinkles, w);
  std::size_t hits = 0;
  for (std::size_t i = 0; i < w.pixels.size(); i += 3) {
    const bool green = w.pixels[i] == 0.0f && w.pixels[i + 1] == 1.0f;
    EXPECT_TRUE(green || w.pixels[i] == 0.5f);
    hits += green;
  }
  EXPECT_GT(hits, 0u);
  EXPECT_LT(hits, w.w * w.h / 3);
}

TEST(TextureEffects, NeutralSettingsOfCraquelurePatchworkAndTexturizer) {
  const afx::Win base = gallery_noisy();
  afx::Win crack = base;
  apply_ok(effect("craquelure", {{"crackDepth", 0}, {"crackBrightness", 9}}), crack);
  // Zero crack depth is only checked to within 1e-6, not bit for bit.
  for (std::size_t i = 0; i < base.pixels.size(); ++i) EXPECT_NEAR(crack.pixels[i], base.pixels[i], 1e-6f);
  afx::Win cracked = base;
  apply_ok(effect("craquelure"), cracked);
  EXPECT_NE(cracked.pixels, base.pixels);

  afx::Win tex = base;
  apply_ok(effect("texturizer", {{"relief", 0}, {"texture", 2}}), tex);
  EXPECT_EQ(tex.pixels, base.pixels);

  // Relief 0: flat squares of side 3 (squareSize 0), each the colour at its
  // cell's centre.
  afx::Win patch = base;
  apply_ok(effect("patchwork", {{"squareSize", 0}, {"relief", 0}}), patch);
  for (int32_t y = patch.rect.y0; y < patch.rect.y1; ++y)
    for (int32_t x = patch.rect.x0; x < patch.rect.x1; ++x) {
      // The centre of the 3-pixel cell holding v. For x = 5, floor(5.5 / 3) = 1 gives 1 * 3 + 1.5
      // = 4.5, truncated to 4, left of the window's first column, so at() reads the clamped edge.
      // For y = -7 the result -7.5 truncates toward zero to -7.
      const auto centre = [](int32_t v) { return int32_t(std::floor((float(v) + 0.5f) / 3.0f) * 3.0f + 1.5f); };
      EXPECT_EQ(patch.at(x, y), base.at(centre(x), centre(y))) << x << "," << y;
    }
}

TEST(TextureEffects, GroutAndLead) {
  // Grout is half the luminance, lightened by up to 0.45.
  for (const auto& [lighten, want] : {std::pair{0.0f, 0.3f}, std::pair{10.0f, 0.75f}}) {
    // Uniform grey 0.6 has luminance 0.6, so the grout is 0.3 at lightenGrout 0 and 0.3 + 0.45 =
    // 0.75 at 10.
    afx::Win w = grey(0.6f, 60, 60);
    apply_ok(effect("mosaicTiles", {{"lightenGrout", lighten}, {"tileSize", 10}, {"groutWidth", 4}}), w);
    std::size_t grout = 0;
    for (float v : w.pixels) grout += std::fabs(v - want) < 1e-6f;
    EXPECT_GT(grout, 0u) << lighten;
  }
  // Without light the panes keep their colour and the lead follows the
  // foreground: every pixel lies between the pane and the lead.
  afx::Win w = grey(0.5f, 60, 60);
  GalleryEffect glass = effect("stainedGlass", {{"lightIntensity", 0}, {"cellSize", 4}});
  glass.foreground = {1.0f, 0.0f, 0.0f, 1.0f};
  apply_ok(glass, w);
  std::size_t lead = 0;
  for (std::size_t i = 0; i < w.pixels.size(); i += 3) {
    // On grey 0.5 with a red lead, a mix of t toward the lead gives r = 0.5 + 0.5t and g = b = 0.5
    // - 0.5t. So r - 0.5 = 0.5 - g, and full lead is exactly (1, 0, 0).
    EXPECT_NEAR(w.pixels[i] - 0.5f, 0.5f - w.pixels[i + 1], 1e-6f);
    EXPECT_EQ(w.pixels[i + 1], w.pixels[i + 2]);
    lead += w.pixels[i] == 1.0f && w.pixels[i + 1] == 0.0f;
  }
  EXPECT_GT(lead, 0u);
}

}  // namespace
