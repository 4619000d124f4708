// The stage lists of a profile in both directions (device to PCS and back).
#include "ornifex/cms/math.h"
#include "ornifex/cms/profile.h"

namespace ornifex_cms {
namespace {

using Stages = std::pair<std::vector<Stage>, Pcs>;

// The table slot an intent reads: perceptual, relative colorimetric and
// saturation have their own; absolute colorimetric shares the colorimetric one.
size_t slot_of(uint8_t intent) { return intent <= 2 ? intent : 1; }

const Lut* pick(const std::array<std::optional<Lut>, 3>& slots, uint8_t intent) {
  const size_t k = slot_of(intent);
  if (slots[k]) return &*slots[k];
  if (slots[0]) return &*slots[0];
  return nullptr;
}

// The stage that reads PCS values into the working form (Decode*) or writes
// them back (Encode*): XYZ, or Lab in the older encoding 16-bit tables use or
// in the current one.
template <class Xyz, class LabV2, class LabV4>
Stage pcs_stage(Pcs pcs, bool lab_v2) {
  if (pcs != Pcs::Lab) return Xyz{};
  if (lab_v2) return LabV2{};
  return LabV4{};
}

Stage decode_pcs(Pcs pcs, bool lab_v2) {
  return pcs_stage<Stage::DecodeXyz, Stage::DecodeLabV2, Stage::DecodeLabV4>(pcs, lab_v2);
}

Stage encode_pcs(Pcs pcs, bool lab_v2) {
  return pcs_stage<Stage::EncodeXyz, Stage::EncodeLabV2, Stage::EncodeLabV4>(pcs, lab_v2);
}

// The PCS a profile's data space is, for an XYZ or Lab profile: its values
// need only the PCS encoding, no table.
std::optional<Pcs> pcs_space(const ColorSpace& cs) {
  if (cs.kind == ColorSpace::Kind::Xyz) return Pcs::Xyz;
  if (cs.kind == ColorSpace::Kind::Lab) return Pcs::Lab;
  return std::nullopt;
}

Stage matrix(size_t rows, size_t cols, std::vector<double> m) {
  Stage::Matrix s;
  s.rows = rows;
  s.cols = cols;
  s.m = std::move(m);
  s.offset.assign(rows, 0.0);
  return Stage(std::move(s));
}

}  // namespace

Result<Stages> Profile::device_to_pcs(uint8_t intent) const {
  if (const Lut* lut = pick(a2b, intent)) {
    std::vector<Stage> s = lut->stages;
    s.push_back(decode_pcs(pcs, lut->kind == LutKind::Lut16));
    return Stages{std::move(s), pcs};
  }
  if (const std::optional<Pcs> own = pcs_space(color_space)) return Stages{{decode_pcs(*own, false)}, *own};
  switch (color_space.kind) {
    case ColorSpace::Kind::Rgb: {
      if (!colorants || !rgb_trc) return CmsError::unsupported(profile::kMsgRgbNoAtoB);
      const Mat3& m = *colorants;
      std::vector<Stage> s;
      s.push_back(Stage::Curves{{(*rgb_trc)[0], (*rgb_trc)[1], (*rgb_trc)[2]}});
      s.push_back(Stage::matrix3(m));
      return Stages{std::move(s), Pcs::Xyz};
    }
    case ColorSpace::Kind::Gray: {
      if (!gray_trc) return CmsError::unsupported(profile::kMsgGrayNoTrc);
      std::vector<Stage> s;
      s.push_back(Stage::Curves{{*gray_trc}});
      if (pcs == Pcs::Lab) {
        s.push_back(matrix(3, 1, {100.0, 0.0, 0.0}));
        return Stages{std::move(s), Pcs::Lab};
      }
      s.push_back(matrix(3, 1, {kD50[0], kD50[1], kD50[2]}));
      return Stages{std::move(s), Pcs::Xyz};
    }
    default:
      return CmsError::unsupported(profile::format(profile::kMsgNoAtoB, {to_string(color_space)}));
  }
}

Result<Stages> Profile::pcs_to_device(uint8_t intent) const {
  if (const Lut* lut = pick(b2a, intent)) {
    std::vector<Stage> s;
    s.reserve(lut->stages.size() + 1);
    s.push_back(encode_pcs(pcs, lut->kind == LutKind::Lut16));
    s.insert(s.end(), lut->stages.begin(), lut->stages.end());
    return Stages{std::move(s), pcs};
  }
  if (const std::optional<Pcs> own = pcs_space(color_space)) return Stages{{encode_pcs(*own, false)}, *own};
  switch (color_space.kind) {
    case ColorSpace::Kind::Rgb: {
      if (!colorants || !rgb_trc) return CmsError::unsupported(profile::kMsgRgbNoBtoA);
      const std::optional<Mat3> inv = math::invert(*colorants);
      if (!inv) return CmsError::invalid(profile::kMsgSingularColorants);
      std::vector<Stage> s;
      s.push_back(Stage::matrix3(*inv));
      s.push_back(Stage::InverseCurves{{(*rgb_trc)[0], (*rgb_trc)[1], (*rgb_trc)[2]}});
      return Stages{std::move(s), Pcs::Xyz};
    }
    case ColorSpace::Kind::Gray: {
      if (!gray_trc) return CmsError::unsupported(profile::kMsgGrayNoTrc);
      std::vector<Stage> s;
      const bool lab = pcs == Pcs::Lab;
      s.push_back(lab ? matrix(1, 3, {0.01, 0.0, 0.0}) : matrix(1, 3, {0.0, 1.0, 0.0}));
      s.push_back(Stage::InverseCurves{{*gray_trc}});
      return Stages{std::move(s), lab ? Pcs::Lab : Pcs::Xyz};
    }
    default:
      return CmsError::unsupported(profile::format(profile::kMsgNoBtoA, {to_string(color_space)}));
  }
}

}  // namespace ornifex_cms
