/*
 * Geometry operations on an RgbaFloatImage: crop, resize (nearest or tent-filtered), pad with a
 * border mode or a fixed colour, autocrop to the content's bounding box, and horizontal and
 * vertical mirrors. Images are created through new_image, which checks the codec's side and pixel
 * limits before allocate turns any bad_alloc into a failure message. The filtered resize builds
 * one tap table per axis with tent_taps. It then runs a horizontal pass and a vertical pass per
 * band of output rows on premultiplied values. autocrop finds its box with autocrop_bbox and hands
 * it to crop. Parallel loops split work by output rows, and each task writes only its own rows.
 */
#include "ops/geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/fill.h"
#include "base/json.h"
#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/codecs/codec.h"

namespace ops::geometry {
namespace {

using quiba::fail;

// Decimal text of a size, for messages.
std::string text(uint64_t v) { return std::to_string(v); }
// Reads the bits as int64_t, so a size widened from a negative script value prints as negative.
std::string signed_text(uint64_t v) { return std::to_string(static_cast<int64_t>(v)); }

// A size that came from a negative 32-bit script value.
bool negative(uint64_t v) { return v > uint64_t(INT32_MAX); }

}  // namespace

// Dividing instead of multiplying keeps w * h from overflowing. The h != 0 test avoids a division
// by zero, so a zero-height image passes whenever both sides are within kMaxSide.
bool exceeds_pixel_limit(uint64_t w, uint64_t h) {
  return w > codec::kMaxSide || h > codec::kMaxSide || (h != 0 && w > codec::kMaxPixels / h);
}

// The kTooLarge message is filled with the operation name, both sides and the pixel limit. A size
// that passes goes on to allocate with the caller's allocation message.
ImageOrError new_image(uint64_t w, uint64_t h, std::string_view who, std::string_view alloc_pattern) {
  if (exceeds_pixel_limit(w, h)) return fail(quiba::fill(kTooLarge, {who, text(w), text(h), text(codec::kMaxPixels)}));
  return allocate(w, h, alloc_pattern);
}

// The casts to uint32_t rely on the caller: new_image has already applied the side limit, and crop
// passes sizes no larger than its source.
ImageOrError allocate(uint64_t w, uint64_t h, std::string_view alloc_pattern) {
  try {
    return RgbaFloatImage(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  } catch (const std::bad_alloc& e) {
    return fail(quiba::fill(alloc_pattern, {e.what()}));
  }
}

// The origin and the size are clipped to the image rather than refused. For example, width 100, x
// 90 and w 50 give x0 90 and cw 10. An origin past the edge yields a zero-sized image.
ImageOrError crop(const RgbaFloatImage& image, uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  const uint64_t width = image.width, height = image.height;
  const uint64_t x0 = std::min(x, width);
  const uint64_t y0 = std::min(y, height);
  const uint64_t cw = std::min(width - x0, w);
  const uint64_t ch = std::min(height - y0, h);
  auto made = allocate(cw, ch, kCropAllocFailed);
  if (!made) return made;
  RgbaFloatImage& out = *made;
  // Rows are copied only when there is something to copy and the source buffer holds exactly width
  // * height * 4 floats. Otherwise the freshly allocated image is returned as is.
  if (cw == 0 || ch == 0 || image.data.size() != image.pixel_count() * 4) return made;
  for (uint64_t r = 0; r < ch; ++r) {
    const float* src = image.px(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0 + r));
    std::memcpy(out.row(static_cast<uint32_t>(r)), src, static_cast<std::size_t>(cw) * 4 * sizeof(float));
  }
  return made;
}

// ---------------------------------------------------------------------------
// Resize

namespace {

// Source indices and their normalised weights for one output sample.
struct TapList {
  std::vector<uint64_t> index;
  std::vector<float> weight;
  float inv_sum = 0;  // 1 / (sum of the normalised weights), 0 when it vanishes
};

// Tent filter taps for out_n outputs over in_n inputs (both at least 1).
std::vector<TapList> tent_taps(uint64_t in_n, uint64_t out_n) {
  // When shrinking, s = out/in stretches the tent to 1/s source pixels so every input contributes.
  // When enlarging, s is 1 and the radius is one pixel.
  const float scale = static_cast<float>(out_n) / static_cast<float>(in_n);
  const float s = std::min(scale, 1.0f);
  const float radius = 1.0f / s;
  std::vector<TapList> table(out_n);
  for (uint64_t i = 0; i < out_n; ++i) {
    TapList& t = table[i];
    // Centre of output pixel i in source coordinates. Worked example, in 4 and out 2: i 0 gives c
    // 1 and taps 0..2 with raw weights 0.75, 0.75 and 0.25, which normalise to about 0.43, 0.43
    // and 0.14.
    const float c = (static_cast<float>(i) + 0.5f) / scale;
    uint64_t start = quiba::sat_cast<uint64_t>(std::max(std::floor(c - radius), 0.0f));
    uint64_t end = std::min(quiba::sat_cast<uint64_t>(std::ceil(c + radius)), in_n);
    // Forces at least one candidate index while staying below in_n.
    end = std::min(std::max(end, start + 1), in_n);
    float sum = 0;
    for (uint64_t j = start; j < end; ++j) {
      const float w = 1.0f - std::fabs(s * (static_cast<float>(j) + 0.5f - c));
      if (w > 0) {
        t.index.push_back(j);
        t.weight.push_back(w);
        sum += w;
      }
    }
    // If every tent weight came out <= 0, the sample falls back to the single nearest source index
    // with weight 1.
    if (t.index.empty()) {
      t.index.push_back(std::min(in_n - 1, quiba::sat_cast<uint64_t>(c)));
      t.weight.push_back(1.0f);
      sum = 1.0f;
    }
    for (float& w : t.weight) w /= sum;
    float total = 0;
    for (float w : t.weight) total += w;
    // After normalisation the total is close to 1. inv_sum rescales the accumulated sum by the
    // float rounding left over, and is 0 when the total vanishes.
    t.inv_sum = total > 1e-12f ? 1.0f / total : 0.0f;
  }
  return table;
}

inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// A zero target side is checked against the limits and then allocated as an empty image. Only a
// non-empty target from an empty source is refused.
ImageOrError resize_nearest(const RgbaFloatImage& image, uint64_t w, uint64_t h) {
  // An empty result keeps to the side limit like any other: no image is
  // 0 pixels wide and two billion high.
  if (w == 0 || h == 0) return new_image(w, h, "resize", kResizeNearestFailed);
  if (image.empty()) return fail(std::string(kResizeZeroSized));
  auto made = new_image(w, h, "resize", kResizeNearestFailed);
  if (!made) return made;
  RgbaFloatImage& out = *made;
  // Equal sizes copy the pixel data unchanged.
  if (w == image.width && h == image.height) {
    out.data = image.data;
    return made;
  }
  // round(i * (n - 1) / (m - 1)): the product is an exact integer, so halves
  // stay exact halves.
  auto pick = [](uint64_t i, uint64_t n, uint64_t m) -> uint32_t {
    // The endpoints map to endpoints: i 0 gives 0 and i m-1 gives n-1. A single output row or
    // column takes source index 0.
    if (m < 2) return 0;
    const double v = double(i * (n - 1)) / double(m - 1);
    return std::min(quiba::sat_round<uint32_t>(v), uint32_t(n - 1));
  };
  std::vector<uint32_t> cols(w);
  for (uint64_t x = 0; x < w; ++x) cols[x] = pick(x, image.width, w);
  quiba::pool::parallel_for(0, h, [&](std::size_t y) {
    const uint32_t sy = pick(y, image.height, h);
    const float* src = image.row(sy);
    float* dst = out.row(static_cast<uint32_t>(y));
    for (uint64_t x = 0; x < w; ++x) std::memcpy(dst + x * 4, src + std::size_t(cols[x]) * 4, 4 * sizeof(float));
  });
  return made;
}

// The horizontal pass of one source row into w premultiplied pixels
// (premultiplied as they are read, which gives the same values as a
// premultiplied copy).
void horizontal_row(const float* src, const std::vector<TapList>& htaps, float* dst) {
  // Output pixel i is built from htaps[i]. dst must hold htaps.size() * 4 floats.
  for (std::size_t i = 0; i < htaps.size(); ++i) {
    const TapList& t = htaps[i];
    float r = 0, g = 0, b = 0, a = 0;
    for (std::size_t k = 0; k < t.index.size(); ++k) {
      const float* p = src + t.index[k] * 4;
      const float wt = t.weight[k];
      r += wt * (p[0] * p[3]);
      g += wt * (p[1] * p[3]);
      b += wt * (p[2] * p[3]);
      a += wt * p[3];
    }
    float* q = dst + i * 4;
    q[0] = r * t.inv_sum;
    q[1] = g * t.inv_sum;
    q[2] = b * t.inv_sum;
    q[3] = a * t.inv_sum;
  }
}

// Output rows per task. Each task runs the horizontal pass over just the
// source rows its band needs (a few rows at band edges are done twice), so no
// whole intermediate image is ever held; every pixel's arithmetic is the same
// whatever the bands, so the result does not depend on the thread count.
constexpr uint64_t kResizeBand = 32;

// Both passes work on premultiplied values, and the final loop divides the colour by the alpha
// again.
ImageOrError resize_filtered(const RgbaFloatImage& image, uint64_t w, uint64_t h) {
  if (w == 0 || h == 0 || image.empty()) return fail(std::string(kResizeZeroSized));
  auto made = new_image(w, h, "resize", kResizeAllocFailed);
  if (!made) return made;
  RgbaFloatImage& out = *made;
  const std::vector<TapList> htaps = tent_taps(image.width, w);
  const std::vector<TapList> vtaps = tent_taps(image.height, h);
  const std::size_t stride = std::size_t(w) * 4;
  // Ceiling division, so h 100 makes 4 bands and the last covers rows 96 to 99.
  const uint64_t bands = (h + kResizeBand - 1) / kResizeBand;
  std::string failure;
  std::mutex failure_lock;
  quiba::pool::parallel_for(0, bands, [&](std::size_t band) {
    const uint64_t j0 = band * kResizeBand, j1 = std::min(h, j0 + kResizeBand);
    // Tap lists move monotonically down the source.
    uint64_t lo = UINT64_MAX, hi = 0;
    for (uint64_t j = j0; j < j1; ++j) {
      lo = std::min(lo, vtaps[j].index.front());
      hi = std::max(hi, vtaps[j].index.back());
    }
    std::vector<float> mid, acc;
    try {
      // mid holds the horizontally filtered source rows lo..hi, indexed by r - lo. Its size grows
      // with the band's vertical reach, which is large when shrinking.
      mid.resize((hi - lo + 1) * stride);
      acc.resize(stride);
    } catch (const std::bad_alloc& e) {
      // A band that cannot allocate records its message under the lock and writes none of its
      // rows. Whichever failing band writes last supplies the message returned at the end.
      const std::lock_guard<std::mutex> hold(failure_lock);
      failure = quiba::fill(kResizeAllocFailed, {e.what()});
      return;
    }
    for (uint64_t r = lo; r <= hi; ++r) horizontal_row(image.row(uint32_t(r)), htaps, mid.data() + (r - lo) * stride);
    for (uint64_t j = j0; j < j1; ++j) {
      const TapList& t = vtaps[j];
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::size_t k = 0; k < t.index.size(); ++k) {
        const float* src = mid.data() + (t.index[k] - lo) * stride;
        const float wt = t.weight[k];
        for (std::size_t v = 0; v < stride; ++v) acc[v] += wt * src[v];
      }
      const float f = t.inv_sum;
      float* dst = out.row(static_cast<uint32_t>(j));
      for (uint64_t x = 0; x < w; ++x) {
        const float* p = acc.data() + x * 4;
        // The alpha is rescaled by inv_sum and clamped to [0, 1] before it divides the colours. An
        // alpha at or below 1e-6 leaves the colour at 0.
        const float a = clamp01(f * p[3]);
        const float inv = a > 1e-6f ? 1.0f / a : 0.0f;
        float* q = dst + x * 4;
        q[0] = clamp01(f * p[0] * inv);
        q[1] = clamp01(f * p[1] * inv);
        q[2] = clamp01(f * p[2] * inv);
        q[3] = a;
      }
    }
  });
  if (!failure.empty()) return fail(std::move(failure));
  return made;
}

}  // namespace

