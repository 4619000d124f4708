// Diffuse, Tiles, Trace Contour, Wind, Extrude and Oil Paint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/saturate.h"
#include "catalogue_run.h"
#include "ornifex/algo/hash.h"
#include "ornifex/filters/catalog.h"
#include "tile_harness.h"

namespace {

using ornifex_test::catalogue;
using ornifex_test::samples_near;
using ornifex_test::Rgba;

// Every pixel gets the same four samples; stylize_pattern below takes the harness's varied image
// instead.
Rgba stylize_uniform(uint32_t w, uint32_t h, std::array<float, 4> px) { return Rgba::uniform(w, h, px); }
Rgba stylize_pattern(uint32_t w, uint32_t h) { return Rgba::varied(w, h); }

// The catalogue filter `id` read from the options.
ornifex_algo::FilterParams params_of(std::string_view id, const std::string& options) {
  // Finds the catalogue entry whose row id matches exactly and lets that entry's own reader turn
  // the parsed JSON options into parameters; options that are not valid JSON make
  // nlohmann::json::parse throw.
  for (const auto& e : ornifex_algo::catalog_entries())
    if (e.row.id == id) return e.read(nlohmann::json::parse(options), e.row);
  // An unknown id records a failure without stopping the test and returns default-constructed
  // parameters, so the caller's checks still run, on those defaults.
  ADD_FAILURE() << "no filter " << id;
  return {};
}

// Extrude's blocks the plain way, over the whole image: every candidate block
// around a pixel's own is tried in order, with no shortcut for blocks that
// cannot reach it (random heights; the image is its own source).
Rgba extrude_blocks_reference(const Rgba& img, float size, float depth, uint32_t seed, bool solid, bool mask) {
  // Starts as a copy so that every pixel no block covers keeps its own samples.
  Rgba out = img;
  const int64_t W = img.w, H = img.h;
  // Block side in pixels: size clamped to 2..255 and rounded, so 9.0 gives 9.
  const int64_t s = quiba::sat_round<int64_t>(std::clamp(size, 2.0f, 255.0f));
  // Largest shift in pixels: a quarter of the clamped depth, so depth 200 gives 50.
  const float D = std::clamp(depth, 0.0f, 255.0f) * 0.25f;
  const float cx = float(W) / 2.0f, cy = float(H) / 2.0f;
  // Half the image diagonal, at least 1; a block shifts by its centre's offset from the image
  // centre times D * h / R, so a block near a corner with height 1 moves by about D.
  const float R = std::max(std::hypot(float(W), float(H)) * 0.5f, 1.0f);
  const float half = float(s) * 0.5f;
  // How many blocks away a shifted block can reach at most: ceil(D / s); with D = 50 and s = 9
  // that is 6, and the candidate loop adds one more ring around it.
  const int64_t r = quiba::sat_cast<int64_t>(std::ceil(D / float(s)));
  // Floor division, so pixels left of or above the origin fall in block -1, not 0: fdiv(-1, 9) and
  // fdiv(-9, 9) are -1, fdiv(-10, 9) is -2.
  auto fdiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  struct Rec {
    std::array<float, 4> mean{};
    float h = 0.0f;
  };
  // Summarises block (i, j): the alpha-weighted mean colour of its part inside the image, and a
  // height that depends only on i, j and the seed, so every pixel asking about that block sees the
  // same height.
  auto record = [&](int64_t i, int64_t j) {
    Rec rec;
    const int64_t x0 = std::max<int64_t>(s * i, 0), x1 = std::min<int64_t>(s * (i + 1), W);
    const int64_t y0 = std::max<int64_t>(s * j, 0), y1 = std::min<int64_t>(s * (j + 1), H);
    // Sampling stride of one eighth of the block side, at least 1: a block of 9 is read at every
    // pixel, one of 16 at every second.
    const int64_t g = std::max<int64_t>(s / 8, 1);
    std::array<float, 4> sum{};
    float count = 0.0f;
    for (int64_t y = y0; y < y1; y += g)
      for (int64_t x = x0; x < x1; x += g) {
        // Only blocks overlapping the image are passed in, so at least one sample is taken and
        // count is not 0 at the division below.
        count += 1.0f;
        const float a = img.at(uint32_t(x), uint32_t(y), 3);
        // Colour is weighted by alpha before summing, so transparent pixels add nothing to the
        // block's colour.
        for (uint32_t c = 0; c < 3; ++c) sum[c] += a * img.at(uint32_t(x), uint32_t(y), c);
        sum[3] += a;
      }
    for (std::size_t c = 0; c < 4; ++c) rec.mean[c] = sum[c] / count;
    // Divides by the mean alpha to get straight colour back; a block whose mean alpha is at most
    // 1e-7 gets colour 0.
    for (std::size_t c = 0; c < 3; ++c) rec.mean[c] = rec.mean[3] > 0.0000001f ? rec.mean[c] / rec.mean[3] : 0.0f;
    rec.h = ornifex_algo::hash_unit(ornifex_algo::pixel_key(i, j, seed) ^ 0xa930b18bu);
    return rec;
  };
  // Finds the range of t in 0..1 over which one axis of the block, centred at bc moved by t * d
  // with half-width half, covers p: rel - half <= t * d <= rel + half; false when no t in 0..1
  // qualifies.
  auto range = [&](float p, float bc, float d, float& lo, float& hi) {
    const float rel = p - bc;
    // With no movement on this axis every t qualifies, provided p lies within the unmoved side;
    // rel 3 with half 4.5 passes, rel 5 does not.
    if (std::fabs(d) < 0.000001f) {
      lo = 0.0f, hi = 1.0f;
      return std::fabs(rel) <= half;
    }
    const float t1 = (rel - half) / d, t2 = (half + rel) / d;
    lo = std::max(std::min(t1, t2), 0.0f);
    hi = std::min(std::max(t1, t2), 1.0f);
    return lo <= hi;
  };
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      // Pixel centres, so a pixel is never exactly on a block edge at integer coordinates.
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      const int64_t bi = fdiv(x, s), bj = fdiv(y, s);
      std::optional<Rec> best;
      int64_t best_i = 0, best_j = 0;
      float best_e = 0.0f;
      int face = 0;
      // Blocks up to r + 1 away on each side of the pixel's own block, enough to include any block
      // shifted by at most D.
      for (int64_t j = bj - (r + 1); j <= bj + r + 1; ++j)
        for (int64_t i = bi - (r + 1); i <= bi + r + 1; ++i) {
          const int64_t x0 = s * i, y0 = s * j;
          if (!(x0 < W && x0 + s > 0 && y0 < H && y0 + s > 0)) continue;
          // With masking only blocks wholly inside the image are extruded; pixels of partial
          // blocks keep their samples unless some whole block reaches them.
          if (mask && !(x0 >= 0 && x0 + s <= W && y0 >= 0 && y0 + s <= H)) continue;
          const Rec rec = record(i, j);
          // Keeps the tallest block covering the pixel; a later block must be strictly taller, so
          // on equal heights the first in row-major order wins, and shorter blocks skip the
          // coverage test.
          if (best && !(rec.h > best->h)) continue;
          const float e = D * rec.h / R;
          const float bcx = float(x0) + half, bcy = float(y0) + half;
          // Blocks move away from the image centre in proportion to their distance from it and
          // their height.
          const float dx = (bcx - cx) * e, dy = (bcy - cy) * e;
          float lox, hix, loy, hiy;
          if (!range(px, bcx, dx, lox, hix) || !range(py, bcy, dy, loy, hiy)) continue;
          // The swept block covers the pixel only for t inside both axes' ranges.
          const float lo = std::max(lox, loy), hi = std::min(hix, hiy);
          if (!(lo <= hi)) continue;
          best = rec, best_i = i, best_j = j, best_e = e;
          // Face 0 is the front face, reached when the pixel is still covered at t = 1; otherwise
          // the axis whose range ends first gives a side wall, 1 or 2 for x and 3 or 4 for y, by
          // the sign of the shift.
          face = hi >= 1.0f ? 0 : hix < hiy ? (dx > 0.0f ? 1 : 2) : (dy > 0.0f ? 3 : 4);
        }
      if (!best) continue;
      // A front face that is not solid shows the picture: the pixel is moved back by the block's
      // shift, clamped into the block, and read as 0 in every channel where that lands outside the
      // image.
      if (face == 0 && !solid) {
        const int64_t left = s * best_i, top = s * best_j;
        const float bcx = float(left) + half, bcy = float(top) + half;
        const int64_t sx = std::clamp<int64_t>(quiba::sat_cast<int64_t>(std::floor(px - best_e * (bcx - cx))), left,
                                               left + s - 1);
        const int64_t sy = std::clamp<int64_t>(quiba::sat_cast<int64_t>(std::floor(py - best_e * (bcy - cy))), top,
                                               top + s - 1);
        for (uint32_t c = 0; c < 4; ++c) {
          const bool in = sx >= 0 && sx < W && sy >= 0 && sy < H;
          out.at(uint32_t(x), uint32_t(y), c) = in ? img.at(uint32_t(sx), uint32_t(sy), c) : 0.0f;
        }
        continue;
      }
      // Shade by face index: front, the two x walls, the two y walls.
      static constexpr float kShade[5] = {1.0f, 0.85f, 0.55f, 0.95f, 0.45f};
      // Colour is the block's mean times the shade, clamped to 0..1; alpha is the mean alpha, not
      // shaded.
      for (uint32_t c = 0; c < 3; ++c)
        out.at(uint32_t(x), uint32_t(y), c) = std::clamp(kShade[face] * best->mean[c], 0.0f, 1.0f);
      out.at(uint32_t(x), uint32_t(y), 3) = best->mean[3];
    }
  return out;
}

