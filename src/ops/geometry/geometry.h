#pragma once
// Size and orientation operations. Size-changing operations return a new image
// and leave their source untouched; a refused one hands back its message.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::geometry {

using ImageOrError = quiba::Result<RgbaFloatImage>;

// Texts of the size-changing operations.
inline constexpr std::string_view kResizeZeroSized = "resize: zero-sized image";
inline constexpr std::string_view kResizeAllocFailed = "resize: alloc failed: {}";
inline constexpr std::string_view kResizeNearestFailed = "Failed to allocate resized image: {}";
inline constexpr std::string_view kResizeNegative = "resize: negative size {}x{}";
inline constexpr std::string_view kPadBadColour = "pad: fill colour component {} is {} — expected a finite value in [0,1]";
inline constexpr std::string_view kPadNegative = "pad: negative amount (top {}, bottom {}, left {}, right {})";
inline constexpr std::string_view kPadAllocFailed = "Failed to create padded image: {}";
inline constexpr std::string_view kTooLarge = "{}: output size {}x{} exceeds the limit of {} pixels";

// Whether a w x h image is beyond the decoders' pixel limit (more than 2^28
// pixels, or more than 2^20 along a side), which no operation's result may
// exceed; checked without overflow.
bool exceeds_pixel_limit(uint64_t w, uint64_t h);

// A new zero-filled w x h image, or a message naming `who`: sizes above the
// decoders' pixel limit (checked without overflow) and a failed allocation
// (alloc_pattern filled with the allocator's description) are refused.
ImageOrError new_image(uint64_t w, uint64_t h, std::string_view who, std::string_view alloc_pattern);
// The same without the size limit, for results no larger than an image that
// already exists (w and h must fit in 32 bits).
ImageOrError allocate(uint64_t w, uint64_t h, std::string_view alloc_pattern);

inline constexpr std::string_view kCropAllocFailed = "Failed to create cropped image: {}";
inline constexpr std::string_view kAutocropAllocFailed = "autocrop: clone all-bg image: {}";

// The block of at most w x h pixels whose top-left pixel is (min(x, W), min(y, H)),
// clipped to the image. A rectangle outside the image gives an image with zero
// width or height, not an error. Runs on the calling thread.
ImageOrError crop(const RgbaFloatImage& image, uint64_t x, uint64_t y, uint64_t w, uint64_t h);

enum class ResizeMode : uint8_t { Bilinear = 0, Nearest = 1, Bicubic = 3 };

// Nearest: a plain nearest-neighbour pick. Every other mode: a separable
// tent filter over premultiplied alpha that averages when shrinking and
// interpolates between pixel centres when enlarging; colour comes back
// un-premultiplied and clamped to 0..1. Rows run in parallel; the result does
// not depend on the thread count. Sizes arrive widened from 32-bit script
// integers, so one above 2^31 is a negative size and is refused.
ImageOrError resize(const RgbaFloatImage& image, uint64_t w, uint64_t h, ResizeMode mode);

// How pad fills the border.
enum class BorderMode : uint32_t {
  Constant = 0,   // the fill colour
  Reflect = 1,    // the image mirrored at its edge (edge pixel repeated: ...cba|abc...)
  Wrap = 2,       // the image repeated
  Replicate = 3,  // the edge pixel repeated
};

// (W + left + right) x (H + top + bottom), the image at (left, top), the border
// filled as the mode says (unknown modes and an empty image fill with the
// colour). The colour must be finite in every component.
ImageOrError pad(const RgbaFloatImage& image, uint64_t top, uint64_t bottom, uint64_t left, uint64_t right,
                 uint32_t mode, std::array<float, 4> colour);

// What autocrop trims: transparent pixels, or pixels of one colour.
struct AutocropBackground {
  std::optional<std::array<float, 3>> colour;  // none: transparent
};

struct Box {
  uint64_t x = 0, y = 0, w = 0, h = 0;
};

// The smallest box that holds every pixel that is not background; none when
// there is no such pixel (or no pixel at all).
std::optional<Box> autocrop_bbox(const RgbaFloatImage& image, const AutocropBackground& background, float tolerance);

// The crop of that box grown by padding on every side and clipped to the
// image; an unchanged copy when every pixel is background.
ImageOrError autocrop(const RgbaFloatImage& image, const AutocropBackground& background, uint64_t padding,
                        float tolerance);

// Mirrors every row left-right, in place (values of width * height pixels).
void flip_h(float* values, uint64_t width, uint64_t height);
void flip_h(RgbaFloatImage& image);
// Mirrors the rows top-bottom, in place.
void flip_v(RgbaFloatImage& image);

}  // namespace ops::geometry