ImageOrError resize(const RgbaFloatImage& image, uint64_t w, uint64_t h, ResizeMode mode) {
  // The negative check runs for both modes. Any mode other than Nearest takes the tent-filtered
  // path.
  if (negative(w) || negative(h)) return fail(quiba::fill(kResizeNegative, {signed_text(w), signed_text(h)}));
  if (mode == ResizeMode::Nearest) return resize_nearest(image, w, h);
  return resize_filtered(image, w, h);
}

// ---------------------------------------------------------------------------
// Pad

namespace {

// Source index of border position p (may be negative or >= n) under a mode.
int64_t border_index(int64_t p, int64_t n, BorderMode mode) {
  // n must be at least 1. Reflect with n 3 maps p -1 to 0 and p 3 to 2, so the edge pixel appears
  // twice. Wrap maps p -1 to 2.
  switch (mode) {
    case BorderMode::Replicate:
      return std::clamp<int64_t>(p, 0, n - 1);
    case BorderMode::Wrap: {
      const int64_t m = p % n;
      return m < 0 ? m + n : m;
    }
    default: {  // Reflect: period 2n, the edge pixel repeated at the fold
      int64_t m = p % (2 * n);
      if (m < 0) m += 2 * n;
      return m < n ? m : 2 * n - 1 - m;
    }
  }
}

}  // namespace