// Checks the catalogue filter bit for bit against the reference; size 2 with depth 255 gives D =
// 63.75 and r = ceil(31.875) = 32, the widest candidate search here.
TEST(Extrude, BlocksGiveWhatTryingEveryCandidateGives) {
  const Rgba img = Rgba::varied(61, 43);
  const struct {
    float size, depth;
    uint32_t seed;
    bool solid, mask;
  } cases[] = {{2, 255, 1, false, false}, {3, 120, 7, true, false}, {5, 200, 2, false, true}, {9, 40, 4, false, false}};
  for (const auto& k : cases) {
    // std::to_string of a float writes six decimals, such as 2.000000, which JSON reads as a plain
    // number.
    const std::string opts = "{\"size\":" + std::to_string(k.size) + ",\"depth\":" + std::to_string(k.depth) +
                             ",\"seed\":" + std::to_string(k.seed) + ",\"solidFrontFaces\":" +
                             (k.solid ? "true" : "false") + ",\"maskIncompleteBlocks\":" + (k.mask ? "true" : "false") +
                             "}";
    const Rgba got = catalogue("extrude", opts, img);
    const Rgba want = extrude_blocks_reference(img, k.size, k.depth, k.seed, k.solid, k.mask);
    EXPECT_TRUE(ornifex_test::same_bits(got.v, want.v)) << opts;
  }
}

