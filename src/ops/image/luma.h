#pragma once
// Rec. 709 luma of a straight-alpha colour, the one brightness measure of the
// colour and compositing operations: R and G products first, the B product
// last, all in 32-bit floats (white gives exactly 1).
namespace ops {

inline constexpr float kLumaR = 0.2126f;
inline constexpr float kLumaG = 0.7152f;
inline constexpr float kLumaB = 0.0722f;

inline float luma(float r, float g, float b) { return (kLumaR * r + kLumaG * g) + kLumaB * b; }

}  // namespace ops
