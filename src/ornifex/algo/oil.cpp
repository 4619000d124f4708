/*
 * Paints a tile by averaging premultiplied colour along short strokes that follow the image's
 * edges, then optionally lights the result as a paint relief. The colours of the whole source rect
 * are blurred, and their brightness feeds Sobel gradients. Those gradients form a structure
 * tensor, which is blurred and turned into one flow direction per pixel. Strokes are traced both
 * ways from every pixel of the work rect (the tile grown by one, clipped to the source), giving
 * the colour S and the bristle relief N. The relief height H is built from S and N, and lighting
 * uses its neighbours through central differences. The grown work rect supplies those neighbours
 * at the tile's edge.
 */
#include "ornifex/algo/oil.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "base/saturate.h"
#include "base/vec4.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/hash.h"

namespace ornifex_algo::oil {

namespace {

constexpr uint8_t kCmyk = 4;
constexpr uint8_t kLab = 5;
constexpr std::size_t kMaxChannels = 8;
constexpr float kDiagonal = 0.70710677f;

// The bristle texture: one fixed value in [0, 1) per absolute pixel.
float bristle(int64_t x, int64_t y) { return hash_unit(pixel_key(x, y, 0) ^ 0x5467ad99u); }

}  // namespace

// buf.size() is divided by channels, so channels must be non-zero; colours == 0 gives all zeros.
std::vector<float> pixel_brightness(const std::vector<float>& buf, std::size_t channels, std::size_t colours) {
  std::vector<float> out(buf.size() / channels, 0.0f);
  if (colours == 0) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < colours; ++c) sum += buf[i * channels + c];
    out[i] = sum / float(colours);
  }
  return out;
}

std::array<float, 2> flow_direction(float a, float b, float c) {
  // l is the larger eigenvalue of the tensor [[a, b], [b, c]], and a + c - l is the smaller one.
  const float l = (a + c + std::sqrt(4.0f * b * b + (a - c) * (a - c))) * 0.5f;
  const float g = std::sqrt(b * b + (l - a) * (l - a));
  // The negated comparisons also catch NaN; a zero gradient or equal eigenvalues give the
  // diagonal.
  if (!(g >= 0.000001f) || !(l - (a + c - l) >= 0.000001f)) return {kDiagonal, kDiagonal};
  // (l - a, -b) is perpendicular to the dominant gradient (b, l - a), so it runs along the edge.
  // For example, a = 0, b = 0, c = 4 gives l = 4 and g = 4, so the result is (1, 0).
  return {(l - a) / g, -b / g};
}

