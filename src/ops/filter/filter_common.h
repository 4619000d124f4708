#pragma once
// Small pieces shared by the neighbourhood filters of ops::filter: the two
// edge rules, the reading of script sizes, the window limit and a four-lane
// float vector for one RGBA pixel.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/saturate.h"
#include "base/vec4.h"
#include "ops/image/pixel_math.h"

namespace ops::filter::detail {

// Sizes and radii come from scripts as signed 32-bit integers widened with
// their sign; a negative one arrives with the top bit set and is read as 0.
inline uint64_t script_size(uint64_t v) { return (v >> 63) ? 0 : v; }
// True for such a negative one, where an operation refuses it.
inline bool negative(uint64_t v) { return (v >> 63) != 0; }

// No window gathers more than 2^24 taps (per axis for separable passes, in
// all for square windows): beyond that a tap count is no longer exact in a
// 32-bit float. Nor may one pass read more than 2^39 taps over the whole
// image, some minutes of work on a photo: a larger request (a sigma or radius
// far beyond any use, or a negative script value) would never end in
// practice. Both are outside the operations' working range, and such a call
// leaves the image unchanged.
constexpr uint64_t kMaxTaps = uint64_t(1) << 24;
constexpr uint64_t kMaxWork = uint64_t(1) << 39;

// True when `taps` reads for each of `values` outputs stay within both limits.
inline bool work_fits(uint64_t taps, uint64_t values) {
  return taps <= kMaxTaps && (values == 0 || taps <= kMaxWork / values);
}

// A window far larger than the image cannot be meant, yet the two limits
// above still let it run for minutes on a small image. So a window is also
// bounded by the image: along one axis (a separable pass, a motion path) it
// may span up to 8 times the image's larger side, and at least 4097 taps, so
// wide blurs of small images keep working. A square window reads the square
// of its side per pixel; its radius may reach the larger side (the window
// then already covers the whole image from every pixel), and at least 32.
// A window beyond that leaves the image unchanged, like the limits above.
constexpr uint64_t kMinAxisTaps = 4097;
constexpr uint64_t kMinSquareRadius = 32;

inline uint64_t larger_side(uint64_t width, uint64_t height) { return std::min(std::max(width, height), kMaxTaps); }

// True when a window of `taps` along one axis fits an image of that size.
inline bool axis_fits_image(uint64_t taps, uint64_t width, uint64_t height) {
  return taps <= std::max(kMinAxisTaps, 8 * larger_side(width, height));
}

// True when a square window of radius r fits an image of that size.
inline bool square_radius_fits_image(uint64_t r, uint64_t width, uint64_t height) {
  return r <= std::max(kMinSquareRadius, larger_side(width, height));
}

// Side 2r + 1 of a window of radius r, or 0 when it exceeds kMaxTaps.
inline uint64_t window_side(uint64_t r) { return r >= kMaxTaps / 2 ? 0 : 2 * r + 1; }

// True when a square window of radius r over a width x height image is in range.
inline bool square_window_fits(uint64_t r, uint64_t width, uint64_t height) {
  const uint64_t side = window_side(r);
  return side != 0 && side <= 4096 && square_radius_fits_image(r, width, height) &&
         work_fits(side * side, width * height);
}

// Tap count of the Gaussian kernel of sigma (the smallest odd number >= 6
// sigma, at least 3; 1 for sigma <= 0 or not a number), 0 beyond kMaxTaps.
inline uint64_t gaussian_taps(float sigma) {
  if (!(sigma > 0.0f)) return 1;
  const uint64_t m = quiba::sat_cast<uint64_t>(std::ceil(6.0f * sigma));
  const uint64_t n = (m | 1) > 3 ? (m | 1) : 3;
  return n > kMaxTaps ? 0 : n;
}

// True when a separable Gaussian of sigma over a width x height image is in range.
inline bool gaussian_fits(float sigma, uint64_t width, uint64_t height) {
  const uint64_t n = gaussian_taps(sigma);
  return n != 0 && axis_fits_image(n, width, height) && work_fits(n, width * height);
}

// Mirror rule on an axis of length n: a negative index i reads -i and an index
// i >= n reads 2n - 1 - i, repeated until inside. The two reflections compose
// to a shift by 2n - 1, so the rule is periodic with that period.
inline int64_t mirror(int64_t i, int64_t n) {
  if (i >= 0 && i < n) return i;
  const int64_t p = 2 * n - 1;
  int64_t m = i % p;
  if (m < 0) m += p;
  return m < n ? m : p - m;
}

// Clamp rule: positions outside the axis read its first or last sample.
inline int64_t clamp_index(int64_t i, int64_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Indices of the positions -r .. n - 1 + r under the mirror rule; entry k
// holds the source index of position k - r.
inline std::vector<uint32_t> mirror_table(int64_t n, int64_t r) {
  std::vector<uint32_t> t(static_cast<size_t>(n + 2 * r));
  for (int64_t k = 0; k < n + 2 * r; ++k) t[static_cast<size_t>(k)] = static_cast<uint32_t>(mirror(k - r, n));
  return t;
}
inline std::vector<uint32_t> clamp_table(int64_t n, int64_t r) {
  std::vector<uint32_t> t(static_cast<size_t>(n + 2 * r));
  for (int64_t k = 0; k < n + 2 * r; ++k) t[static_cast<size_t>(k)] = static_cast<uint32_t>(clamp_index(k - r, n));
  return t;
}

using ::ops::clamp01;

using quiba::load4;
using quiba::splat4;
using quiba::store4;
using quiba::v4f;

// An uninitialised work buffer of n values that lives for one operation.
// Large buffers are mapped on their own, aligned and advised to use huge
// pages: a full-size copy of a photo then costs a few hundred page faults
// instead of about a hundred thousand, which dominated the filters' time.
// When the memory cannot be had, ok() is false and the caller leaves the
// image unchanged.
template <typename T>
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t n) : size_(n) {
    if (n == 0) return;
    if (n > (SIZE_MAX - kHuge) / sizeof(T)) {
      size_ = 0;
      failed_ = true;
      return;
    }
    const size_t bytes = n * sizeof(T);
    if (bytes < kHuge) {
      data_ = static_cast<T*>(::operator new(bytes, std::nothrow));
    } else {
      map_len_ = bytes + kHuge;
      void* p = mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) {
        map_len_ = 0;
      } else {
        map_ = p;
        const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~uintptr_t(kHuge - 1);
        data_ = reinterpret_cast<T*>(a);
        madvise(data_, bytes, MADV_HUGEPAGE);
      }
    }
    if (!data_) {
      size_ = 0;
      failed_ = true;
    }
  }
  WorkBuffer(const T* src, size_t n) : WorkBuffer(n) {
    if (data_) std::memcpy(data_, src, n * sizeof(T));
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  ~WorkBuffer() {
    if (map_) munmap(map_, map_len_);
    else ::operator delete(data_);
  }
  bool ok() const { return !failed_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  static constexpr size_t kHuge = size_t(2) << 20;
  T* data_ = nullptr;
  size_t size_ = 0;
  void* map_ = nullptr;
  size_t map_len_ = 0;
  bool failed_ = false;
};

}  // namespace ops::filter::detail
