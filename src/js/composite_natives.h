#pragma once
// The compositing and pixel access natives as plain functions of their
// converted arguments.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace js::natives {

inline constexpr std::string_view kPixelOutOfBounds = "pixel ({},{}) out of bounds {}×{}";
// Only when an image combined with itself cannot be copied for reading.
inline constexpr std::string_view kSelfCopyFailed = "cannot copy image {} to combine it with itself";

// Two-image natives: "invalid image handle(s) {}/{}" when either is missing;
// an image combined with itself reads an unchanged copy. A failure of the
// operation is answered between double quotes, escaped. A blend factor that
// is NaN or infinite is refused after the lookups, as it is: "blend: factor
// must be a finite number, got NaN" (blendAt likewise), the image unchanged.
std::string blend(double id, double other_id, float factor, int32_t mode);
std::string blend_at(double id, double other_id, int32_t x, int32_t y, float factor, int32_t mode);
std::string apply_mask(double id, double mask_id);
// Images of different sizes leave this image untouched; always "" once both exist.
std::string difference_map(double id, double reference_id);

// "invalid image handle {}" / "invalid reference handle {}", then the colour
// match's own text, unquoted.
std::string color_match(double id, double reference_id);

// {"r":..,"g":..,"b":..,"a":..} or an error object; coordinates compare as
// unsigned 32-bit numbers, so a negative one is out of bounds.
std::string get_pixel(double id, int32_t x, int32_t y);
// Writes max(0, min(1, v)) for each component; "" or a plain message.
std::string set_pixel(double id, int32_t x, int32_t y, float r, float g, float b, float a);
// colour: r, g, b (missing 0), a (missing 1); the rectangle is clipped; nothing
// happens unless w > 0 and h > 0. "" or "invalid image handle {}".
std::string fill_rectangle(double id, int32_t x, int32_t y, int32_t w, int32_t h,
                           const std::vector<float>& colour);

}  // namespace js::natives
