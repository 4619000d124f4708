#pragma once
// Blur and alpha routines shared by many filters, over plain interleaved
// float buffers of any channel count.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/color/format.h"

namespace ornifex_algo::fxutil {

// Running-sum box passes (edge pixels repeat; sums in 64-bit floats). Only
// whole rows / pixels are processed. The scratch holds channels x max(w, h).
void box_rows_n(std::vector<float>& buf, std::size_t width, std::size_t channels, std::size_t radius,
                std::vector<float>& scratch);
void box_cols_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                std::size_t radius, std::vector<float>& scratch);
void box_blur_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                std::size_t radius);
// Radii of the three box passes that approximate a Gaussian of sigma.
std::array<std::size_t, 3> gauss_box_radii(float sigma);
// Three row passes then three column passes; sigma below 0.3 leaves buf alone.
void gauss_blur_n(std::vector<float>& buf, std::size_t width, std::size_t height, std::size_t channels,
                  float sigma);

// The pixels of rect, colour multiplied by alpha when the flag is set;
// positions outside the image give zeros.
std::vector<float> premul_window(const Image& img, const Rect& rect, bool alpha);
// The float pixel format of a tile of the colour model.
ornifex_color::PixelFormat pixel_format(uint8_t model, bool alpha);
// Stops the program when a pixel has no samples or more than `most` (the 8
// that the per-pixel scratch of most effect filters holds): the adapter never
// sends such tiles, so one is a programming fault.
void require_channels(std::size_t channels, const char* who, std::size_t most = 8);
// Luma of one pixel of the colour model (alpha flag tells where alpha sits).
float luma(uint8_t model, bool alpha, const float* pixel);
// Divides colour by alpha (a > 1e-7), else sets colour to 0. n <= 8 values.
void unpremul_px(float* pixel, std::size_t n, bool alpha);
// Adds one bilinear sample (edge pixels repeat beyond bounds) to acc, which
// holds at least the image's channel count.
void add_sample_premul(const Image& img, const Rect& bounds, bool premultiplied, float* acc, std::size_t acc_len,
                       float x, float y);

}  // namespace ornifex_algo::fxutil
