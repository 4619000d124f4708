/*
 * Moves pixels into Image windows from surfaces and flat buffers, and reads single samples from an
 * Image. read and read_clamped fill a window from a surface, read_flat does the same from a
 * row-major float buffer while reusing the caller's storage, and crop cuts a rect back out.
 * get_edge remaps a position outside a bounds rect by EdgeMode before reading. sample builds
 * bilinear reads on get_edge and can weight colours by alpha, and premultiply scales colours by
 * alpha in place.
 */
#include "ornifex/algo/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/saturate.h"

namespace ornifex_algo {

Image Image::read(const ornifex_raster::Surface& s, const Rect& window) {
  Image img;
  img.rect = window;
  img.channels = s.channels();
  s.read_region_into(window, img.data);
  return img;
}

Image Image::read_clamped(const ornifex_raster::Surface& s, const Rect& window, const Rect& clamp) {
  const Rect v = Rect::intersect(window, clamp);
  // An empty intersection falls back to a plain read, so a window wholly outside the clamp rect
  // reads the surface as it is rather than as edge pixels.
  if (v.empty() || v == window) return read(s, window);
  const std::vector<float> inner = s.read_region(v);
  Image img;
  img.rect = window;
  img.channels = s.channels();
  const std::size_t c = img.channels;
  // Appended row by row rather than cleared first: with a wide margin the
  // window is mostly repeated edge pixels, and clearing it first would
  // write it twice.
  img.data.reserve(*ornifex_geom::sample_count(window, c));
  const std::size_t vw = v.width();
  // For example, a window spanning x 0..10 whose clamp part spans x 3..8 gives 3 copies of the
  // left edge pixel, the 5 real pixels, then 2 copies of the right edge pixel.
  const std::size_t left = std::size_t(int64_t(v.x0) - window.x0), right = std::size_t(int64_t(window.x1) - v.x1);
  // Each distinct row is built once (the rows above and below the clamp
  // repeat the edge rows) and appended whole.
  std::vector<float> line(std::size_t(window.width()) * c);
  int64_t built = -1;
  for (int64_t y = window.y0; y < window.y1; ++y) {
    const int64_t sy = std::clamp<int64_t>(y, v.y0, int64_t(v.y1) - 1) - v.y0;
    if (sy != built) {
      const float* row = inner.data() + std::size_t(sy) * vw * c;
      const float* last = row + (vw - 1) * c;
      float* out = line.data();
      for (std::size_t i = 0; i < left; ++i, out += c) std::copy(row, row + c, out);
      out = std::copy(row, row + vw * c, out);
      for (std::size_t i = 0; i < right; ++i, out += c) std::copy(last, last + c, out);
      built = sy;
    }
    img.data.insert(img.data.end(), line.begin(), line.end());
  }
  return img;
}

void Image::read_flat(const float* data, const Rect& bounds, std::size_t channels, const Rect& window,
                      Image& into) {
  const std::size_t c = channels;
  into.rect = window;
  into.channels = c;
  // Every value is written below; a buffer of the right size is reused as it
  // is, not cleared first.
  const std::size_t n = *ornifex_geom::sample_count(window, c);
  if (into.data.size() != n) into.data.resize(n);
  if (n == 0) return;
  const Rect v = Rect::intersect(window, bounds);
  if (v.empty()) {
    std::fill(into.data.begin(), into.data.end(), 0.0f);
    return;
  }
  const std::size_t row = std::size_t(window.width()) * c;
  const std::size_t vw = v.width();
  const std::size_t left = std::size_t(int64_t(v.x0) - window.x0), right = std::size_t(int64_t(window.x1) - v.x1);
  float* out = into.data.data();
  int64_t built = 0;
  // any keeps the first row from being taken as a repeat of the unset built value 0, even when its
  // clamped row is 0.
  bool any = false;
  for (int64_t y = window.y0; y < window.y1; ++y, out += row) {
    const int64_t sy = std::clamp<int64_t>(y, v.y0, int64_t(v.y1) - 1);
    // Rows above and below the bounds repeat the edge row built just before.
    if (any && sy == built) {
      std::memcpy(out, out - row, row * sizeof(float));
      continue;
    }
    // Offsets are taken from the bounds' corner, because data holds only the bounds' pixels.
    const float* src = data + (std::size_t(sy - bounds.y0) * std::size_t(bounds.width()) +
                               std::size_t(int64_t(v.x0) - bounds.x0)) * c;
    const float* last = src + (vw - 1) * c;
    float* o = out;
    for (std::size_t i = 0; i < left; ++i, o += c) std::memcpy(o, src, c * sizeof(float));
    std::memcpy(o, src, vw * c * sizeof(float));
    o += vw * c;
    for (std::size_t i = 0; i < right; ++i, o += c) std::memcpy(o, last, c * sizeof(float));
    built = sy;
    any = true;
  }
}

std::vector<float> Image::crop(const Image& img, const Rect& r) {
  std::vector<float> out;
  if (r.empty()) return out;
  const std::size_t c = img.channels;
  out.assign(*ornifex_geom::sample_count(r, c), 0.0f);
  const Rect in = Rect::intersect(r, img.rect);
  if (in.empty()) return out;
  const std::size_t w = r.width();
  for (int64_t y = in.y0; y < in.y1; ++y) {
    float* dst = out.data() + (std::size_t(y - r.y0) * w + std::size_t(int64_t(in.x0) - r.x0)) * c;
    std::memcpy(dst, img.px(in.x0, int32_t(y)), std::size_t(in.width()) * c * sizeof(float));
  }
  return out;
}

// Reads one channel after remapping a position outside bounds by mode. The remapped position must
// still lie in the image's rect, or the result is 0, so bounds larger than the image read zeros
// beyond it.
float Image::get_edge(const Image& img, int32_t x, int32_t y, std::size_t c, EdgeMode mode, const Rect& bounds) {
  if (bounds.empty()) return 0.0f;
  if (!bounds.contains(x, y)) {
    if (mode == EdgeMode::Transparent) return 0.0f;
    if (mode == EdgeMode::Clamp) {
      x = std::clamp(x, bounds.x0, bounds.x1 - 1);
      y = std::clamp(y, bounds.y0, bounds.y1 - 1);
    } else {
      const int64_t w = bounds.width(), h = bounds.height();
      // C++ % keeps the sign of the dividend, hence the correction below: with bounds spanning x
      // 10..20, x = 7 gives -3, then 7, and so reads x 17.
      int64_t rx = (int64_t(x) - bounds.x0) % w, ry = (int64_t(y) - bounds.y0) % h;
      if (rx < 0) rx += w;
      if (ry < 0) ry += h;
      x = int32_t(bounds.x0 + rx);
      y = int32_t(bounds.y0 + ry);
    }
  }
  if (!img.holds(x, y) || c >= img.channels) return 0.0f;
  return img.px(x, y)[c];
}

void Image::sample(const Image& img, EdgeMode mode, const Rect& bounds, bool premultiplied, float* out,
                   std::size_t out_len, float x, float y) {
  for (std::size_t i = 0; i < out_len; ++i) out[i] = 0.0f;
  // Pixel centres sit at integer + 0.5, so x = 3.5 gives ix 3 and tx 0: the tap at ix1 then has
  // weight 0 and is skipped, and pixel 3 is read alone.
  const float fx = x - 0.5f, fy = y - 0.5f;
  const float flx = std::floor(fx), fly = std::floor(fy);
  const int32_t ix = quiba::sat_cast<int32_t>(flx), iy = quiba::sat_cast<int32_t>(fly);
  const float tx = fx - flx, ty = fy - fly;
  const int32_t ix1 = ornifex_geom::sat_add(ix, 1), iy1 = ornifex_geom::sat_add(iy, 1);
  const auto taps = image::bilinear_taps(ix, iy, ix1, iy1, tx, ty);
  const std::size_t ch = img.channels;
  if (!premultiplied) {
    const std::size_t n = std::min(ch, out_len);
    for (const auto& t : taps) {
      if (!(t.w > 0.0f)) continue;
      for (std::size_t c = 0; c < n; ++c) out[c] += t.w * get_edge(img, t.x, t.y, c, mode, bounds);
    }
    return;
  }
  if (ch == 0 || out_len < ch) {
    std::fprintf(stderr, "sample: output buffer shorter than the channel count\n");
    std::abort();
  }
  // Once ch ≥ 1 and out_len ≥ ch are checked, n is ch − 1, which covers the colour channels, since
  // alpha is last.
  const std::size_t n = std::min(ch - 1, out_len);
  float A = 0.0f;
  for (const auto& t : taps) {
    if (!(t.w > 0.0f)) continue;
    const float a = get_edge(img, t.x, t.y, ch - 1, mode, bounds);
    // Colours are weighted by tap weight times alpha and then divided back by the summed alpha A,
    // so a transparent neighbour adds nothing. Half opaque red and half transparent blue give red
    // with A 0.5, and where A is 0 the colours stay 0.
    for (std::size_t c = 0; c < n; ++c) out[c] += t.w * a * get_edge(img, t.x, t.y, c, mode, bounds);
    A += t.w * a;
  }
  if (out_len > 0 && ch != 1 && A > 0.0f)
    for (std::size_t c = 0; c + 1 < ch; ++c) out[c] /= A;
  // With a single channel, that channel is alpha and receives A.
  out[ch - 1] = A;
}

void image::premultiply(std::vector<float>& samples, std::size_t channels, bool alpha) {
  if (channels == 0) {
    std::fprintf(stderr, "premultiply: zero channels\n");
    std::abort();
  }
  if (!alpha || channels == 1) return;
  const std::size_t pixels = samples.size() / channels;
  for (std::size_t p = 0; p < pixels; ++p) {
    float* px = samples.data() + p * channels;
    const float a = px[channels - 1];
    for (std::size_t c = 0; c + 1 < channels; ++c) px[c] *= a;
  }
}

}  // namespace ornifex_algo