TEST(Stylize2Filters, UniformImagesStayAsTheyAre) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"diffuse", R"({"mode":"darkenOnly","seed":4})"},
      {"diffuse", R"({"mode":"lightenOnly"})"},
      {"diffuse", R"({"mode":"anisotropic"})"},
      {"wind", R"({"seed":9})"},
      {"wind", R"({"method":"blast","direction":"fromLeft"})"},
      {"wind", R"({"method":"stagger"})"},
      {"traceContour", R"({"level":0})"},
  };
  const Rgba src = stylize_uniform(30, 20, {0.3f, 0.6f, 0.2f, 1.0f});
  for (const auto& [name, options] : cases) {
    // Trace Contour turns a uniform image white: no pixel touches a contour.
    const Rgba want = name == "traceContour" ? stylize_uniform(30, 20, {1.0f, 1.0f, 1.0f, 1.0f}) : src;
    // Tolerance 0: the samples must be exactly equal.
    EXPECT_TRUE(samples_near(catalogue(name, options, src), want, 0.0f)) << name << " " << options;
  }
  // The strokes average equal colours; with a flat relief the light neither
  // darkens nor adds gloss.
  for (const std::string options : {R"({"lighting":false})", R"({"bristleDetail":0,"shine":10})"})
    EXPECT_TRUE(samples_near(catalogue("oilPaint", options, src), src, 2e-6f)) << options;
  // Bristles raise a fine relief that the light shows.
  EXPECT_FALSE(samples_near(catalogue("oilPaint", R"({"bristleDetail":10})", src), src, 1e-3f));
}

