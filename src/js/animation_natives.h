#pragma once
// The animation natives and _imageSaveTIFF, as plain functions of their
// converted arguments (the engine's table binds them).
#include <cstdint>
#include <string>

namespace js::natives {

inline constexpr std::string_view kMimeApng = "image/apng";
inline constexpr std::string_view kMimeWebp = "image/webp";
inline constexpr std::string_view kMimeTiff = "image/tiff";

// _animationCreate(w, h, loop, spool): a new animation handle, or -1 when a
// side is below 1 or the spool folder cannot be created. loop below 0 is 0,
// above 65,535 is 65,535 (0 repeats forever).
double animation_create(int32_t w, int32_t h, int32_t loop, bool spool);
// _animationAddFrame(animId, imageId, delay, offsetX, offsetY): "" or the
// error text. delay below 0 is 0, above 65,535 ms is 65,535 ms.
std::string animation_add_frame(double anim_id, double image_id, int32_t delay, int32_t x, int32_t y);
// _animationFrameCount(animId): the number of frames, or -1.
int32_t animation_frame_count(double anim_id);
// The savers: "" or the error text.
std::string animation_save_apng(double anim_id, const std::string& key);
std::string animation_save_webp(double anim_id, const std::string& key, bool lossy, float quality, double kmin,
                                double kmax);
std::string animation_save_tiff(double anim_id, const std::string& key);
std::string image_save_tiff(double image_id, const std::string& key);

}  // namespace js::natives
