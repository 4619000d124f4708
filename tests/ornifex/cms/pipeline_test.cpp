/*
 * Tests Pipeline: building it from a list of stages plus an input channel count, which fixes
 * out_ch, then evaluating and optimising it. optimize() must cancel adjacent inverse stages in
 * stack order, fold consecutive matrices together with their offsets, and drop stages that are
 * close enough to the identity. Evaluation tests give exact results for the Lab and XYZ encodings,
 * clamping, channel-count changes from matrices and CLUTs, and a curves-CLUT-inverse round trip. A
 * death test covers slices shorter than the channel count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ornifex/cms/pipeline.h"

namespace {

using ornifex_cms::Clut;
using ornifex_cms::Curve;
using ornifex_cms::Mat3;
using ornifex_cms::Pipeline;
using ornifex_cms::Stage;

// Stage kinds are compared by variant index. Curves is index 0, and the nested case shows
// DecodeLabV4 is 6 and EncodeLabV2 is 9.
std::vector<size_t> tags(const Pipeline& p) {
  std::vector<size_t> t;
  for (const Stage& s : p.stages) t.push_back(s.v.index());
  return t;
}

std::array<float, 16> run_pipeline(const Pipeline& p, std::vector<float> in) {
  // Zero-filled, so channels the pipeline does not write compare as 0 in whole-array checks.
  std::array<float, 16> out{};
  p.eval(in, out);
  return out;
}

TEST(PipelineOptimize, InversePairsCancelLikeAStack) {
  Pipeline a({Stage::EncodeXyz{}, Stage::DecodeXyz{}}, 3);
  a.optimize();
  EXPECT_TRUE(a.stages.empty());
  Pipeline b({Stage::DecodeXyz{}, Stage::EncodeXyz{}}, 3);
  b.optimize();
  EXPECT_TRUE(b.stages.empty());
  // EncodeLabV2 and DecodeLabV2 cancel first. That leaves LabToXyz next to XyzToLab, which then
  // cancel as well. Only DecodeLabV4 and EncodeLabV2 remain.
  Pipeline nested({Stage::LabToXyz{}, Stage::EncodeLabV2{}, Stage::DecodeLabV2{}, Stage::XyzToLab{},
                   Stage::DecodeLabV4{}, Stage::EncodeLabV2{}},
                  3);
  nested.optimize();
  EXPECT_EQ(tags(nested), (std::vector<size_t>{6, 9}));  // v4 and v2 do not cancel
}

TEST(PipelineOptimize, MatricesMergeAndAreKeptWhenTheProductIsIdentity) {
  // The two matrices multiply to the identity in either order. For example, row 3 of b times
  // column 1 of a gives −0.5 · 2 + 1 · 1 = 0.
  const Mat3 a = {{{2, 0, 0}, {0, 4, 0}, {1, 0, 1}}};
  const Mat3 b = {{{0.5, 0, 0}, {0, 0.25, 0}, {-0.5, 0, 1}}};
  Pipeline p({Stage::matrix3(a), Stage::matrix3(b)}, 3);
  p.optimize();
  ASSERT_EQ(p.stages.size(), 1u);
  const auto* m = p.stages[0].get_if<Stage::Matrix>();
  // A merged identity is still kept as one stage, its nine entries flattened row by row.
  EXPECT_EQ(m->m, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

  Stage::Matrix first;
  first.rows = first.cols = 3;
  first.m = {1, 2, 0, 0, 1, 0, 0, 0, 3};
  first.offset = {0.5, -1, 2};
  Stage::Matrix second = first;
  second.m = {0, 1, 0, 1, 0, 0, 0, 0, 2};
  second.offset = {1, 1, 1};
  Pipeline q({Stage(first), Stage(second)}, 3);
  const std::vector<float> x = {0.25f, 0.5f, 0.75f};
  // Both stages carry offsets, so the merged stage must fold the first offset through the second
  // matrix. Evaluating before and after optimize() checks this without spelling out the product.
  const auto before = run_pipeline(q, x);
  q.optimize();
  ASSERT_EQ(q.stages.size(), 1u);
  const auto after = run_pipeline(q, x);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(after[k], before[k]);
}

TEST(PipelineOptimize, IdentityStagesAreDropped) {
  const auto curves = [](std::vector<Curve> c) { return Stage(Stage::Curves{std::move(c)}); };
  // 1.0000000001 is close enough to 1 to count as the identity, but 1.001 is not.
  const Curve almost = Curve::Gamma{1.0000000001};
  const Curve para1 = Curve::Parametric{0, {1.0}};
  const Curve para3 = Curve::Parametric{3, {1.0, 1, 0, 1, 0}};
  // Table end values 1.00001 and 1.0001 separate a dropped table from a kept one. The
  // InverseCurves stage pairs a kind-0 curve with g = 1 with an empty table, and it is dropped.
  Pipeline p({curves({almost, almost, almost}), curves({Curve::Gamma{1.001}}),
              curves({Curve::Table{{0, 0.5f, 1.0000100f}}}), curves({Curve::Table{{0, 0.5f, 1.0001f}}}),
              Stage(Stage::InverseCurves{{para1, Curve::Table{}}}), curves({para3}),
              Stage::matrix3({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}})},
             3);
  p.optimize();
  // The kept stages are the 1.001 gamma, the 1.0001 table and the kind 3 curve. The identity
  // matrix is gone.
  ASSERT_EQ(tags(p), (std::vector<size_t>{0, 0, 0}));
  EXPECT_EQ(p.stages[0].get_if<Stage::Curves>()->curves[0], Curve(Curve::Gamma{1.001}));
  // The kind 3 curve is kept, even though with b = d = 0 it maps each x ≥ 0 to x.
  EXPECT_EQ(p.stages[2].get_if<Stage::Curves>()->curves[0], para3);
  // A 1 x 1 identity is not a 3 x 3 matrix and stays.
  Stage::Matrix one;
  one.rows = one.cols = 1;
  one.m = {1};
  one.offset = {0};
  Pipeline q({Stage(one)}, 1);
  q.optimize();
  EXPECT_EQ(q.stages.size(), 1u);
}

// A 3 × 1 matrix turns one input channel into three. The output is 0.5 times each entry: 0.4821,
// 0.5, 0.41245.
TEST(PipelineEval, GrayMatricesChangeTheChannelCount) {
  Stage::Matrix up;
  up.rows = 3;
  up.cols = 1;
  up.m = {0.9642, 1.0, 0.8249};
  up.offset = {0, 0, 0};
  Pipeline p({Stage(up)}, 1);
  EXPECT_EQ(p.out_ch, 3u);
  const auto out = run_pipeline(p, {0.5f});
  EXPECT_FLOAT_EQ(out[0], 0.4821f);
  EXPECT_FLOAT_EQ(out[2], 0.41245f);
  Stage::Matrix down;
  down.rows = 1;
  down.cols = 3;
  // A 1 × 3 row that picks the middle channel, so 0.7 passes through unchanged.
  down.m = {0, 1, 0};
  down.offset = {0};
  Pipeline q({Stage(down)}, 3);
  EXPECT_EQ(q.out_ch, 1u);
  EXPECT_EQ(run_pipeline(q, {0.1f, 0.7f, 0.3f})[0], 0.7f);
}

TEST(PipelineEval, LabAndXyz) {
  Pipeline to_lab({Stage::XyzToLab{}}, 3);
  // The D50 white gives L = 100 and a = b = 0.
  auto lab = run_pipeline(to_lab, {0.9642f, 1.0f, 0.8249f});
  EXPECT_NEAR(lab[0], 100.0f, 1e-4);
  EXPECT_NEAR(lab[1], 0.0f, 1e-4);
  EXPECT_NEAR(lab[2], 0.0f, 1e-4);
  const auto neg = run_pipeline(to_lab, {-0.1f, 0.0f, 0.0f});
  const auto zero = run_pipeline(to_lab, {0.0f, 0.0f, 0.0f});
  // A negative component and a NaN component both give the same output as black.
  EXPECT_EQ(neg, zero);
  const auto nan = run_pipeline(to_lab, {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f});
  EXPECT_EQ(nan, zero);

  Pipeline round({Stage::XyzToLab{}, Stage::LabToXyz{}}, 3);
  // The second sample is very dark, so the round trip also covers the dark end of the scale.
  for (const auto& x : std::vector<std::vector<float>>{{0.2f, 0.3f, 0.1f}, {0.001f, 0.002f, 0.0015f}}) {
    const auto back = run_pipeline(round, x);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], x[k], 1e-6);
  }
}

TEST(PipelineEval, EncodingConstants) {
  // V2 Lab scales 1 to 65535/65280 = 1.00390625 of the v4 range. So L = 100 · 1.00390625 =
  // 100.390625, and a = 255 · 1.00390625 − 128 = 127.99609375.
  EXPECT_EQ(run_pipeline(Pipeline({Stage::DecodeLabV2{}}, 3), {1, 1, 1}),
            (std::array<float, 16>{100.390625f, 127.99609375f, 127.99609375f}));
  // V4 Lab: L = 100 x and a, b = 255 x − 128, so 0 → −128 and 0.5 → −0.5.
  EXPECT_EQ(run_pipeline(Pipeline({Stage::DecodeLabV4{}}, 3), {1, 0, 0.5f}), (std::array<float, 16>{100, -128, -0.5f}));
  // XYZ decodes 1 to 65535/32768 = 1.999969482421875 and 0.5 to 65535/65536.
  EXPECT_EQ(run_pipeline(Pipeline({Stage::DecodeXyz{}}, 3), {1, 0.5f, 0}),
            (std::array<float, 16>{1.999969482421875f, 0.9999847412109375f, 0}));
  // Encoding clamps to 0..1. The encoder maps the largest decodable XYZ value to exactly 1.
  EXPECT_EQ(run_pipeline(Pipeline({Stage::EncodeLabV4{}}, 3), {120, -200, 200}), (std::array<float, 16>{1, 0, 1}));
  EXPECT_EQ(run_pipeline(Pipeline({Stage::EncodeXyz{}}, 3), {-1, 4, 1.999969482421875f}), (std::array<float, 16>{0, 1, 1}));
  // Clamp limits to 0..1 but passes NaN through, unlike the Lab conversion.
  const auto c = run_pipeline(Pipeline({Stage::Clamp{}}, 4), {-1, 2, std::numeric_limits<float>::quiet_NaN(), 0.5f});
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 1);
  EXPECT_TRUE(std::isnan(c[2]));
  EXPECT_EQ(c[3], 0.5f);
}

TEST(PipelineEval, CurvesClutAndInverse) {
  // Every output is linear in the inputs, so a 2 × 2 × 2 grid reproduces it exactly under
  // interpolation. The fourth output is 1 − in[0].
  const Clut t = Clut::sample({2, 2, 2}, 4, [](std::span<const float> in, std::span<float> out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 1 - in[0];
  });
  const Curve g = Curve::Gamma{2.0};
  Pipeline p({Stage::Curves{{g, Curve::Identity{}, Curve::Table{{0, 0.25f, 1}}}}, Stage::Clut{t},
              Stage::InverseCurves{{g, Curve::Identity{}, Curve::Table{{0, 0.25f, 1}}, Curve::Identity{}}}},
             3);
  // The CLUT's four outputs set out_ch, and the inverse curves cover all four channels.
  EXPECT_EQ(p.out_ch, 4u);
  const auto out = run_pipeline(p, {0.5f, 0.3f, 0.75f});
  EXPECT_NEAR(out[0], 0.5f, 1e-6);
  EXPECT_NEAR(out[1], 0.3f, 1e-6);
  EXPECT_NEAR(out[2], 0.75f, 1e-6);
  // Channel 3 is 1 − g(0.5) = 1 − 0.25 = 0.75. The identity inverse on that channel leaves it
  // unchanged.
  EXPECT_NEAR(out[3], 0.75f, 1e-6);
}

TEST(PipelineDeath, ShortSlicesStop) {
  Pipeline p({Stage::Clamp{}}, 3);
  // The input slice holds two floats for a 3-channel pipeline, and eval must stop the process.
  std::vector<float> in(2), out(3);
  EXPECT_DEATH(p.eval(in, out), "");
}

}  // namespace
