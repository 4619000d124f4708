#pragma once
// Motion Blur by fast convolution: square blocks of the area, each with the
// margin its taps reach, are transformed with a two-dimensional FFT,
// multiplied by the transformed tap kernel and transformed back. The taps
// are those of the direct form, so both give the same image up to rounding;
// a cost model decides beforehand whether the transforms pay.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/fft.h"
#include "ornifex/algo/image.h"
#include "ornifex/raster/interrupt.h"

namespace ornifex_algo::blur::motion_fft {

using quiba::fft::Complex;
using quiba::fft::Direction;

// Distances the frequency form takes on; shorter and longer ones stay direct.
inline constexpr float kMinDistance = 64.0f;
inline constexpr float kMaxDistance = 2000.0f;
// Longest transform and largest transformed block.
inline constexpr std::size_t kMaxFftSize = 8192;
inline constexpr std::size_t kMaxSpectrum = 4194304;
// Memory that all workers of a run, the plan and the block list share.
inline constexpr uint64_t kBudget = uint64_t(1) << 29;  // 512 MiB

// Unsigned size arithmetic in which any overflow gives none.
namespace checked {
using U = std::optional<uint64_t>;
inline U mul(U a, U b) {
  uint64_t r = 0;
  if (!a || !b || __builtin_mul_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}
inline U add(U a, U b) {
  uint64_t r = 0;
  if (!a || !b || __builtin_add_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}
inline uint64_t ceil_div(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }
}  // namespace checked

struct Tap {
  double weight;
  int32_t dx, dy;
};

// The direct form's taps widened to doubles; none unless the angle is finite
// and |distance| lies in kMinDistance..kMaxDistance.
std::optional<std::vector<Tap>> taps(float angle, float distance);

// The smallest 2^a 3^b 5^c that is at least max(n, 64); none for 0 and above
// kMaxFftSize.
std::optional<std::size_t> fft_size(std::size_t n);

enum class Answer { Yes, No, Undecided };

// Whether blocks of side b beat the direct form over area on `threads` pool
// threads (tile side and channel count c as the tile engine would run them).
Answer worthwhile(uint64_t b, const Rect& area, int32_t tile_side, std::size_t c, std::size_t threads, float angle,
                  float distance);

// destination[column * height + row] = source[row * width + column], in
// 32 x 32 blocks; false when cancelled or the buffers are too short.
bool transpose(std::span<const Complex> source, std::span<Complex> destination, std::size_t width,
               std::size_t height, const ornifex_raster::Interrupt& interrupt);

// The direct form at one pixel of image (which must hold every tap's
// source): C values, or none when cancelled or the image is malformed.
std::optional<std::vector<float>> sample_row_point(const Image& image, int32_t x, int32_t y,
                                                   const std::vector<Tap>& taps,
                                                   const ornifex_raster::Interrupt& interrupt);

// Zero-filled buffer of n values; none above 128 MiB, the most one block's
// buffer may take.
template <typename T>
std::optional<std::vector<T>> buffer(std::size_t n) {
  if (n > (std::size_t(1) << 27) / sizeof(T)) return std::nullopt;
  return std::vector<T>(n);
}

class Plan {
 public:
  static std::optional<Plan> new_with(std::size_t b, const ornifex_raster::Interrupt& interrupt, float angle,
                                      float distance);

  // Bytes one worker needs for a block besides its input; none on overflow.
  std::optional<uint64_t> worker_bytes(std::size_t c, std::size_t b) const;
  // Bytes of the plan itself (spectrum, taps and transform tables).
  uint64_t bytes() const;

  // 2-D transform in place of ny rows of nx values; temporary and scratch
  // hold nx * ny and scratch_length() values. False when cancelled.
  bool transform(std::span<Complex> data, std::span<Complex> temporary, std::span<Complex> scratch,
                 Direction direction, const ornifex_raster::Interrupt& interrupt) const;

  // The blurred pixels of block (at most side x side) from the expanded
  // source image; none when cancelled or the source is unusable (non-finite
  // or huge samples, alpha outside 0..1).
  std::optional<std::vector<float>> filter(const Image& expanded, const Rect& block, bool alpha,
                                           const ornifex_raster::Interrupt& interrupt) const;

  // The source rect a block's taps reach.
  std::optional<Rect> expanded(const Rect& block) const;

  const std::vector<Tap>& tap_list() const { return taps_; }
  std::size_t nx() const { return nx_; }
  std::size_t ny() const { return ny_; }
  std::size_t scratch_length() const { return scratch_; }

 private:
  Plan() = default;
  std::vector<Complex> spectrum_;
  std::vector<Tap> taps_;
  std::shared_ptr<const quiba::fft::Transform> fwd_x_, fwd_y_, inv_x_, inv_y_;
  std::size_t nx_ = 0, ny_ = 0, side_ = 0, scratch_ = 0;
  float distance_ = 0.0f;
  int32_t min_dx_ = 0, max_dx_ = 0, min_dy_ = 0, max_dy_ = 0;
};

}  // namespace ornifex_algo::blur::motion_fft