ImageOrError pad(const RgbaFloatImage& image, uint64_t top, uint64_t bottom, uint64_t left, uint64_t right,
                 uint32_t mode, std::array<float, 4> colour) {
  static constexpr const char* kNames[4] = {"r", "g", "b", "a"};
  // The colour is checked before the sizes, so a message names the first channel that is not
  // finite.
  for (int k = 0; k < 4; ++k) {
    if (!std::isfinite(colour[k])) {
      return fail(quiba::fill(kPadBadColour, {kNames[k], quiba::num_text(double(colour[k]))}));
    }
  }
  if (negative(top) || negative(bottom) || negative(left) || negative(right)) {
    return fail(quiba::fill(kPadNegative, {signed_text(top), signed_text(bottom), signed_text(left), signed_text(right)}));
  }
  // After the negative check each margin is at most INT32_MAX, so these sums cannot overflow 64
  // bits. new_image then refuses a result beyond the limits.
  const uint64_t w = uint64_t(image.width) + left + right;
  const uint64_t h = uint64_t(image.height) + top + bottom;
  auto made = new_image(w, h, "pad", kPadAllocFailed);
  if (!made) return made;
  RgbaFloatImage& out = *made;
  const auto border = static_cast<BorderMode>(mode);
  // Any mode value other than the three copy modes, and any empty source, fills the border with
  // the colour.
  const bool copies = !image.empty() &&
                      (border == BorderMode::Reflect || border == BorderMode::Wrap || border == BorderMode::Replicate);
  const int64_t sw = image.width, sh = image.height;
  quiba::pool::parallel_for(0, h, [&](std::size_t yy) {
    float* dst = out.row(static_cast<uint32_t>(yy));
    const int64_t sy = int64_t(yy) - int64_t(top);
    const bool inside_row = sy >= 0 && sy < sh;
    if (!copies && !inside_row) {
      for (uint64_t x = 0; x < w; ++x) std::memcpy(dst + x * 4, colour.data(), 4 * sizeof(float));
      return;
    }
    // In a copy mode, a row above or below the source takes its source row from border_index.
    // Columns are then resolved the same way.
    const int64_t row = inside_row ? sy : border_index(sy, sh, border);
    const float* src = image.row(static_cast<uint32_t>(row));
    for (uint64_t x = 0; x < w; ++x) {
      const int64_t sx = int64_t(x) - int64_t(left);
      if (sx >= 0 && sx < sw) {
        std::memcpy(dst + x * 4, src + sx * 4, 4 * sizeof(float));
      } else if (copies) {
        std::memcpy(dst + x * 4, src + border_index(sx, sw, border) * 4, 4 * sizeof(float));
      } else {
        std::memcpy(dst + x * 4, colour.data(), 4 * sizeof(float));
      }
    }
  });
  return made;
}

