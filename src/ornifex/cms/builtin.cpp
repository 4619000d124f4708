/*
 * Builds the ten built-in profiles from primaries, white points and tone curves, and keeps each in
 * a process-wide slot created on its first request. RGB profiles get a colorant matrix adapted to
 * D50, by Bradford with a stored chad matrix when the white differs, rounded with quantise16 and
 * corrected so every row sums to the stored D50. The coated CMYK profile is parsed from bytes
 * linked into the build, with the synthetic profile as fallback when they do not parse.
 */
#include "ornifex/cms/builtin.h"

#include <cmath>
#include <mutex>

#include "ornifex/cms/check.h"
#include "ornifex/cms/synth.h"

// The generated translation unit of the build defines these.
namespace ornifex_cms::builtin::generated {
extern const uint8_t kCoatedCmykData[];
extern const size_t kCoatedCmykSize;
}  // namespace ornifex_cms::builtin::generated

namespace ornifex_cms::builtin {
namespace {

// D65 as XYZ with Y = 1 from its chromaticity x 0.3127, y 0.3290: X = x / y, about 0.9505, and Z =
// (1 - x - y) / y, about 1.0891.
constexpr Xyz3 kD65 = {0.3127 / 0.3290, 1.0, (1.0 - 0.3127 - 0.3290) / 0.3290};

Curve srgb_curve() {
  // Parametric type 3 with the sRGB constants: ((X + 0.055) / 1.055)^2.4 from X = 0.04045 up, X /
  // 12.92 below.
  return Curve::Parametric{3, {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045, 0.0, 0.0}};
}

Curve bt2020_curve() {
  // Type 3 with the BT.2020 constants: ((X + 0.099) / 1.099)^(1 / 0.45) from X = 0.081 up, X / 4.5
  // below.
  return Curve::Parametric{3, {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081, 0.0, 0.0}};
}

Profile base(ProfileClass::Kind cls, ColorSpace::Kind cs, Pcs pcs, const std::string& description) {
  Profile p;
  p.profile_class = ProfileClass::of(cls);
  p.color_space = ColorSpace{cs, 0};
  p.pcs = pcs;
  p.version = {4, 0x30};
  p.rendering_intent = 0;
  p.white_point = kD50Quantised;
  p.description = description;
  p.copyright = synth::kCopyright;
  return p;
}

Profile lab_d50() {
  // Curves-only tables of identity curves serve both directions, so Lab passes through unchanged.
  Profile p = base(ProfileClass::Kind::ColorSpace, ColorSpace::Kind::Lab, Pcs::Lab, "Lab D50 identity (Ornifex)");
  Lut l;
  l.inputs = l.outputs = 3;
  l.kind = LutKind::LutAb;
  l.stages.push_back(Stage::Curves{{Curve::Identity{}, Curve::Identity{}, Curve::Identity{}}});
  p.a2b[0] = l;
  p.b2a[0] = l;
  return std::move(p).with_encoded_bytes();
}

}  // namespace

std::span<const uint8_t> coated_cmyk_data() {
  return {generated::kCoatedCmykData, generated::kCoatedCmykSize};
}

Profile coated_cmyk_from(std::span<const uint8_t> data) {
  Result<Profile> parsed = Profile::parse(data);
  if (parsed) return std::move(parsed).value();
  return synth::coated_cmyk();
}

Profile rgb(const std::string& description, const math::Xy& red, const math::Xy& green, const math::Xy& blue,
            const Xyz3& white, const Curve& curve) {
  std::optional<Mat3> m0 = math::rgb_to_xyz_matrix(red, green, blue, white);
  // Stops the program when the primaries yield no RGB-to-XYZ matrix.
  detail::require(m0.has_value(), "built-in primaries are independent");
  Mat3 m = *m0;
  Profile p = base(ProfileClass::Kind::Display, ColorSpace::Kind::Rgb, Pcs::Xyz, description);
  // A white already at D50, within 0.001 in X and Z, needs no adaptation: each row, an XYZ
  // component over R, G and B, is only rescaled to sum to D50's component, and no chad is stored.
  if (std::fabs(white[0] - kD50[0]) < 0.001 && std::fabs(white[2] - kD50[2]) < 0.001) {
    for (size_t r = 0; r < 3; ++r) {
      const double sum = m[r][0] + m[r][1] + m[r][2];
      for (double& v : m[r]) v = v * kD50[r] / sum;
    }
  } else {
    // The chad stored in the profile is the quantised Bradford matrix, while m is adapted with the
    // unquantised one.
    const Mat3 c = math::bradford(white, kD50);
    Mat3 chad{};
    for (size_t r = 0; r < 3; ++r) {
      for (size_t k = 0; k < 3; ++k) chad[r][k] = math::quantise16(c[r][k]);
    }
    p.chad = chad;
    m = math::mul(c, m);
  }
  for (auto& row : m) {
    for (double& v : row) v = math::quantise16(v);
  }
  // The colorant vectors add up to the stored D50 exactly.
  for (size_t r = 0; r < 3; ++r) {
    // Rounding leaves each row off by a small amount; it is added to the row's largest-magnitude
    // entry, the later one on ties, where it changes the value least in proportion.
    const double diff = kD50Quantised[r] - (m[r][0] + m[r][1] + m[r][2]);
    size_t big = 0;
    for (size_t k = 1; k < 3; ++k) {
      if (std::fabs(m[r][k]) >= std::fabs(m[r][big])) big = k;
    }
    // Rounded again so the corrected entry stays on the same grid as the others.
    m[r][big] = math::quantise16(m[r][big] + diff);
  }
  p.colorants = m;
  p.rgb_trc = std::array<Curve, 3>{curve, curve, curve};
  return std::move(p).with_encoded_bytes();
}

Profile gray(const std::string& description, const Curve& curve) {
  Profile p = base(ProfileClass::Kind::Display, ColorSpace::Kind::Gray, Pcs::Xyz, description);
  p.gray_trc = curve;
  return std::move(p).with_encoded_bytes();
}

Profile build(Builtin kind) {
  using X = math::Xy;
  const X srgb_r{0.64, 0.33}, srgb_g{0.30, 0.60}, srgb_b{0.15, 0.06};
  switch (kind) {
    case Builtin::Srgb:
      return rgb("sRGB IEC61966-2.1", srgb_r, srgb_g, srgb_b, kD65, srgb_curve());
    case Builtin::DisplayP3:
      return rgb("Display P3", {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, kD65, srgb_curve());
    case Builtin::AdobeRgbCompat:
      return rgb("Adobe RGB (1998)-compatible (Ornifex)", {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, kD65,
                 Curve::Gamma{563.0 / 256.0});
    case Builtin::ProPhotoCompat:
      return rgb("ProPhoto RGB-compatible (ROMM primaries, Ornifex)", {0.7347, 0.2653}, {0.1596, 0.8404},
                 {0.0366, 0.0001}, kD50, Curve::Gamma{1.8});
    case Builtin::LinearSrgb:
      return rgb("Linear sRGB (Ornifex)", srgb_r, srgb_g, srgb_b, kD65, Curve::Gamma{1.0});
    case Builtin::Bt2020:
      return rgb("Rec. ITU-R BT.2020 (Ornifex)", {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65,
                 bt2020_curve());
    case Builtin::Gray22:
      return gray("Gray Gamma 2.2 (Ornifex)", Curve::Gamma{2.2});
    case Builtin::SGray:
      return gray("sGray (sRGB tone curve, Ornifex)", srgb_curve());
    case Builtin::LabD50:
      return lab_d50();
    case Builtin::CoatedCmyk:
      return coated_cmyk_from(coated_cmyk_data());
  }
  // Reached only for a value outside the enumeration; fatal does not return.
  detail::fatal("unknown built-in profile");
}

const Profile& profile(Builtin kind) {
  const size_t k = static_cast<size_t>(kind);
  // Checked before k indexes the fixed-size arrays below.
  detail::require(k < kCount, "unknown built-in profile");
  // One once_flag per kind: concurrent first calls build that kind once and the others wait. The
  // profiles are never deleted, so returned references stay valid for the whole run.
  static std::once_flag flags[kCount];
  static const Profile* cells[kCount] = {};
  std::call_once(flags[k], [&] { cells[k] = new Profile(build(kind)); });
  return *cells[k];
}

}  // namespace ornifex_cms::builtin
