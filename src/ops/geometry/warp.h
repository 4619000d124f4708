#pragma once
// Coordinate-remapping operations: the perspective warp and the rotations
// built on it, the same-size distortions and the polar warp. Every warp maps
// each output pixel back into the source and samples it there.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "ops/geometry/geometry.h"
#include "ops/image/rgba_image.h"

namespace ops::geometry {

// A homography as nine floats in column-major order: (a, d, g, b, e, h, c, f, i)
// for the row-major matrix [a b c; d e f; g h i], mapping source to destination.
using Homography = std::array<float, 9>;

inline constexpr std::string_view kSingularHomography = "warp_perspective_aa: singular homography";
inline constexpr std::string_view kWarpAllocFailed = "warp_perspective_aa: alloc failed: {}";
inline constexpr std::string_view kWarpEmpty = "warp_perspective_aa: zero-sized image";
inline constexpr std::string_view kWarpBadSize = "warp_perspective_aa: output size {}x{} must be at least 1x1";
inline constexpr std::string_view kKaleidoscopeSegments = "kaleidoscope: segments must be at least 1, got {}";
inline constexpr std::string_view kEmptyImage = "empty image";
inline constexpr std::string_view kPolarAllocFailed = "warpPolar: alloc failed: {}";

// A new dw x dh image: each output pixel mapped back through the inverse of m
// and sampled (nearest, or bilinear for every other mode). With the
// transparent border, taps outside the source are transparent and bilinear
// pixels whose footprint straddles the source edge are supersampled, so
// silhouettes come out anti-aliased; otherwise edge pixels repeat. A matrix
// without a finite inverse, an empty source and an empty or negative output
// size are refused. Rows run in parallel; the result does not depend on the
// thread count.
ImageOrError warp_perspective_aa(const RgbaFloatImage& src, uint64_t dw, uint64_t dh, const Homography& m,
                                 ResizeMode mode, bool transparent);

// Rotates about the centre by degrees (a positive angle turns the x axis
// towards the y axis, which grows downward), keeping the size; the corners
// are clipped.
void rotate(RgbaFloatImage& image, float degrees);
// The same into a canvas grown to hold the whole rotated image.
void rotate_expand(RgbaFloatImage& image, float degrees);

// The distortions below work in place; they refuse only when the working
// buffer cannot be had ("{name}: alloc failed: {}"), changing nothing.

// Mirror-slice symmetry about (cx, cy) with wedges of 2 pi / segments.
quiba::Status kaleidoscope(RgbaFloatImage& image, int32_t segments, int32_t rotation_degrees, float cx, float cy);
// Turns pixels within radius of (cx, cy) by up to degrees, most at the centre.
quiba::Status swirl(RgbaFloatImage& image, float cx, float cy, float radius, float degrees);
// Sinusoidal displacement: freq_x is the period in rows of the horizontal
// shift, freq_y the period in columns of the vertical one.
quiba::Status wave(RgbaFloatImage& image, float amplitude_x, float amplitude_y, float freq_x, float freq_y);
// Barrel (positive amount) or pincushion (negative) inside radius of (cx, cy).
quiba::Status fisheye(RgbaFloatImage& image, float cx, float cy, float radius, float amount);

// The image wrapped round a ring into an S x S square (S = out_size when
// above 0, else the larger side): the top row on the inner circle of radius
// inner_ratio * S / 2, the x axis once round, starting left of the centre.
ImageOrError warp_polar(const RgbaFloatImage& image, int32_t out_size, float inner_ratio);

}  // namespace ops::geometry
