#pragma once
// Rec. 709 luma of a straight-alpha colour, the one brightness measure of the
// colour and compositing operations: R and G products first, the B product
// last, all in 32-bit floats (white gives exactly 1).
namespace ops {

inline constexpr float kLumaR = 0.2126f;
inline constexpr float kLumaG = 0.7152f;
inline constexpr float kLumaB = 0.0722f;

inline float luma(float r, float g, float b) { return (kLumaR * r + kLumaG * g) + kLumaB * b; }
// The same weights in 64 bits, for the results that overflow in 32.
inline double luma_wide(double r, double g, double b) {
  return (double(kLumaR) * r + double(kLumaG) * g) + double(kLumaB) * b;
}

// The measurements' lumas, in 64 bits from the widened values, R and G
// products first: Rec. 709 (the perceptual hash) and Rec. 601 (sharpness).
inline double luma709_wide(double r, double g, double b) { return (0.2126 * r + 0.7152 * g) + 0.0722 * b; }
inline double luma601_wide(double r, double g, double b) { return (0.299 * r + 0.587 * g) + 0.114 * b; }

}  // namespace ops
