#pragma once
// The ICC version 4.3 writer. Deterministic: a fixed creation date and no
// identifying fields, so one profile always encodes to the same bytes. It
// never fails; a table it cannot express is left out of the profile.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ornifex/cms/profile.h"

namespace ornifex_cms::write {

// The whole profile.
std::vector<uint8_t> encode(const Profile& profile);
// A multiLocalizedUnicodeType element with one en-US record.
std::vector<uint8_t> mluc(const std::string& text);
// An XYZType element.
std::vector<uint8_t> xyz_type(const Xyz3& xyz);
// One curve element ("curv" or "para").
std::vector<uint8_t> curve_elem(const Curve& curve);
// A lutAtoBType (a_to_b) or lutBtoAType element; none when the stage list
// does not fit the pattern of that direction.
std::optional<std::vector<uint8_t>> encode_ab(const Lut& lut, bool a_to_b);
// A lut8Type or lut16Type element; none when the stage list does not fit.
std::optional<std::vector<uint8_t>> encode_lut8_16(const Lut& lut);

// Number encodings of the writer.
int32_t s15_fixed16(double x);
uint16_t u16_value(float v);
uint8_t u8_value(float v);

}  // namespace ornifex_cms::write
