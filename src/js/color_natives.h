#pragma once
// The colour and tone natives as plain functions of their converted
// arguments: look the image up, run its adapter, answer "" or a message
// ("invalid image handle {}" for an id that names no image).
#include <cstdint>
#include <string>
#include <vector>

namespace js::natives {

std::string brightness(double id, float factor);
std::string contrast(double id, float factor);
std::string invert(double id);
std::string grayscale(double id);
std::string premultiply_alpha(double id);
std::string saturation(double id, float factor);
std::string hue(double id, float degrees);
std::string vignette(double id, float strength);
std::string threshold(double id, float value);
std::string smoothstep(double id, float lo, float hi);
std::string sepia(double id);
std::string posterize(double id, float levels);
std::string solarize(double id, float threshold);
std::string tint(double id, float r, float g, float b, float strength);
std::string color_jitter(double id, float brightness, float contrast, float saturation, float hue);
std::string adjust_alpha(double id, float value, int32_t mode, const std::vector<float>& rect);
std::string remove_white_background(double id, float threshold, float feather);
std::string shadows_highlights(double id, float shadows, float highlights);

}  // namespace js::natives