std::vector<float> oil_paint(const Image& source, const Rect& tile, const TileContext& ctx, const OilParams& p) {
  const std::size_t ch = source.channels;
  fxutil::require_channels(ch, "oil paint");
  std::vector<float> out = Image::crop(source, tile);
  const Rect& sr = source.rect;
  // Grown by one so that the lighting's central differences have neighbours at the tile's border.
  const Rect work = Rect::intersect(tile.grown(1), sr);
  if (work.empty() || tile.empty()) return out;
  const bool alpha = ctx.has_alpha & 1;
  const std::size_t colours = alpha ? ch - 1 : ch;
  // P, B, T and F cover the whole source rect, indexed relative to its origin, not to the tile.
  const int64_t w = sr.width(), h = sr.height();

  // The colours, premultiplied and smoothed, and their brightness.
  std::vector<float> P = fxutil::premul_window(source, sr, alpha);
  // The cleanliness of 0..10 maps to a blur parameter of 0..2.5.
  fxutil::gauss_blur_n(P, std::size_t(w), std::size_t(h), ch, std::clamp(p.cleanliness, 0.0f, 10.0f) * 0.25f);
  const std::vector<float> B = pixel_brightness(P, ch, colours);

  // The smoothed structure tensor and the stroke direction from it.
  std::vector<float> T(std::size_t(w * h) * 3, 0.0f);
  auto b_at = [&](int64_t x, int64_t y) { return B[std::size_t(y * w + x)]; };
  // The outer one-pixel ring is skipped and keeps a zero tensor, which flow_direction turns into
  // the diagonal.
  for (int64_t y = 1; y + 1 < h; ++y) {
    for (int64_t x = 1; x + 1 < w; ++x) {
      const float gx = (b_at(x + 1, y - 1) + 2.0f * b_at(x + 1, y) + b_at(x + 1, y + 1)) -
                       (b_at(x - 1, y - 1) + 2.0f * b_at(x - 1, y) + b_at(x - 1, y + 1));
      const float gy = (b_at(x - 1, y + 1) + 2.0f * b_at(x, y + 1) + b_at(x + 1, y + 1)) -
                       (b_at(x - 1, y - 1) + 2.0f * b_at(x, y - 1) + b_at(x + 1, y - 1));
      float* t = T.data() + std::size_t(y * w + x) * 3;
      t[0] = gx * gx;
      t[1] = gx * gy;
      t[2] = gy * gy;
    }
  }
  // The scale of 0.1..10 maps to 0.86..6.8.
  fxutil::gauss_blur_n(T, std::size_t(w), std::size_t(h), 3, std::clamp(p.scale, 0.1f, 10.0f) * 0.6f + 0.8f);
  std::vector<float> F(std::size_t(w * h) * 2);
  for (std::size_t i = 0; i < std::size_t(w * h); ++i) {
    const auto d = flow_direction(T[i * 3], T[i * 3 + 1], T[i * 3 + 2]);
    F[i * 2] = d[0];
    F[i * 2 + 1] = d[1];
  }

  // The stroke is at most 10 steps long. The default stylization of 4 gives L = 9.5, step 1 and n
  // = 10. A stylization of 10 gives L = 21.5, step 2.15 and again n = 10.
  const float L = 2.0f * std::clamp(p.stylization, 0.1f, 10.0f) + 1.5f;
  const float step = std::max(L / 10.0f, 1.0f);
  const int64_t n = quiba::sat_cast<int64_t>(std::ceil(L / step));

  // A stroke position is its start pixel (px, py) plus an offset (ox, oy):
  // kept that way, the float steps round alike in every tile, whatever the
  // window's origin. Rounding half up equals rounding half away from zero
  // here, since positions inside the window are not negative.
  auto round_at = [](int64_t p0, float off) { return p0 + quiba::sat_cast<int64_t>(std::floor(off + 0.5f)); };
  // Bilinear sample of P at the position, clamped into the window; four
  // channels go as one vector, each lane with the scalar form's operations.
  auto sample_into = [&]<std::size_t Fixed>(std::integral_constant<std::size_t, Fixed>, int64_t px, int64_t py,
                                            float ox, float oy, float wj, float* acc) {
    const float flx = std::floor(ox), fly = std::floor(oy);
    int64_t ix = px + quiba::sat_cast<int64_t>(flx), iy = py + quiba::sat_cast<int64_t>(fly);
    float fx = ox - flx, fy = oy - fly;
    // Past an edge, the fraction is zeroed so that the sample is just the edge pixel.
    if (ix < 0) ix = 0, fx = 0.0f;
    if (ix >= w - 1) ix = w - 1, fx = 0.0f;
    if (iy < 0) iy = 0, fy = 0.0f;
    if (iy >= h - 1) iy = h - 1, fy = 0.0f;
    const int64_t ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
    const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
    const float* p00 = P.data() + std::size_t(iy * w + ix) * ch;
    const float* p10 = P.data() + std::size_t(iy * w + ix1) * ch;
    const float* p01 = P.data() + std::size_t(iy1 * w + ix) * ch;
    const float* p11 = P.data() + std::size_t(iy1 * w + ix1) * ch;
    // Taken only when ch == 4, where each load covers exactly one pixel.
    if constexpr (Fixed == 4) {
      using quiba::load4, quiba::splat4;
      const quiba::v4f v = splat4(w00) * load4(p00) + splat4(w10) * load4(p10) + splat4(w01) * load4(p01) +
                           splat4(w11) * load4(p11);
      quiba::store4(acc, load4(acc) + splat4(wj) * v);
    } else {
      for (std::size_t c = 0; c < ch; ++c) acc[c] += wj * (w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c]);
    }
  };
  // The weight of step j, the same for every pixel.
  std::vector<float> step_weight(std::size_t(std::max<int64_t>(n, 0)) + 1, 0.0f);
  // The weights fall linearly, so for n = 10 they run from 10/11 down to 1/11. Index 0 is unused,
  // because the start pixel weighs 1 through the initial weight.
  for (int64_t j = 1; j <= n; ++j) step_weight[std::size_t(j)] = 1.0f - float(j) / float(n + 1);

  // Stroke averages over the work rect: colour S and bristle relief N.
  const int64_t ww = work.width(), wh = work.height();
  std::vector<float> S(std::size_t(ww * wh) * ch), N(std::size_t(ww * wh));
  auto strokes = [&](auto fixed) {
    for (int64_t wy = 0; wy < wh; ++wy) {
      for (int64_t wx = 0; wx < ww; ++wx) {
        const int64_t px = int64_t(work.x0) + wx - sr.x0, py = int64_t(work.y0) + wy - sr.y0;
        float acc[kMaxChannels] = {};
        const float* self = P.data() + std::size_t(py * w + px) * ch;
        std::copy(self, self + ch, acc);
        float noise = bristle(px + sr.x0, py + sr.y0), weight = 1.0f;
        // dir 0 traces forward; dir 1 flips its first step and so traces the other way.
        for (int dir = 0; dir < 2; ++dir) {
          float ox = 0.0f, oy = 0.0f, prev_x = 0.0f, prev_y = 0.0f;
          // The pixel the position rounds to: the stroke's start, then each
          // step's end, which the bristle and the next step's flow read.
          int64_t rx = px, ry = py;
          for (int64_t j = 1; j <= n; ++j) {
            // The rounded position may leave the source, so the flow lookup clamps it.
            const int64_t fx = std::clamp<int64_t>(rx, 0, w - 1);
            const int64_t fy = std::clamp<int64_t>(ry, 0, h - 1);
            const float* f = F.data() + std::size_t(fy * w + fx) * 2;
            float dx = f[0], dy = f[1];
            // A flow direction has no sign, so a step pointing against the previous one is
            // reversed to keep the stroke from folding back.
            if ((j == 1 && dir == 1) || (j >= 2 && dx * prev_x + dy * prev_y < 0.0f)) {
              dx = -dx;
              dy = -dy;
            }
            ox += step * dx;
            oy += step * dy;
            const float wj = step_weight[std::size_t(j)];
            sample_into(fixed, px, py, ox, oy, wj, acc);
            rx = round_at(px, ox);
            ry = round_at(py, oy);
            noise += wj * bristle(rx + sr.x0, ry + sr.y0);
            weight += wj;
            prev_x = dx;
            prev_y = dy;
          }
        }
        float* s = S.data() + std::size_t(wy * ww + wx) * ch;
        for (std::size_t c = 0; c < ch; ++c) s[c] = acc[c] / weight;
        // The mean bristle value is centred on zero by subtracting 0.5.
        N[std::size_t(wy * ww + wx)] = noise / weight - 0.5f;
      }
    }
  };
  if (ch == 4)
    strokes(std::integral_constant<std::size_t, 4>{});
  else
    strokes(std::integral_constant<std::size_t, 0>{});

  // The relief height of the stroked paint.
  std::vector<float> H;
  if (p.lighting) {
    const float beta = std::clamp(p.bristle_detail, 0.0f, 10.0f) / 10.0f;
    const std::vector<float> bright = pixel_brightness(S, ch, colours);
    H.resize(bright.size());
    for (std::size_t i = 0; i < H.size(); ++i) {
      // In CMYK the brightness is inverted before it is used as height.
      const float b = ctx.model == kCmyk ? 1.0f - bright[i] : bright[i];
      H[i] = 2.0f * b + 6.0f * beta * N[i];
    }
  }
  const float a = p.angle * 0.017453292f;
  // The light vector is (cos a·√½, −sin a·√½, √½), and the view is (0, 0, 1).
  const float lx = std::cos(a) * kDiagonal, ly = std::sin(a) * (-kDiagonal);
  // half_len is the length of the light-plus-view vector (lx, ly, 1 + √½).
  const float half_len = std::sqrt(lx * lx + ly * ly + 2.9142137f);
  // The specular term of a flat normal is subtracted later, so flat paint gets no gloss.
  const float flat = std::pow(1.7071068f / half_len, 40.0f);
  const float shine = std::clamp(p.shine, 0.0f, 10.0f) / 10.0f;
  auto h_at = [&](int64_t x, int64_t y) {
    return H[std::size_t(std::clamp<int64_t>(y, 0, wh - 1) * ww + std::clamp<int64_t>(x, 0, ww - 1))];
  };

  float* o = out.data();
  for (int64_t y = tile.y0; y < tile.y1; ++y) {
    for (int64_t x = tile.x0; x < tile.x1; ++x, o += ch) {
      const int64_t wx = x - work.x0, wy = y - work.y0;
      const float* s = S.data() + std::size_t(wy * ww + wx) * ch;
      std::copy(s, s + ch, o);
      if (alpha) {
        const float sa = s[ch - 1];
        // Un-premultiplies the colour; an alpha at or below 1e-7 gives a colour of 0.
        for (std::size_t c = 0; c < colours; ++c) o[c] = sa > 0.0000001f ? o[c] / sa : 0.0f;
        const float* own = source.find(x, y);
        // The alpha comes from the source pixel itself, not from the stroke average.
        o[ch - 1] = own ? own[ch - 1] : 0.0f;
      }
      if (!p.lighting) continue;
      // h_at clamps to the work rect, so at the source's edge the difference uses the repeated
      // edge value.
      const float nx = -0.5f * (h_at(wx + 1, wy) - h_at(wx - 1, wy));
      const float ny = -0.5f * (h_at(wx, wy + 1) - h_at(wx, wy - 1));
      const float nlen = std::sqrt(nx * nx + ny * ny + 1.0f);
      // A flat normal (nx = ny = 0) gives diffuse = 1, so flat areas keep their colour and only
      // slopes darken or brighten.
      const float diffuse = ((lx * nx + ly * ny + kDiagonal) / nlen - kDiagonal) * 1.2f + 1.0f;
      const float spec =
          std::pow(std::max((1.7071068f / half_len + (lx / half_len) * nx + (ly / half_len) * ny) / nlen, 0.0f), 40.0f);
      const float gloss = std::max(spec - flat, 0.0f) * shine * 0.8f;
      // In Lab only the first channel is lit; in CMYK the lighting is applied to the inverted
      // value.
      const std::size_t lit = ctx.model == kLab ? std::min<std::size_t>(colours, 1) : colours;
      for (std::size_t c = 0; c < lit; ++c)
        o[c] = ctx.model == kCmyk ? 1.0f - (gloss + diffuse * (1.0f - o[c])) : gloss + diffuse * o[c];
    }
  }
  return out;
}

}  // namespace ornifex_algo::oil
