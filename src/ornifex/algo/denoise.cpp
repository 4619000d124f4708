/*
 * Splits a tile into a luma plane and, for non-grey models with at least three channels, two
 * colour planes (Lab channels are taken directly, other colour models become B-Y and R-Y). Luma
 * may be softened near 8-pixel block borders, is then smoothed by a self-guided filter, and may be
 * sharpened by unsharp masking; the colour planes are smoothed by filters guided by that luma. The
 * planes cover the whole tile while the result covers only out, so the last loop maps each output
 * pixel back to its tile index before rebuilding the channels.
 */
#include "ornifex/algo/denoise.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::denoise {

// Works as q = a I + b per window, with a = cov(I, p) / (var(I) + eps) and b = mean(p) - a
// mean(I); where the variance is small next to eps, a tends to 0 and the output tends to the local
// mean of p.
std::vector<float> guided(const std::vector<float>& i, const std::vector<float>& p, std::size_t width,
                          std::size_t height, std::size_t radius, float eps) {
  const std::size_t n = width * height;
  std::vector<float> four(n * 4);
  for (std::size_t k = 0; k < n; ++k) {
    four[k * 4] = i[k];
    four[k * 4 + 1] = p[k];
    four[k * 4 + 2] = i[k] * i[k];
    four[k * 4 + 3] = i[k] * p[k];
  }
  fxutil::box_blur_n(four, width, height, 4, radius);
  std::vector<float> ab(n * 2);
  for (std::size_t k = 0; k < n; ++k) {
    const float mi = four[k * 4], mp = four[k * 4 + 1], mii = four[k * 4 + 2], mip = four[k * 4 + 3];
    // The variance is floored at 0 because mii - mi * mi may come out slightly negative through
    // rounding.
    const float a = (mip - mi * mp) / (eps + std::max(mii - mi * mi, 0.0f));
    ab[k * 2] = a;
    ab[k * 2 + 1] = mp - a * mi;
  }
  // Averaging a and b over the same windows before applying them gives each pixel the mean of the
  // fits of every window covering it.
  fxutil::box_blur_n(ab, width, height, 2, radius);
  std::vector<float> q(n);
  for (std::size_t k = 0; k < n; ++k) q[k] = ab[k * 2] * i[k] + ab[k * 2 + 1];
  return q;
}

namespace {

enum class Split { Grey, Rgb, Lab, Converted };

// Models 0, 1 and 7 are filtered on the first channel alone, 3 as RGB in place, 5 as Lab in place,
// and any other through an RGBA conversion.
Split split_of(uint8_t model) {
  switch (model) {
    case 0:
    case 1:
    case 7:
      return Split::Grey;
    case 3:
      return Split::Rgb;
    case 5:
      return Split::Lab;
    default:
      return Split::Converted;
  }
}

// Floor modulo 8 of a surface position.
int64_t mod8(int64_t v) { return ((v % 8) + 8) % 8; }
// Positions 7 and 0 modulo 8 lie on either side of a block border, for example surface columns 15
// and 16. Using surface positions keeps the borders aligned across tiles.
bool near_block_edge(int64_t v) {
  const int64_t m = mod8(v);
  return m == 7 || m == 0;
}

}  // namespace