TEST(Stylize2Filters, SeededResultsAreTheSameForEveryTiling) {
  // Split by both tile sides either way; smaller in the sanitizer pass.
  const ornifex_algo::Rect bounds = quiba_test::sanitizer_pass() ? ornifex_algo::Rect{-13, 7, 110, 110}
                                                                 : ornifex_algo::Rect{-13, 7, 150, 110};
  const auto src = ornifex_test::random_surface(bounds, 11);
  ornifex_test::HarnessOptions opt;
  // The same source is run in tiles of side 64 and 97 on one and three threads; the first result
  // is kept for the seed comparison below.
  opt.sides = {64, 97};
  opt.threads = {1, 3};
  const std::vector<std::pair<std::string, std::string>> cases{
      {"filter.stylize.extrude", R"({"seed":3})"},
      {"filter.stylize.extrude", R"({"seed":3,"size":7,"depth":200})"},
      {"filter.stylize.extrude", R"({"type":"pyramids","seed":5})"},
      {"filter.stylize.extrude", R"({"depthMode":"levelBased","solidFrontFaces":true,"maskIncompleteBlocks":true,"size":12})"},
      {"filter.stylize.diffuse", R"({"mode":"anisotropic"})"},
      {"filter.stylize.diffuse", R"({"mode":"darkenOnly","seed":8})"},
      {"filter.stylize.tiles", R"({"seed":3,"count":4,"maxOffset":40,"fill":"inverse"})"},
      {"filter.stylize.wind", R"({"method":"blast","seed":2})"},
      {"filter.stylize.wind", R"({"method":"stagger","direction":"fromLeft","seed":2})"},
      {"filter.stylize.oilPaint", R"({"lighting":false,"stylization":7})"},
  };
  for (const auto& [id, options] : cases) {
    std::vector<float> first, other;
    ASSERT_TRUE(ornifex_test::tile_invariant(src, params_of(id, options), bounds, opt, &first)) << id << options;
    // The seed matters.
    if (options.find("\"seed\":") == std::string::npos) continue;
    std::string reseeded = options;
    reseeded.replace(reseeded.find("\"seed\":") + 7, 1, "1");
    ASSERT_TRUE(ornifex_test::tile_invariant(src, params_of(id, reseeded), bounds, opt, &other)) << id << reseeded;
    EXPECT_FALSE(ornifex_test::same_bits(first, other)) << id << " " << options;
  }
}

TEST(Stylize2Filters, DiffuseAnisotropicKeepsAnEdgeSharp) {
  const Rgba edge = Rgba::filled(12, 8, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    const float v = x < 6 ? 0.0f : 1.0f;
    return {v, v, v, 1.0f};
  });
  EXPECT_TRUE(samples_near(catalogue("diffuse", R"({"mode":"anisotropic","seed":5})", edge), edge, 0.0f));
  // Normal mode scatters the pixels next to the edge.
  EXPECT_FALSE(samples_near(catalogue("diffuse", R"({"seed":5})", edge), edge, 0.0f));
}

TEST(Stylize2Filters, DiffuseDarkenOnlyNeverTakesATransparentNeighbour) {
  const Rgba src = stylize_pattern(20, 20);
  const Rgba out = catalogue("diffuse", R"({"mode":"darkenOnly","seed":2})", src);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x)
      if (src.at(x, y, 3) > 0.0f) {
        EXPECT_GT(out.at(x, y, 3), 0.0f) << x << "," << y;
      }
}