// ---------------------------------------------------------------------------
// Autocrop

std::optional<Box> autocrop_bbox(const RgbaFloatImage& image, const AutocropBackground& background, float tolerance) {
  if (image.empty()) return std::nullopt;
  auto content = [&](const float* p) {
    // Without a background colour, a pixel counts as content when its alpha exceeds the tolerance.
    // With one, a pixel with alpha <= 1e-6 never counts, and any other pixel counts when some
    // channel differs from the colour by more than the tolerance.
    if (!background.colour) return p[3] > tolerance;
    if (p[3] <= 1e-6f) return false;
    const auto& c = *background.colour;
    return !(std::fabs(p[0] - c[0]) <= tolerance && std::fabs(p[1] - c[1]) <= tolerance &&
             std::fabs(p[2] - c[2]) <= tolerance);
  };
  auto row_has = [&](uint32_t y) {
    const float* r = image.row(y);
    for (uint32_t x = 0; x < image.width; ++x)
      if (content(r + std::size_t(x) * 4)) return true;
    return false;
  };
  uint32_t top = 0;
  while (top < image.height && !row_has(top)) ++top;
  // No row has content, so there is no box.
  if (top == image.height) return std::nullopt;
  // The bottom scan stops at top, which is known to hold content. Left and right need only the
  // rows between.
  uint32_t bottom = image.height - 1;
  while (bottom > top && !row_has(bottom)) --bottom;
  uint32_t left = image.width, right = 0;
  for (uint32_t y = top; y <= bottom; ++y) {
    const float* r = image.row(y);
    for (uint32_t x = 0; x < image.width; ++x) {
      if (content(r + std::size_t(x) * 4)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  // For example, content in columns 3..5 of rows 2..4 gives Box{3, 2, 3, 3}.
  return Box{left, top, uint64_t(right) - left + 1, uint64_t(bottom) - top + 1};
}

ImageOrError autocrop(const RgbaFloatImage& image, const AutocropBackground& background, uint64_t padding,
                      float tolerance) {
  const auto box = autocrop_bbox(image, background, tolerance);
  if (!box) {
    try {
      // Without content the whole image is returned as a copy.
      return image;
    } catch (const std::bad_alloc& e) {
      return fail(quiba::fill(kAutocropAllocFailed, {e.what()}));
    }
  }
  const uint64_t W = image.width, H = image.height;
  // The padding on the left and top is cut to the room before the box. The right and bottom
  // extents are clipped at the image edge by W - x and H - y. For example, W 10, box x 3 w 3 and
  // padding 5 give px 3, x 0 and w min(10, 11) = 10.
  const uint64_t px = std::min(box->x, padding), py = std::min(box->y, padding);
  const uint64_t x = box->x - px, y = box->y - py;
  // The box lies inside the image, so these sums stay far below 2^64 unless
  // padding is huge; clip each step.
  const uint64_t pad_w = std::min(padding, W);
  const uint64_t pad_h = std::min(padding, H);
  const uint64_t w = std::min(W - x, box->w + px + pad_w);
  const uint64_t h = std::min(H - y, box->h + py + pad_h);
  return crop(image, x, y, w, h);
}

// ---------------------------------------------------------------------------
// Mirrors

void flip_h(float* values, uint64_t width, uint64_t height) {
  // Each pixel spans 4 floats. With an odd width the middle column stays in place.
  if (width < 2) return;
  for (uint64_t y = 0; y < height; ++y) {
    float* row = values + y * width * 4;
    for (uint64_t i = 0; i < width / 2; ++i) {
      float* a = row + i * 4;
      float* b = row + (width - 1 - i) * 4;
      for (int k = 0; k < 4; ++k) std::swap(a[k], b[k]);
    }
  }
}

void flip_h(RgbaFloatImage& image) { flip_h(image.data.data(), image.width, image.height); }

void flip_v(RgbaFloatImage& image) {
  // Rows are swapped in pairs from the outside in. With an odd height the middle row stays in
  // place.
  if (image.width == 0 || image.height < 2) return;
  const std::size_t stride = image.row_stride();
  for (uint32_t i = 0; i < image.height / 2; ++i) {
    std::swap_ranges(image.row(i), image.row(i) + stride, image.row(image.height - 1 - i));
  }
}

}  // namespace ops::geometry
