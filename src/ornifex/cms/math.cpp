/*
 * Builds the 3 x 3 colorimetric matrices of the built-in profiles in double precision.
 * rgb_to_xyz_matrix scales the primaries' chromaticities so that RGB (1, 1, 1) lands on the given
 * white. bradford composes a cone-space diagonal scaling between two whites, and mul and invert
 * supply the algebra. quantise16 snaps a value to the 1/65536 grid of stored s15Fixed16 numbers.
 * The two functions that can fail return an empty optional instead of a matrix of infinities.
 */
#include "ornifex/cms/math.h"

#include <cmath>

namespace ornifex_cms::math {

// Each column is one primary's XYZ at Y = 1, that is (x/y, 1, z/y), times a scale chosen so the
// three columns sum to w. det is the determinant of the unscaled column matrix, so collinear
// primaries, or a y of 0 (which makes det non-finite), give none.
std::optional<Mat3> rgb_to_xyz_matrix(const Xy& red, const Xy& green, const Xy& blue, const Xyz3& w) {
  // Per primary x/y and (1 - x - y)/y: a, m for red, c, l for green, h, f for blue.
  const double a = red[0] / red[1], m = (1.0 - red[0] - red[1]) / red[1];
  const double c = green[0] / green[1], l = (1.0 - green[0] - green[1]) / green[1];
  const double h = blue[0] / blue[1], f = (1.0 - blue[0] - blue[1]) / blue[1];
  const double det = h * (l - m) + a * (f - l) - c * (f - m);
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  // Cramer's rule on [[a, c, h], [1, 1, 1], [m, l, f]] S = w.
  const double sr = (w[0] * (f - l) - c * (w[1] * f - w[2]) + h * (w[1] * l - w[2])) / det;
  const double sg = (a * (w[1] * f - w[2]) - w[0] * (f - m) + h * (w[2] - w[1] * m)) / det;
  const double sb = (a * (w[2] - w[1] * l) - c * (w[2] - w[1] * m) + w[0] * (l - m)) / det;
  // The middle row is just the scales: each primary has Y = 1 before scaling, so sr + sg + sb
  // equals w[1].
  return Mat3{{{a * sr, c * sg, h * sb}, {sr, sg, sb}, {m * sr, l * sg, f * sb}}};
}

Mat3 mul(const Mat3& x, const Mat3& y) {
  Mat3 r{};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (size_t k = 0; k < 3; ++k) s += x[i][k] * y[k][j];
      r[i][j] = s;
    }
  }
  return r;
}

Mat3 bradford(const Xyz3& src, const Xyz3& dst) {
  static constexpr Mat3 kB = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  static constexpr Mat3 kBinv = {{{0.9869929054667123, -0.14705425642099013, 0.15996265166373125},
                                  {0.43230526972339456, 0.5183602715367776, 0.0492912282128556},
                                  {-0.008528664575177328, 0.04004282165408487, 0.9684866957875502}}};
  const auto cone = [](const Xyz3& v) {
    Xyz3 r{};
    for (size_t i = 0; i < 3; ++i) r[i] = kB[i][0] * v[0] + kB[i][1] * v[1] + kB[i][2] * v[2];
    return r;
  };
  const Xyz3 s = cone(src), d = cone(dst);
  Mat3 diag{};
  // The destination white's cone response over the source white's, per cone, so adapting src
  // itself gives kBinv applied to d, which is dst because kBinv is used as the inverse of kB.
  for (size_t i = 0; i < 3; ++i) diag[i][i] = d[i] / s[i];
  return mul(kBinv, mul(diag, kB));
}

std::optional<Mat3> invert(const Mat3& m) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  // Expansion along row 0. Its cofactors c00..c02 are reused below as the first column of the
  // inverse, since the inverse is the transposed cofactor matrix over det.
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  Mat3 r{};
  r[0][0] = c00 / det;
  r[1][0] = c01 / det;
  r[2][0] = c02 / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// For example, 0.1 times 65536 is 6553.6, which rounds to 6554, giving 6554/65536, about
// 0.1000061.
double quantise16(double v) { return std::round(v * 65536.0) / 65536.0; }

}  // namespace ornifex_cms::math
