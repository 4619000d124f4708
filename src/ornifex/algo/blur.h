#pragma once
// Gaussian and Box Blur. Small blurs run per tile with an exact separable
// kernel; large ones run once over the whole area as three (Gaussian) or one
// (Box) running-sum box passes, in vertical strips that stay within a fixed
// memory budget, so their cost per pixel does not grow with the radius.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"
#include "ornifex/raster/interrupt.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo {
struct FilterParams;
}  // namespace ornifex_algo

namespace ornifex_algo::blur {

// Buffers one worker reuses across lines: the current line, the next line,
// a row of floats, and the running sums of a box pass over elements wider
// than 5 floats.
struct Scratch {
  std::vector<float> cur, next, sums;
  std::vector<double> wide;
};

// One band's result: its rect and its pixels (row-major, C floats each).
struct Piece {
  Rect rect;
  std::vector<float> pixels;
};

// Fills out with the pixels of a rect (row-major, C floats per pixel).
using Reader = std::function<void(const Rect&, std::vector<float>&)>;

// Normalised Gaussian taps of standard deviation sigma (the single tap 1 for
// sigma below 0.05).
std::vector<float> gaussian_kernel(float sigma);

// Separable convolution of the tile over out (positions outside the tile
// read as transparent black); with alpha, colour is weighted by alpha.
std::vector<float> conv_sep(const Image& tile, const Rect& out, const std::vector<float>& taps_h,
                            const std::vector<float>& taps_v, bool alpha);

// conv_sep with one tap list for both directions, where a run of equal
// pixels at either end of a pixel's tap window is weighted at once by the sum
// of its taps. The margin the engine reads clamped to the image repeats the
// edge pixels, so wide kernels over small images cost what the image holds,
// not what the kernel spans. Agrees with conv_sep up to rounding, and like it
// gives each pixel from the values around it alone.
std::vector<float> conv_sep_runs(const Image& tile, const Rect& out, const std::vector<float>& taps, bool alpha);

// Receives the result of conv_sep_runs_blocks for the output columns
// [x0, x1) (relative to the output rect): its rows, (x1 - x0) pixels each.
using BlockSink = std::function<void(std::size_t x0, std::size_t x1, const std::vector<float>& pixels)>;

// conv_sep_runs handed out in blocks of columns, with buffers of about
// 1 Mi floats whatever the radius. With a clamp rect, positions beyond it
// read the nearest pixel inside it, as the margin the engine reads clamped
// to the image holds them: the tile may then be anything from the padded
// window to the clamp rect's own pixels, with the same result.
void conv_sep_runs_blocks(const Image& tile, const Rect& out, const std::vector<float>& taps, bool alpha,
                          const std::optional<Rect>& clamp, const BlockSink& sink);

// Widths of the box passes that stand in for a large Gaussian or Box Blur;
// none for small blurs and every other variant.
std::optional<std::vector<uint64_t>> box_widths(const FilterParams& params);

// One box pass of radius r: dst[j] = mean of src[j .. j + 2r] (elements of
// `elem` floats). src holds n elements, dst d (d <= n - 2r). The running
// sums are 64-bit and start again from their window once a sample that is
// not finite or beyond +-65536 has left it, so a value moves no result whose
// window does not hold it.
void box_pass(const float* src, std::size_t n, float* dst, std::size_t d, std::size_t elem, std::size_t r,
              std::vector<double>& sums);

// Runs the passes of `radii` over scratch.cur (d + 2 x sum(radii) elements)
// and writes the d elements of out.
void line_passes(float* out, std::size_t d, std::size_t elem, const std::vector<std::size_t>& radii,
                 Scratch& scratch);

// Bands of at most 64 columns, aligned to absolute multiples of 64.
std::vector<Rect> strips(const Rect& strip);

// Box passes over one strip; margins beyond bounds repeat the edge pixels.
// None when the interrupt cancels.
std::optional<std::vector<Piece>> box_blur(const Rect& bounds, const Reader& reader, const Rect& strip,
                                           std::size_t channels, bool alpha, const std::vector<uint64_t>& widths,
                                           const ornifex_raster::Interrupt& interrupt);

// The box passes over one tile image.
std::vector<float> box_passes(const Image& tile, const Rect& out, bool alpha, const std::vector<uint64_t>& widths);

// The per-tile filters of the dispatcher.
std::vector<float> gaussian(const Image& tile, const Rect& out, bool alpha, float sigma);
std::vector<float> boxed(const Image& tile, const Rect& out, bool alpha, float radius);

// Sample points (relative to the pixel) of a motion blur: ceil(|distance|) + 1
// points evenly spread over a segment of length |distance| through the pixel,
// tilted by angle degrees (counter-clockwise on screen).
std::vector<std::array<float, 2>> motion_offsets(float angle, float distance);

// One tap of a motion blur: the source pixel at (dx, dy) from the output
// pixel and its weight.
struct MotionTap {
  int32_t dx, dy;
  float weight;
};

// The taps of a motion blur: the bilinear splits of the samples of
// motion_offsets over their four neighbours, merged by offset in order of
// first appearance, so that each source pixel is read once per output pixel.
// Weights are positive and sum to 1 up to rounding.
std::vector<MotionTap> motion_taps(float angle, float distance);

// Motion Blur: the mean of the samples of motion_offsets, each split
// bilinearly over its four neighbours; positions outside the tile read as
// transparent black; with alpha, colour is weighted by alpha.
std::vector<float> motion(const Image& tile, const Rect& out, bool alpha, float angle, float distance);

// Bytes of buffers one strip of the whole-surface path may hold.
inline constexpr std::size_t kStripBudget = std::size_t(1) << 28;  // 256 MiB

// The whole-surface box path over area: the source blurred there, every
// other pixel as in the source; none when the interrupt cancels.
std::optional<ornifex_raster::Surface> apply_box_blur(const ornifex_raster::Surface& source, const Rect& area,
                                                      std::optional<Rect> clamp, const std::vector<uint64_t>& widths,
                                                      const ornifex_raster::Surface* selection,
                                                      const ornifex_raster::Interrupt& interrupt);

// The same box path over the whole of a flat image in place (the bounds'
// pixels row by row, `channels` floats each; margins repeat the edge
// pixels): the bits apply_box_blur gives for a surface holding the same
// pixels with the bounds as area and clamp. Every strip is computed from the
// source before any result is written.
void apply_box_blur_flat(std::vector<float>& samples, const Rect& bounds, std::size_t channels, bool alpha,
                         const std::vector<uint64_t>& widths);

}  // namespace ornifex_algo::blur
