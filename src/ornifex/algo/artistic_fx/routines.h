#pragma once
// The toolkit the gallery effects are built from: lattice hash and noises,
// procedural surfaces, relief shading, edge detection, smoothing of the
// working window and the row-parallel helpers. Every pattern is a function
// of absolute image coordinates and fixed seeds, so a pixel gets the same
// value whatever tile renders it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "ornifex/algo/artistic_fx/render.h"
#include "ornifex/algo/hash.h"

namespace ornifex_algo::artistic_fx {

using ornifex_algo::hash_mix;
using ornifex_algo::hash_unit;

// The component of a unit diagonal light direction, 1/sqrt(2).
inline constexpr float kDiagonal = 0.70710677f;

// The floating remainder of a by d, made non-negative by adding |d|.
float mod_pos(float a, float d);

// Uniform value of the key (i * kKeyX) ^ (j * kKeyY) ^ (seed * kKeySeed).
float cell_hash(int32_t i, int32_t j, uint32_t seed);
// Smooth (cubic-faded) bilinear interpolation of cell_hash at the lattice
// points around (x, y); exactly the corner hash at integer points.
float value_noise(uint32_t seed, float x, float y);
// Three octaves of value_noise, in [0, 1).
float fbm(uint32_t seed, float x, float y);
// Woven threads of the period, mixed with noise by `mix`.
float weave(float x, float y, float period, float mix);
// Streaky noise stretched along the direction (1, slope).
float strokes(int32_t x, int32_t y, int32_t slope, uint32_t seed, float length, float width);
// Height field of a surface: "sandstone", "frosted", "tinyLens", "brick",
// "burlap", "canvas", "blocks"; any other word is flat (0.5).
float texture(std::string_view kind, float x, float y, float scale);
// texture() at every pixel of the window and one pixel around it, row by
// row: (w + 2) x (h + 2) values, the first at the window's top-left pixel
// less one in x and y.
std::vector<float> texture_grid(std::string_view kind, const Win& window, float scale);
// Unit light direction in image axes (y down) of a light word; "top" and
// any unknown word give (0, -1).
std::pair<float, float> light_dir(std::string_view word);
// Shades the window by the slopes of a texture lit from `light`; relief 0
// (or a flat texture) changes nothing.
void texturize(Win& window, std::string_view kind, std::string_view light, bool invert, float scaling, float relief);

// Cellular noise: the two nearest site distances and the nearest site.
struct Voronoi {
  float f1, f2, sx, sy;
};
Voronoi voronoi(uint32_t seed, float x, float y, float cell);

// Sobel gradients of a one-channel buffer (edges clamped), scaled by 1/8.
struct Gradients {
  std::vector<float> gx, gy;
};
Gradients sobel(const std::vector<float>& buffer, std::size_t w, std::size_t h);
// sqrt(gx^2 + gy^2) of sobel.
std::vector<float> grad_mag(const std::vector<float>& buffer, std::size_t w, std::size_t h);

// v + (v - blurred) * amount per channel; amount <= 0 or sigma < 0.3 change
// nothing.
void unsharp(Win& window, float sigma, float amount);
// Four-quadrant Kuwahara filter on luminance variance.
void kuwahara(Win& window, std::size_t size);
// Box blur of radius r along lines of step (dx, dy), dx in {0, 1} and dy in
// {-1, 0, 1}, on a buffer of `channels` samples per pixel (1 or 3).
void line_blur(std::vector<float>& buffer, std::size_t channels, std::size_t w, std::size_t h, int32_t dx, int32_t dy,
               std::size_t radius);
// The Paint Daubs brush radius of an entry.
std::size_t daubs_radius(const GalleryEffect& effect);

// The soft step t^2 (3 - 2t) of t = (v - e0) / (e1 - e0) clamped to 0..1;
// a hard step at e1 when the edges (nearly) coincide. Falls when e0 > e1.
float smoothstep(float e0, float e1, float v);

// Per-channel mapping of an RGB triple.
template <typename F>
Rgb map(const Rgb& rgb, F&& f) {
  return {f(rgb[0]), f(rgb[1]), f(rgb[2])};
}

// Calls row_fn(row, row_data) for every row of w elements of buffer, on the
// shared pool; returns when all rows are done. A row function writes only
// its own row.
template <typename F>
void par_rows(std::vector<float>& buffer, std::size_t w, F&& row_fn) {
  const std::size_t width = w ? w : 1;
  quiba::pool::parallel_for(0, buffer.size() / width, [&](std::size_t row) { row_fn(row, buffer.data() + row * width); });
}
// The same over two equally shaped buffers side by side.
template <typename F>
void par_rows2(std::vector<float>& a, std::vector<float>& b, std::size_t w, F&& row_fn) {
  const std::size_t width = w ? w : 1;
  const std::size_t rows = std::min(a.size(), b.size()) / width;
  quiba::pool::parallel_for(0, rows, [&](std::size_t row) { row_fn(row, a.data() + row * width, b.data() + row * width); });
}

}  // namespace ornifex_algo::artistic_fx
