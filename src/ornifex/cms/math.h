#pragma once
// Colorimetric helpers of the built-in profiles: RGB primaries to XYZ,
// Bradford adaptation, 3 x 3 algebra and the s15Fixed16 quantisation.
#include <array>
#include <optional>

#include "ornifex/cms/pipeline.h"
#include "ornifex/cms/profile.h"

namespace ornifex_cms::math {

using Xy = std::array<double, 2>;

// The matrix from linear RGB to XYZ (rows X, Y, Z; columns red, green, blue)
// whose white is `white_xyz`; none when the primaries are dependent.
std::optional<Mat3> rgb_to_xyz_matrix(const Xy& red, const Xy& green, const Xy& blue, const Xyz3& white_xyz);
// Bradford chromatic adaptation from one white to another.
Mat3 bradford(const Xyz3& source_white, const Xyz3& destination_white);

Mat3 mul(const Mat3& a, const Mat3& b);
// Inverse by cofactors; none when the determinant is not finite or below
// 1e-12 in magnitude.
std::optional<Mat3> invert(const Mat3& m);
// Nearest multiple of 1/65536, halves away from zero.
double quantise16(double v);

}  // namespace ornifex_cms::math
