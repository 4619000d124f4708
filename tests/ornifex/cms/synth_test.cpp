#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel.h"
#include "ornifex/cms/synth.h"
#include "ornifex/cms/write.h"

namespace {

using namespace ornifex_cms;

const CmykModel& coated_model() {
  static const CmykModel m = CmykModel::coated(CmykParams::coated().dot_gain);
  return m;
}

const GamutBoundary& coated_gamut() {
  static const GamutBoundary g = synth::gamut_boundary(coated_model(), CmykParams::coated());
  return g;
}

TEST(SynthModel, PaperIsLabWhite) {
  const Vec3 lab = coated_model().lab({0, 0, 0, 0});
  EXPECT_NEAR(lab[0], 100.0, 1e-9);
  EXPECT_NEAR(lab[1], 0.0, 1e-9);
  EXPECT_NEAR(lab[2], 0.0, 1e-9);
  const Vec3 xyz = coated_model().xyz({0, 0, 0, 0});
  EXPECT_NEAR(xyz[1], 0.8761832947230308, 1e-15);
}

TEST(SynthModel, DotGainAndDemichelMixing) {
  const CmykModel& m = coated_model();
  // A 50 % cyan tint prints as 64 % coverage (gain 0.14): paper and cyan mixed
  // in square-root space.
  const Vec3 got = m.xyz({0.5, 0, 0, 0});
  const double paper[3] = {0.8448159327719462, 0.8761832947230308, 0.7456608434685145};
  const double cyan[3] = {0.1502038132682221, 0.2292984285948583, 0.52847851490426};
  for (int c = 0; c < 3; ++c) {
    const double s = 0.36 * std::sqrt(paper[c]) + 0.64 * std::sqrt(cyan[c]);
    EXPECT_NEAR(got[c], s * s, 1e-12) << c;
  }
  // Solid black over paper: the derived black primary, (floor + solid).
  const Vec3 k = m.xyz({0, 0, 0, 1});
  EXPECT_NEAR(k[1], 0.005257099768338185 + 0.01573597087826479, 1e-12);
  // Inks outside 0..1 are clamped.
  EXPECT_EQ(m.xyz({-0.5, 2.0, 0, 0}), m.xyz({0, 1, 0, 0}));
}

TEST(SynthGamut, MinimumLightnessAndBoundary) {
  const GamutBoundary& g = coated_gamut();
  EXPECT_NEAR(g.min_lightness, 6.0856, 0.00005);
  ASSERT_EQ(g.max_chroma.size(), 41u * 72u);
  // Mid lightness holds chromatic colours in every direction; the bins are smooth.
  for (size_t h = 0; h < 72; ++h) EXPECT_GT(g.at(20, h), 10.0) << h;
}

TEST(SynthGamut, PerceptualTargetStaysInsideTheBoundary) {
  const GamutBoundary& g = coated_gamut();
  for (double l : {0.0, 30.0, 60.0, 100.0}) {
    for (double a = -128; a <= 127; a += 17) {
      for (double b = -128; b <= 127; b += 23) {
        const Vec3 t = synth::perceptual_target(g, {l, a, b});
        EXPECT_GE(t[0], g.min_lightness - 1e-12);
        EXPECT_LE(t[0], 100.0 + 1e-9);
        // A chroma far beyond any boundary maps onto the boundary chroma of that
        // hue and lightness; the target never exceeds it.
        const Vec3 again = synth::perceptual_target(g, {l, a * 1e6, b * 1e6});
        EXPECT_LE(std::hypot(t[1], t[2]), std::hypot(again[1], again[2]) + 1e-9);
      }
    }
  }
  const Vec3 grey = synth::perceptual_target(g, {0, 0, 0});
  EXPECT_NEAR(grey[0], g.min_lightness, 1e-12);
  EXPECT_EQ(grey[1], 0.0);
}

TEST(SynthSeparation, NeutralGreyUsesBlackWithinTheInkLimit) {
  const CmykParams p = CmykParams::coated();
  const auto [ink, diff] = synth::separate(coated_model(), p, {50.2, 0, 0}, std::nullopt);
  EXPECT_GT(ink[3], 0.0);
  EXPECT_LE(ink[0] + ink[1] + ink[2] + ink[3], 3.0 + 1e-9);
  EXPECT_LT(diff, 0.01);
  const Vec3 lab = coated_model().lab(ink);
  EXPECT_NEAR(lab[0], 50.2, 0.01);
}

TEST(SynthSeparation, FarOutOfGamutStaysWithinTheLimit) {
  const CmykParams p = CmykParams::coated();
  const auto [ink, diff] = synth::separate(coated_model(), p, {0, -128, -128}, std::nullopt);
  for (double v : ink) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
  EXPECT_LE(ink[0] + ink[1] + ink[2] + ink[3], 3.0 + 1e-9);
  EXPECT_GT(diff, 30.0);
}

TEST(SynthSeparation, SolverRespectsTheCmyLimitAndHasNoStartsFallback) {
  const auto [cmy, err] = synth::solve_cmy(coated_model(), {10, 0, 0}, {{1, 1, 1}}, 0.0, 1.5);
  EXPECT_LE(cmy[0] + cmy[1] + cmy[2], 1.5 + 1e-9);
  EXPECT_GT(err, 1.0);
  const auto none = synth::solve_cmy(coated_model(), {50, 0, 0}, {}, 0.0, 3.0);
  EXPECT_TRUE(std::isinf(none.second));
}

TEST(SynthTables, DeviceToPcsEncodesPaperWhite) {
  const Clut a2b = synth::a2b_table(coated_model(), CmykParams::coated());
  ASSERT_EQ(a2b.grid(), (std::vector<size_t>{11, 11, 11, 11}));
  EXPECT_EQ(write::u16_value(a2b.data()[0]), 65280);
  EXPECT_EQ(write::u16_value(a2b.data()[1]), 32768);
  EXPECT_EQ(write::u16_value(a2b.data()[2]), 32768);
}

// The PCS-to-device rows run in parallel; warm starts stay inside a row, so
// the tables are the same for any number of workers.
TEST(SynthTables, PcsToDeviceIndependentOfThreads) {
  CmykParams p = CmykParams::coated();
  p.b2a_grid = 9;  // the coated model on a coarser grid keeps the test quick
  const CmykModel& m = coated_model();
  const std::optional<GamutBoundary> g = coated_gamut();
  const auto run = [&](int threads, const std::optional<GamutBoundary>& gamut) {
    return quiba::pool::with_threads(threads, [&] { return synth::b2a_table(m, p, gamut); });
  };
  for (const auto& gamut : {std::optional<GamutBoundary>{}, g}) {
    const Clut one = run(1, gamut);
    const Clut many = run(8, gamut);
    EXPECT_EQ(one, many);
    for (size_t i = 0; i < one.data().size(); i += 4) {
      const float* v = one.data().data() + i;
      EXPECT_LE(v[0] + v[1] + v[2] + v[3], 3.0f + 1e-6f);
    }
  }
}

}  // namespace
