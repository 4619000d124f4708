/*
 * Checks the scalar curve code: forward evaluation with eval64 and curve::para, inversion with
 * eval_inverse64, curve::para_inverse and curve::table_inverse. The forward tests fix edge
 * behaviour: mirrored negatives for gamma, and clamping, constant and empty cases for sampled
 * tables. They also give worked values for each parametric kind. The inverse tests separate curves
 * that para_inverse solves in closed form from those it refuses, where eval_inverse64 must still
 * find an answer by search. Round trips of eval_inverse64(eval64(x)) then check that the two
 * directions agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ornifex/cms/curve.h"

namespace {

using ornifex_cms::Curve;
using ornifex_cms::ParaParams;
namespace curve = ornifex_cms::curve;

// Parameters run g, a, b, c, d, e, f, as the kind 3 test at 0.02 shows: c = 1/12.92 is the slope
// of the linear toe and d = 0.04045 is where it ends. At x = 0.5 the power branch gives ((0.5 +
// 0.055) / 1.055)^2.4 ≈ 0.214.
const ParaParams kSrgb = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0, 0};

// A gamma curve is odd in both directions: a negative input gives the negated power of its
// magnitude, and the inverse undoes that sign for sign.
TEST(CurveForward, GammaMirrorsNegativeInputs) {
  const Curve g = Curve::Gamma{2.2};
  EXPECT_DOUBLE_EQ(g.eval64(-0.25), -std::pow(0.25, 2.2));
  EXPECT_DOUBLE_EQ(g.eval_inverse64(std::pow(0.25, 2.2)), 0.25);
  EXPECT_DOUBLE_EQ(g.eval_inverse64(-std::pow(0.25, 2.2)), -0.25);
  // A zero exponent inverts to the identity rather than dividing by zero.
  EXPECT_EQ(Curve(Curve::Gamma{0.0}).eval_inverse64(0.3), 0.3);
}

// An empty table acts as the identity and a single sample is a constant for any input. With four
// samples the segments are 1/3 wide, and inputs outside 0..1 take the end values.
TEST(CurveForward, TableEdges) {
  EXPECT_EQ(Curve(Curve::Table{}).eval64(0.37), 0.37);
  EXPECT_EQ(Curve(Curve::Table{{0.6f}}).eval64(0.1), 0.6f);
  EXPECT_EQ(Curve(Curve::Table{{0.6f}}).eval64(7.0), 0.6f);
  const Curve t = Curve::Table{{0.0f, 0.2f, 0.7f, 0.9f}};
  EXPECT_EQ(t.eval64(1.0), 0.9f);  // last segment, fraction 1
  EXPECT_EQ(t.eval64(1.5), 0.9f);
  EXPECT_EQ(t.eval64(-2.0), 0.0f);
  // 0.5 lies halfway between samples 1 and 2 (at 1/3 and 2/3), so it interpolates 0.2 and 0.7 to
  // 0.45.
  EXPECT_FLOAT_EQ(static_cast<float>(t.eval64(0.5)), 0.45f);
  // NaN is passed through rather than clamped to either end.
  EXPECT_TRUE(std::isnan(t.eval64(std::nan(""))));
}

TEST(CurveForward, ParametricKinds) {
  // Kind 1 is zero below -b/a, also for an unordered comparison.
  const ParaParams k1 = {2, 2, -0.5};
  // Here -b/a = 0.25, so 0.1 falls below the threshold. At 0.75, (2 · 0.75 − 0.5)^2 = 1.
  EXPECT_EQ(curve::para(1, k1, 0.1), 0.0);
  EXPECT_EQ(curve::para(1, k1, std::nan("")), 0.0);
  EXPECT_DOUBLE_EQ(curve::para(1, k1, 0.75), 1.0);
  // With a = 0 the result is 0, although (a x + b)^g would be 1.
  EXPECT_EQ(curve::para(1, {2, 0, 1}, 0.5), 0.0);
  // Kind 2 adds c.
  EXPECT_DOUBLE_EQ(curve::para(2, {2, 2, -0.5, 0.1}, 0.75), 1.1);
  // x = 0 is below -b/a = 0.25, so only c remains.
  EXPECT_DOUBLE_EQ(curve::para(2, {2, 2, -0.5, 0.1}, 0.0), 0.1);
  // Kind 3 and 4: linear toe below d.
  EXPECT_DOUBLE_EQ(curve::para(3, kSrgb, 0.02), 0.02 / 12.92);
  EXPECT_NEAR(curve::para(3, kSrgb, 0.5), 0.21404114, 1e-8);
  // Below d = 0.5 kind 4 gives c x + f = 2 · 0.25 + 0.125 = 0.625. Above it, (a x + b)^g + e =
  // 0.75 + 0.25 = 1.
  EXPECT_DOUBLE_EQ(curve::para(4, {1, 1, 0, 2, 0.5, 0.25, 0.125}, 0.25), 0.625);
  EXPECT_DOUBLE_EQ(curve::para(4, {1, 1, 0, 2, 0.5, 0.25, 0.125}, 0.75), 1.0);
  // An unknown kind 9 gives the same value as kind 4 at this point.
  EXPECT_EQ(curve::para(9, {1, 1, 0, 2, 0.5, 0.25, 0.125}, 0.75), curve::para(4, {1, 1, 0, 2, 0.5, 0.25, 0.125}, 0.75));
}

TEST(CurveInverse, Kind3OddSymmetryAndClosedForm) {
  // With b = 0 the power branch is x^2.2. With d = 0 the toe is never used for x ≥ 0, so the curve
  // mirrors like a plain gamma.
  const ParaParams pure = {2.2, 1, 0, 1, 0};  // b = d = 0: odd mirror
  const Curve c = Curve::Parametric{3, pure};
  EXPECT_DOUBLE_EQ(c.eval64(-0.4), -c.eval64(0.4));
  EXPECT_DOUBLE_EQ(c.eval_inverse64(-c.eval64(0.4)), -0.4);
  const Curve s = Curve::Parametric{3, kSrgb};
  // The sample points straddle the toe boundary 0.04045, so both branches of the closed-form
  // inverse are checked.
  for (double x : {0.0, 0.01, 0.04045, 0.2, 0.5, 0.99, 1.0}) {
    EXPECT_NEAR(s.eval_inverse64(s.eval64(x)), x, 1e-12) << x;
  }
  ASSERT_TRUE(curve::para_inverse(3, kSrgb, 0.5).has_value());
}

TEST(CurveInverse, SearchWhenNoClosedForm) {
  // a = 0 has no closed form; the search stays inside 0..1 whatever y is.
  const ParaParams flat = {2, 0, 0.5, 0.2};
  EXPECT_FALSE(curve::para_inverse(1, flat, 0.3).has_value());
  const Curve c = Curve::Parametric{2, flat};
  // Targets below and above the curve's range must still give an x clamped into 0..1.
  for (double y : {-5.0, 0.2, 0.3, 7.0}) {
    const double x = c.eval_inverse64(y);
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1.0);
  }
  // A falling curve with zero gamma inverts by search too, in the right direction.
  const ParaParams falling = {0, 1, 0, -1, 2, 0, 1};  // y = 1 - x below d = 2
  const Curve fall = Curve::Parametric{4, falling};
  ASSERT_FALSE(curve::para_inverse(4, falling, 0.5).has_value());
  EXPECT_NEAR(fall.eval_inverse64(0.25), 0.75, 1e-12);
}

TEST(CurveInverse, ParametricMatchesForwardOnAllKinds) {
  const struct {
    uint16_t kind;
    ParaParams p;
  } cases[] = {{0, {2.2}},
               {1, {2.4, 1.1, 0.05}},
               {2, {2.0, 0.9, 0.1, 0.05}},
               {3, kSrgb},
               {4, {2.4, 0.95, 0.05, 0.08, 0.05, 0.01, 0.002}}};
  for (const auto& c : cases) {
    const Curve cv = Curve::Parametric{c.kind, c.p};
    // Each of kinds 0 to 4 is sampled at ten points, and eval_inverse64 must return x within 1e-9.
    for (double x = 0.1; x <= 1.0; x += 0.1) {
      EXPECT_NEAR(cv.eval_inverse64(cv.eval64(x)), x, 1e-9) << c.kind << " at " << x;
    }
  }
}

TEST(TableInverse, FlatRunsInvertToTheirInnerEnds) {
  // Six samples make five segments. The three zeros at indices 0 to 2 form a run, and y = 0 or
  // below maps to its inner end, index 2 → 2/5.
  const std::vector<float> start = {0, 0, 0, 0.1f, 0.5f, 1};
  EXPECT_FLOAT_EQ(curve::table_inverse(start, 0.0f), 2.0f / 5.0f);
  EXPECT_FLOAT_EQ(curve::table_inverse(start, -1.0f), 2.0f / 5.0f);
  const std::vector<float> end = {0, 0.5f, 0.9f, 1, 1, 1};
  // The run of ones starts at index 3, so y = 1 maps to 3/5, the run's first sample.
  EXPECT_FLOAT_EQ(curve::table_inverse(end, 1.0f), 3.0f / 5.0f);
  const std::vector<float> constant = {0.3f, 0.3f, 0.3f};
  // A constant table inverts its value to 1, and a single sample returns y unchanged.
  EXPECT_EQ(curve::table_inverse(constant, 0.3f), 1.0f);
  EXPECT_EQ(curve::table_inverse(std::vector<float>{0.4f}, 0.7f), 0.7f);
}

TEST(TableInverse, FallingTables) {
  const std::vector<float> fall = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
  // 0.6 lies between 0.75 (index 1) and 0.5 (index 2) at fraction 0.6, so x = (1 + 0.6) / 4 = 0.4.
  EXPECT_FLOAT_EQ(curve::table_inverse(fall, 0.6f), 0.4f);
  // On a falling table, y above the top maps to 0, where the table is highest, and y below the
  // bottom maps to 1.
  EXPECT_EQ(curve::table_inverse(fall, 1.5f), 0.0f);
  EXPECT_EQ(curve::table_inverse(fall, -0.5f), 1.0f);
}

TEST(TableInverse, InvertsRandomRisingTables) {
  // A fixed seed keeps the tables identical from run to run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> step(0.001f, 0.05f);
  for (int round = 0; round < 50; ++round) {
    // Sizes run from 2 to 2 + 49 · 7 = 345 samples. Each step adds 0.001 to 0.05, so every table
    // rises strictly and need not end at 1.
    std::vector<float> s(2 + round * 7);
    float v = 0;
    for (float& x : s) x = (v += step(rng));
    const Curve c = Curve::Table{s};
    for (float x = 0.0f; x <= 1.0f; x += 0.0625f) {
      const float y = static_cast<float>(c.eval64(x));
      // The 2e-5 tolerance covers the float rounding of y before it is inverted.
      EXPECT_NEAR(curve::table_inverse(s, y), x, 2e-5) << round;
    }
  }
}

}  // namespace
