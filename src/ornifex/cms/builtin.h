#pragma once
// The ten ready-made profiles, each built once per process on first use.
#include <cstdint>
#include <span>
#include <string>

#include "ornifex/cms/math.h"
#include "ornifex/cms/profile.h"

namespace ornifex_cms {

enum class Builtin : uint8_t {
  Srgb = 0,
  DisplayP3 = 1,
  AdobeRgbCompat = 2,
  ProPhotoCompat = 3,
  LinearSrgb = 4,
  Bt2020 = 5,
  Gray22 = 6,
  SGray = 7,
  LabD50 = 8,
  CoatedCmyk = 9,
};

namespace builtin {

inline constexpr size_t kCount = 10;

// The kind's shared profile, built on the first call; never fails.
const Profile& profile(Builtin kind);
// Builds a fresh profile of the kind.
Profile build(Builtin kind);
Profile rgb(const std::string& description, const math::Xy& red, const math::Xy& green, const math::Xy& blue,
            const Xyz3& white_xyz, const Curve& curve);
Profile gray(const std::string& description, const Curve& curve);

// The stored coated-CMYK profile (generated from the synthetic model at build time).
std::span<const uint8_t> coated_cmyk_data();
// Kind 9 from given stored bytes: parsed, or the synthetic profile when the
// bytes do not parse.
Profile coated_cmyk_from(std::span<const uint8_t> data);

}  // namespace builtin
}  // namespace ornifex_cms
