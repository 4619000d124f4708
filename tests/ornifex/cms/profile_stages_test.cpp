/*
 * Checks how a Profile turns its tags into stage lists in each direction: device_to_pcs and
 * pcs_to_device return a Result holding the stages and, forward, the connection space. Sample
 * profiles are altered by resetting table slots or tags, then stage types, counts and error kinds
 * are inspected, and some stage lists are run through run_stages to check values and round trips.
 */
#include <gtest/gtest.h>

#include "ornifex/cms/transform.h"
#include "profile_samples.h"

namespace {

using namespace cms_test;

// Builds a Pipeline over in_ch inputs and evaluates one pixel; the output buffer is sized from the
// pipeline's own out_ch, so callers need not know the output width.
std::vector<float> run_stages(const std::vector<Stage>& stages, size_t in_ch, std::vector<float> in) {
  const Pipeline p(stages, in_ch);
  std::vector<float> out(p.out_ch);
  p.eval(in, out);
  return out;
}

TEST(ProfileStages, CmykTablesServeEveryIntentFromSlotZero) {
  Profile p = cmyk_profile();
  // Only slot 0 of each table set remains, so every intent from 0 to 3 must fall back to it, each
  // giving four stages with a Lab V2 stage at the PCS end.
  p.a2b[1].reset();
  p.a2b[2].reset();
  p.b2a[1].reset();
  p.b2a[2].reset();
  for (uint8_t intent = 0; intent <= 3; ++intent) {
    const auto fwd = p.device_to_pcs(intent);
    ASSERT_TRUE(fwd.ok());
    EXPECT_EQ(fwd->second, Pcs::Lab);
    ASSERT_EQ(fwd->first.size(), 4u);
    EXPECT_TRUE(fwd->first.back().is<Stage::DecodeLabV2>());  // lut16 uses the legacy Lab encoding
    const auto back = p.pcs_to_device(intent);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->first.front().is<Stage::EncodeLabV2>());
    EXPECT_EQ(back->first.size(), 4u);
  }
  // With all slots, intent 3 reads the colorimetric tables.
  const Profile full = cmyk_profile();
  // Equal stage lists mean intent 3 reuses the slot 1 tables, while intent 0 keeps its own.
  EXPECT_EQ(full.pcs_to_device(3)->first, full.pcs_to_device(1)->first);
  EXPECT_NE(full.pcs_to_device(0)->first, full.pcs_to_device(1)->first);
}

TEST(ProfileStages, SingularColorantsFailOnlyAsDestination) {
  Profile p = rgb_profile();
  // Rows 0 and 1 nearly equal: determinant about 1e-13.
  p.colorants = Mat3{{{0.5, 0.25, 0.25}, {0.5, 0.25, 0.25 + 4e-13}, {0.1, 0.2, 0.7}}};
  // The forward direction still builds; only the reverse direction reports the nearly singular
  // matrix, as Invalid.
  EXPECT_TRUE(p.device_to_pcs(1).ok());
  const auto r = p.pcs_to_device(1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, CmsError::Kind::Invalid);
  EXPECT_EQ(r.error(), "singular colorant matrix");
}

TEST(ProfileStages, MatrixTrcStagesInvertEachOther) {
  const Profile p = rgb_profile();
  const auto fwd = p.device_to_pcs(0);
  const auto back = p.pcs_to_device(0);
  ASSERT_TRUE(fwd.ok() && back.ok());
  EXPECT_EQ(fwd->second, Pcs::Xyz);
  // Example: RGB 0.2, 0.5, 0.9 goes to XYZ and back and must land within 1e-5 of where it started.
  const std::vector<float> xyz = run_stages(fwd->first, 3, {0.2f, 0.5f, 0.9f});
  const std::vector<float> rgb = run_stages(back->first, 3, xyz);
  EXPECT_NEAR(rgb[0], 0.2f, 1e-5f);
  EXPECT_NEAR(rgb[1], 0.5f, 1e-5f);
  EXPECT_NEAR(rgb[2], 0.9f, 1e-5f);
}

TEST(ProfileStages, LabWithoutTablesDecodesOnly) {
  Profile p = base_profile(ProfileClass::Kind::ColorSpace, ColorSpace::Kind::Lab, Pcs::Lab);
  const auto fwd = p.device_to_pcs(1);
  ASSERT_TRUE(fwd.ok());
  EXPECT_EQ(fwd->first, (std::vector<Stage>{Stage::DecodeLabV4{}}));
  EXPECT_EQ(p.pcs_to_device(1)->first, (std::vector<Stage>{Stage::EncodeLabV4{}}));
}

TEST(ProfileStages, GrayByConnectionSpace) {
  Profile lab = gray_profile(2.0);
  lab.pcs = Pcs::Lab;
  const auto l = lab.device_to_pcs(0);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->second, Pcs::Lab);
  const std::vector<float> v = run_stages(l->first, 1, {0.5f});
  // With gamma 2.0 the input 0.5 gives 0.25, which the Lab path reports as L = 100 × 0.25 = 25,
  // with a and b exactly zero.
  EXPECT_NEAR(v[0], 25.0f, 1e-4f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.0f);
  const Profile xyz = gray_profile(2.0);
  const auto x = xyz.device_to_pcs(0);
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x->second, Pcs::Xyz);
  const std::vector<float> w = run_stages(x->first, 1, {0.5f});
  // In XYZ the same 0.25 becomes Y, and X and Z are Y scaled by the D50 white components.
  EXPECT_NEAR(w[0], 0.9642f * 0.25f, 1e-6f);
  EXPECT_NEAR(w[1], 0.25f, 1e-6f);
  EXPECT_NEAR(w[2], 0.8249f * 0.25f, 1e-6f);
  // Each reverse stage list takes three PCS channels and returns the original gray 0.5.
  EXPECT_NEAR(run_stages(xyz.pcs_to_device(0)->first, 3, w)[0], 0.5f, 1e-5f);
  EXPECT_NEAR(run_stages(lab.pcs_to_device(0)->first, 3, v)[0], 0.5f, 1e-5f);
}

TEST(ProfileStages, MissingTagsAreReported) {
  struct Case {
    Profile p;
    bool to_pcs;
    const char* message;
  };
  Profile rgb = rgb_profile();
  rgb.rgb_trc.reset();
  Profile gray = gray_profile(2.2);
  gray.gray_trc.reset();
  const Profile cmy = base_profile(ProfileClass::Kind::Output, ColorSpace::Kind::Cmy, Pcs::Lab);
  const Case cases[] = {
      {rgb, true, "RGB profile without matrix/TRC or AToB tags"},
      {rgb, false, "RGB profile without matrix/TRC or BToA tags"},
      {gray, true, "gray profile without kTRC"},
      {gray, false, "gray profile without kTRC"},
      {cmy, true, "Cmy profile without AToB tags"},
      {cmy, false, "Cmy profile without BToA tags"},
  };
  for (const Case& c : cases) {
    // Each broken profile is tried in one direction; the failure must be Unsupported with the
    // exact message, which also labels any assertion failure.
    const auto r = c.to_pcs ? c.p.device_to_pcs(0) : c.p.pcs_to_device(0);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.failure().kind, CmsError::Kind::Unsupported);
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