std::vector<float> reduce_noise(const Image& tile, const Rect& out, const TileContext& ctx, const Settings& st) {
  const float strength = std::clamp(st.strength, 0.0f, 10.0f);
  const float s = strength / 10.0f;
  const float c = std::clamp(st.colour, 0.0f, 100.0f) / 100.0f;
  const float h = std::clamp(st.sharpen, 0.0f, 100.0f) / 100.0f;
  const float preserve = std::clamp(st.preserve_details, 0.0f, 100.0f);
  std::vector<float> result = Image::crop(tile, out);
  const std::size_t w = tile.rect.width(), ht = tile.rect.height(), ch = tile.channels;
  // Returns the crop unchanged when every step is off or the tile is empty; written negatively,
  // the test also treats a NaN setting as off.
  if ((!(s > 0.0f) && !(c > 0.0f) && !(h > 0.0f) && !st.jpeg) || w == 0 || ht == 0 || ch == 0) return result;

  const Split split = split_of(ctx.model);
  const bool alpha = ctx.has_alpha != 0;
  const bool chroma = split != Split::Grey && ch >= 3;
  const auto format = fxutil::pixel_format(ctx.model, alpha);
  const std::size_t n = w * ht;
  std::vector<float> y(n), p1(chroma ? n : 0), p2(chroma ? n : 0);
  for (std::size_t k = 0; k < n; ++k) {
    const float* px = tile.data.data() + k * ch;
    if (!chroma) {
      y[k] = px[0];
      continue;
    }
    if (split == Split::Lab) {
      y[k] = px[0], p1[k] = px[1], p2[k] = px[2];
      continue;
    }
    float r = px[0], g = px[1], b = px[2];
    if (split == Split::Converted) {
      const auto rgba = ornifex_raster::to_rgba(format, px);
      r = rgba[0], g = rgba[1], b = rgba[2];
    }
    y[k] = 0.299f * r + 0.587f * g + 0.114f * b;
    p1[k] = b - y[k];
    p2[k] = r - y[k];
  }

  if (st.jpeg && w >= 3 && ht >= 3) {
    const std::vector<float> copy = y;
    for (std::size_t ty = 1; ty + 1 < ht; ++ty) {
      for (std::size_t tx = 1; tx + 1 < w; ++tx) {
        // Only pixels whose surface row or column touches a block border are blended. Tile-edge
        // pixels are skipped because they lack a full 3 x 3 neighbourhood, and reads come from
        // copy so that pixels already softened do not feed later ones.
        if (!near_block_edge(tile.rect.x0 + int64_t(tx)) && !near_block_edge(tile.rect.y0 + int64_t(ty))) continue;
        float sum = 0.0f;
        for (std::size_t yy = ty - 1; yy <= ty + 1; ++yy)
          for (std::size_t xx = tx - 1; xx <= tx + 1; ++xx) sum += copy[yy * w + xx];
        y[ty * w + tx] = 0.5f * copy[ty * w + tx] + 0.5f * sum / 9.0f;
      }
    }
  }
  if (s > 0.0f) {
    // The radius grows with strength: strength 6 gives round(3.4) = 3, and it is capped at 5.
    const std::size_t r = std::min<std::size_t>(quiba::sat_round<std::size_t>(0.4f * strength + 1.0f), 5);
    const float e = 0.05f * s + 0.004f;
    // At strength 6 and preserve 60: e = 0.034 and eps = 0.001156 x 0.45, about 0.00052; a higher
    // preserve value shrinks eps, so weaker edges survive.
    const float eps = e * e * (1.05f - preserve / 100.0f);
    const std::vector<float> yg = guided(y, y, w, ht, r, eps);
    // The filtered luma is blended in by sqrt(s): strength 6 takes about 77% of it.
    const float k = std::sqrt(s);
    for (std::size_t i = 0; i < n; ++i) y[i] = y[i] + k * (yg[i] - y[i]);
  }
  if (c > 0.0f && chroma) {
    // Colour 45 gives radius round(4.6) = 5, capped at 9.
    const std::size_t r = std::min<std::size_t>(quiba::sat_round<std::size_t>(8.0f * c + 1.0f), 9);
    const float e = 0.05f * c + 0.01f;
    for (std::vector<float>* plane : {&p1, &p2}) {
      const std::vector<float> g = guided(y, *plane, w, ht, r, e * e);
      for (std::size_t i = 0; i < n; ++i) (*plane)[i] = (*plane)[i] + c * (g[i] - (*plane)[i]);
    }
  }
  if (h > 0.0f) {
    std::vector<float> g = y;
    fxutil::gauss_blur_n(g, w, ht, 1, 1.0f);
    // Unsharp mask: the difference from a sigma-1 blur is added back with gain 1.2 h.
    for (std::size_t i = 0; i < n; ++i) y[i] = y[i] + h * (y[i] - g[i]) * 1.2f;
  }

  const std::size_t ow = out.width();
  for (std::size_t i = 0; i < result.size() / ch; ++i) {
    const int64_t x = out.x0 + int64_t(i % ow), yy = out.y0 + int64_t(i / ow);
    const std::size_t m = std::size_t(yy - tile.rect.y0) * w + std::size_t(x - tile.rect.x0);
    float* px = result.data() + i * ch;
    if (!chroma) {
      px[0] = y[m];
      continue;
    }
    if (split == Split::Lab) {
      px[0] = y[m], px[1] = p1[m], px[2] = p2[m];
      continue;
    }
    const float r = y[m] + p2[m], b = y[m] + p1[m];
    const float g = (y[m] - 0.299f * r - 0.114f * b) / 0.587f;
    if (split == Split::Rgb) {
      px[0] = r, px[1] = g, px[2] = b;
      continue;
    }
    float conv[8];
    const std::size_t got =
        ornifex_raster::from_rgba_into(alpha, ctx.model, {r, g, b, alpha ? px[ch - 1] : 1.0f}, conv);
    std::copy(conv, conv + std::min(got, ch), px);
  }
  return result;
}

}  // namespace ornifex_algo::denoise