TEST(Stylize2Filters, TilesCopyTheirInteriorsAndFillTheGaps) {
  const Rgba src = Rgba::filled(100, 100, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {float(x) / 99.0f, float(y) / 99.0f, float((x * y) % 10) / 9.0f, 1.0f};
  });
  // Offsets of at most a tenth of a pixel: every pixel a pixel away from a
  // tile's edge is copied unmoved.
  const Rgba out = catalogue("tiles", R"({"count":10,"maxOffset":1,"seed":6})", src);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 100; ++x) {
      // Skips the first and last column and row of each 10-pixel tile, where an offset up to a
      // tenth of a pixel may bring in the gap or a neighbour.
      if (x % 10 == 0 || x % 10 == 9 || y % 10 == 0 || y % 10 == 9) continue;
      for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(out.at(x, y, c), src.at(x, y, c)) << x << "," << y;
    }
  // Wide gaps take the background colour, alpha included; inverse leaves
  // alpha alone.
  const Rgba bg = catalogue("tiles", R"({"count":4,"maxOffset":30,"seed":1,"background":[0.25,0.5,0.75,0.5]})", src);
  const Rgba inv = catalogue("tiles", R"({"count":4,"maxOffset":30,"seed":1,"fill":"inverse"})", src);
  int gaps = 0;
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 100; ++x) {
      EXPECT_EQ(inv.at(x, y, 3), 1.0f);
      // The source is fully opaque and the background alpha is 0.5, so any pixel of bg that is not
      // opaque is a gap.
      if (bg.at(x, y, 3) == 1.0f) continue;
      ++gaps;
      EXPECT_EQ(bg.at(x, y, 0), 0.25f);
      EXPECT_EQ(bg.at(x, y, 3), 0.5f);
      // Inverse fill puts 1 minus the source colour in the gaps while alpha stays 1.
      EXPECT_EQ(inv.at(x, y, 0), 1.0f - src.at(x, y, 0)) << x << "," << y;
    }
  EXPECT_GT(gaps, 0);
  // A 1 x 1 image may come back as its own pixel or filled with 1; either is accepted.
  const Rgba one = catalogue("tiles", "{}", stylize_uniform(1, 1, {0.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_TRUE(one.at(0, 0, 0) == 0.5f || one.at(0, 0, 0) == 1.0f);
}

TEST(Stylize2Filters, TraceContourMarksOneSideOfTheStep) {
  const Rgba step = Rgba::filled(10, 6, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    const float v = x < 5 ? 0.0f : 1.0f;
    return {v, v, v, 0.7f};
  });
  for (const auto& [options, marked] :
       std::vector<std::pair<std::string, uint32_t>>{{R"({"edge":"upper"})", 5}, {R"({"edge":"lower"})", 4}, {"{}", 4}}) {
    const Rgba out = catalogue("traceContour", options, step);
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 10; ++x) {
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(out.at(x, y, c), x == marked ? 0.0f : 1.0f) << options << x;
        // Alpha 0.7 passes through unchanged in every pixel.
        EXPECT_EQ(out.at(x, y, 3), 0.7f);
      }
  }
}

TEST(Stylize2Filters, WindStreaksRunFromTheChosenSide) {
  // One white column at x = 50 on black.
  const Rgba line = Rgba::filled(100, 12, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    const float v = x == 50 ? 1.0f : 0.0f;
    return {v, v, v, 1.0f};
  });
  struct Case {
    std::string options;
    int lo, hi;  // changed pixels lie in lo..hi
  };
  // Streaks run away from the wind's side of the white column: with the default, to its left, up
  // to 16 pixels (34..49), up to 40 with blast; from the left, to its right.
  for (const Case& k : std::vector<Case>{{R"({"seed":3})", 34, 49},
                                         {R"({"method":"blast","seed":3})", 10, 49},
                                         {R"({"direction":"fromLeft","seed":3})", 51, 66},
                                         {R"({"method":"blast","direction":"fromLeft","seed":3})", 51, 90}}) {
    const Rgba out = catalogue("wind", k.options, line);
    int changed = 0;
    for (uint32_t y = 0; y < 12; ++y)
      for (uint32_t x = 0; x < 100; ++x) {
        // Only the red channel is compared; the column and ground are grey, so red stands for all
        // three.
        if (out.at(x, y, 0) == line.at(x, y, 0)) continue;
        ++changed;
        EXPECT_TRUE(int(x) >= k.lo && int(x) <= k.hi) << k.options << " " << x << "," << y;
      }
    EXPECT_GT(changed, 0) << k.options;
  }
  // Stagger moves row segments by 0..11 pixels toward the wind.
  const Rgba ramp = Rgba::filled(100, 12, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    return {float(x), 0.0f, 0.0f, 1.0f};
  });
  const Rgba out = catalogue("wind", R"({"method":"stagger","seed":5})", ramp);
  int moved = 0;
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x + 12 < 100; ++x) {
      // Red equals x in the ramp, so the output's red minus x is how far right the sample was
      // taken from.
      const float shift = out.at(x, y, 0) - float(x);
      EXPECT_TRUE(shift >= 0.0f && shift <= 11.0f) << x << "," << y << ": " << shift;
      moved += shift > 0.0f;
    }
  EXPECT_GT(moved, 0);
}

TEST(Stylize2Filters, ExtrudeShadesBlocksAndPyramids) {
  // Solid blocks of one height on a uniform image: each pixel is the colour
  // times the shade of the face it shows; front faces keep the colour.
  const Rgba grey = stylize_uniform(60, 45, {0.5f, 0.5f, 0.5f, 1.0f});
  const Rgba blocks = catalogue("extrude", R"({"depthMode":"levelBased","solidFrontFaces":true,"size":10,"depth":80})", grey);
  int front = 0, walls = 0;
  for (std::size_t p = 0; p < blocks.v.size(); p += 4) {
    const float v = blocks.v[p];
    bool known = false;
    // Each pixel must be 0.5 times one of the five face shades the reference uses.
    for (float f : {1.0f, 0.85f, 0.55f, 0.95f, 0.45f}) known = known || v == f * 0.5f;
    EXPECT_TRUE(known) << v;
    EXPECT_EQ(blocks.v[p + 3], 1.0f);
    front += v == 0.5f;
    walls += v < 0.5f;
  }
  EXPECT_GT(front, 0);
  EXPECT_GT(walls, 0);
  // Without solid faces the front faces show the picture; at depth 1 the
  // displacement stays below a pixel near the centre.
  const Rgba src = stylize_pattern(30, 30);
  const Rgba shallow = catalogue("extrude", R"({"size":10,"depth":1})", src);
  // At the image centre the shift is near zero and the block's front face shows the picture, so
  // the centre pixel is copied unmoved.
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(shallow.at(15, 15, c), src.at(15, 15, c));

  // Pyramids: the faces toward the upper left are lit brighter.
  const Rgba pyr = catalogue("extrude", R"({"type":"pyramids","depthMode":"levelBased","size":20,"depth":200})", grey);
  // Points 2 pixels inside the top and bottom of the first 20-pixel pyramid, on its middle column;
  // the next line does the same for left and right.
  EXPECT_GT(pyr.at(10, 2, 0), pyr.at(10, 17, 0));  // top face over bottom face
  EXPECT_GT(pyr.at(2, 10, 0), pyr.at(17, 10, 0));  // left face over right face
  // Masked partial blocks (the last 10 rows and columns of a 40 x 40 image
  // with blocks of 30) stay as they are unless a whole block's wall covers
  // them.
  const Rgba wide = stylize_pattern(40, 40);
  const Rgba masked = catalogue("extrude", R"({"maskIncompleteBlocks":true,"size":30,"seed":2})", wide);
  const Rgba unmasked = catalogue("extrude", R"({"size":30,"seed":2})", wide);
  int kept = 0, differ = 0;
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      if (x < 30 && y < 30) continue;
      // Pixels outside the whole 30 x 30 block that still equal the source were left alone by the
      // mask.
      kept += masked.at(x, y, 0) == wide.at(x, y, 0);
      // Masking changes some of those pixels compared with extruding the partial blocks too.
      differ += masked.at(x, y, 0) != unmasked.at(x, y, 0);
    }
  EXPECT_GT(kept, 0);
  EXPECT_GT(differ, 0);
}

TEST(Stylize2Filters, OilPaintKeepsAlphaAndClearsTransparentColour) {
  const Rgba src = stylize_pattern(40, 30);
  for (const std::string options : {R"({"lighting":false})", "{}", R"({"stylization":10,"scale":10})"}) {
    const Rgba out = catalogue("oilPaint", options, src);
    for (uint32_t y = 0; y < 30; ++y)
      for (uint32_t x = 0; x < 40; ++x) {
        // Alpha must pass through exactly for every option set, and colour must stay finite.
        ASSERT_EQ(out.at(x, y, 3), src.at(x, y, 3)) << options << " " << x << "," << y;
        for (uint32_t c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(out.at(x, y, c)));
      }
  }
  // A transparent image has nothing to paint with.
  const Rgba clear = stylize_uniform(20, 20, {0.8f, 0.4f, 0.1f, 0.0f});
  // A fully transparent input comes out as colour 0 with alpha 0, exactly.
  EXPECT_TRUE(samples_near(catalogue("oilPaint", R"({"lighting":false})", clear), stylize_uniform(20, 20, {0, 0, 0, 0}), 0.0f));
  // The strokes smear: a sharp pattern comes out changed.
  EXPECT_FALSE(samples_near(catalogue("oilPaint", R"({"lighting":false})", src), src, 1e-3f));
}

}  // namespace
