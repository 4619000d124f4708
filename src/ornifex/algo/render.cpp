/*
 * Implements three per-pixel render filters on one shared pattern. per_pixel copies the area from
 * the source and hands each output pixel, row by row, to a lambda. The lambda computes an RGBA
 * value from canvas-relative positions, reading the copied source through to_rgba where it blends
 * with it, and store converts that value back into the context's pixel format. Fibers sums octaves
 * of hashed value noise, Lens Flare adds preset-driven glow, rays and ghost rings to a screen
 * blend, and Lighting shades each pixel with precomputed lights over an optional height map.
 */
#include "ornifex/algo/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/hash.h"
#include "ornifex/color/convert.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::render {

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
using Vec3 = std::array<float, 3>;

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 normalise(const Vec3& v) {
  // The length floor makes a zero vector come back as zero rather than NaN.
  const float len = std::max(std::sqrt(dot(v, v)), 1e-9f);
  return {v[0] / len, v[1] / len, v[2] / len};
}

// The canvas of a run: origin and size (0 when not positive).
struct Canvas {
  float x0, y0, w, h;
  explicit Canvas(const Rect& b)
      : x0(float(b.x0)), y0(float(b.y0)), w(float(b.width())), h(float(b.height())) {}
};

// Calls f(x, y, pixel) for every pixel of the area with its samples in the
// output (a copy of the source area), then converts nothing itself.
template <typename F>
std::vector<float> per_pixel(const Image& source, const Rect& area, const char* who, F&& f) {
  const std::size_t ch = source.channels;
  fxutil::require_channels(ch, who, SIZE_MAX);
  // The copy is row-major and its pixels are ch floats apart, which is what the stride of o below
  // follows.
  std::vector<float> out = Image::crop(source, area);
  float* o = out.data();
  for (int64_t y = area.y0; y < area.y1; ++y)
    for (int64_t x = area.x0; x < area.x1; ++x, o += ch) f(x, y, o);
  return out;
}

// Writes an RGBA value into a pixel of the context's format.
void store(const TileContext& ctx, const std::array<float, 4>& rgba, float* o, std::size_t ch) {
  float buf[8] = {};
  // At most ch samples are written; any of the pixel's samples past n keep their copied source
  // values.
  const std::size_t n = ornifex_raster::from_rgba_into(ctx.has_alpha & 1, ctx.model, rgba, buf);
  std::copy(buf, buf + std::min(n, ch), o);
}

// Smoothstep 3t² - 2t³: 0.25 maps to 0.15625, and the slope is zero at 0 and 1, so neighbouring
// lattice cells join without creases.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Smoothly interpolated lattice noise at integer position (x, y).
float value_noise(float ax, float ay, uint32_t key, int64_t x, int64_t y) {
  // With ax = 0.1 and x = 25, gx = 2.5 lies halfway between lattice columns 2 and 3, and
  // smooth(0.5) = 0.5 weights them equally.
  const float gx = ax * float(x), gy = ay * float(y);
  const float fx = std::floor(gx), fy = std::floor(gy);
  const int64_t ix = quiba::sat_cast<int64_t>(fx), iy = quiba::sat_cast<int64_t>(fy);
  auto lattice = [&](int64_t i, int64_t j) {
    // Casting through uint64_t keeps the low 32 bits of negative indices, so cells left of or
    // above the origin hash too.
    return hash_unit((uint32_t(uint64_t(i)) * kKeyX) ^ key ^ (uint32_t(uint64_t(j)) * kKeyY));
  };
  const float sx = smooth(gx - fx), sy = smooth(gy - fy);
  // Blends along x on the upper and lower lattice rows, then along y between the two.
  const float top = lattice(ix, iy) + sx * (lattice(ix + 1, iy) - lattice(ix, iy));
  const float bottom = lattice(ix, iy + 1) + sx * (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1));
  return top + sy * (bottom - top);
}

// A ring whose centre lies at position times twice the vector from the flare centre to the canvas
// centre, with radius, colour and strength scaled as below.
struct Ghost {
  float position, radius;
  std::array<float, 3> colour;
  float strength;
};

struct LensPreset {
  float core, glow, rays;
  std::array<Ghost, 6> ghosts;
  // Only the first count ghosts are drawn; the rest stay zero.
  std::size_t count;
};

// Indexed by the lens argument, clamped to 3.
constexpr std::array<LensPreset, 4> kLenses{{
    {14.0f,
     90.0f,
     0.5f,
     {{{0.35f, 10.0f, {0.6f, 0.8f, 1.0f}, 0.18f},
       {0.6f, 26.0f, {0.5f, 1.0f, 0.6f}, 0.1f},
       {0.85f, 6.0f, {1.0f, 0.7f, 0.4f}, 0.25f},
       {1.25f, 40.0f, {0.7f, 0.5f, 1.0f}, 0.08f},
       {1.5f, 16.0f, {1.0f, 0.6f, 0.5f}, 0.15f},
       {1.9f, 70.0f, {0.5f, 0.7f, 1.0f}, 0.06f}}},
     6},
    {12.0f, 70.0f, 0.3f, {{{0.7f, 18.0f, {0.6f, 1.0f, 0.7f}, 0.12f}, {1.4f, 30.0f, {1.0f, 0.7f, 0.5f}, 0.09f}}}, 2},
    {22.0f, 130.0f, 0.8f, {{{0.5f, 14.0f, {1.0f, 0.8f, 0.5f}, 0.12f}, {1.6f, 50.0f, {0.6f, 0.7f, 1.0f}, 0.07f}}}, 2},
    {10.0f,
     60.0f,
     0.2f,
     {{{0.4f, 8.0f, {0.5f, 0.7f, 1.0f}, 0.2f},
       {1.0f, 20.0f, {0.4f, 0.6f, 1.0f}, 0.12f},
       {1.6f, 12.0f, {0.5f, 0.8f, 1.0f}, 0.16f}}},
     3},
}};

}  // namespace

std::vector<float> fibers(const Image& source, const Rect& area, const TileContext& ctx, float variance,
                          float strength, uint32_t seed, const Colour& foreground, const Colour& background) {
  const float v = std::clamp(variance, 1.0f, 64.0f), s = std::clamp(strength, 1.0f, 64.0f);
  const float fx = v / 64.0f * 0.6f + 0.08f;
  // Variance 16 and strength 4 give fx = 0.23 and fy = 1.0 * 0.23 / 8 ≈ 0.029, so noise features
  // are about eight times taller than wide.
  const float fy = (v / 32.0f + 0.5f) * fx / (1.5f * s + 2.0f);  // fibres run vertically
  const float contrast = v / 40.0f + 1.6f;
  // Each of the four octaves hashes with its own key derived from the seed.
  const uint32_t base = seed * kKeySeed;
  const std::array<uint32_t, 4> keys{base, base + 0xD1B78B09u, base + 0xA36F1612u, base + 0x7526A11Bu};
  // Each weight is 0.55 times the one before; they sum to 2.018875, the divisor below, so n is
  // their weighted average.
  static constexpr std::array<float, 4> kWeights{1.0f, 0.55f, 0.3025f, 0.166375f};
  const uint32_t cross_key = (seed ^ 0x5bd1u) * kKeySeed;
  const int64_t x0 = ctx.bounds.x0, y0 = ctx.bounds.y0;
  const std::size_t ch = source.channels;
  return per_pixel(source, area, "fibers", [&](int64_t x, int64_t y, float* o) {
    // Noise is indexed relative to the canvas origin, so a pixel gets the same value whichever
    // area contains it.
    const int64_t cx = x - x0, cy = y - y0;
    float sum = 0.0f, scale = 1.0f;
    for (std::size_t k = 0; k < 4; ++k, scale *= 2.0f)
      sum += kWeights[k] * value_noise(scale * fx, scale * fy, keys[k], cx, cy);
    const float n = sum / 2.018875f;
    // A second noise, much finer across x, shifts t by a quarter of its distance from 0.5.
    const float m = value_noise(0.9f, 0.25f * fy, cross_key, cx, cy);
    const float t = std::clamp((n - 0.5f) * contrast + 0.5f + (m - 0.5f) * 0.25f, 0.0f, 1.0f);
    std::array<float, 4> rgba{0.0f, 0.0f, 0.0f, 1.0f};
    // t = 0 gives the foreground colour and t = 1 the background; alpha is opaque.
    for (std::size_t c = 0; c < 3; ++c) rgba[c] = foreground[c] + t * (background[c] - foreground[c]);
    store(ctx, rgba, o, ch);
  });
}

std::vector<float> lens_flare(const Image& source, const Rect& area, const TileContext& ctx, uint8_t lens,
                              float brightness, float centre_x, float centre_y) {
  // A lens above 3 takes the last preset, while the extra terms below test the unclamped value.
  const LensPreset& preset = kLenses[std::min<std::size_t>(lens, 3)];
  // Brightness in percent, 10 to 300, becomes a factor of 0.1 to 3.
  const float b = std::clamp(brightness, 10.0f, 300.0f) / 100.0f;
  const Canvas cv(ctx.bounds);
  const float Fx = cv.x0 + centre_x * cv.w, Fy = cv.y0 + centre_y * cv.h;
  // A points from the flare centre to the canvas centre, the axis the ghosts lie on.
  const float Ax = (cv.x0 + cv.w / 2.0f) - Fx, Ay = (cv.y0 + cv.h / 2.0f) - Fy;
  // Preset sizes are per 1000 pixels of canvas diagonal: 1920 x 1080 gives k ≈ 2.2, so a core of
  // 14 spans about 31 pixels.
  const float k = std::max(std::hypot(cv.w, cv.h), 1.0f) / 1000.0f;
  const auto fmt = fxutil::pixel_format(ctx.model, ctx.has_alpha & 1);
  const std::size_t ch = source.channels;
  return per_pixel(source, area, "lens flare", [&](int64_t x, int64_t y, float* o) {
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    const float d = std::hypot(px - Fx, py - Fy);
    const float q0 = d / (k * preset.core);
    // A Gaussian core plus a wider exponential glow, tinted slightly warm below.
    const float core = std::exp(-(q0 * q0)) + 0.35f * std::exp(-d / (k * preset.glow));
    std::array<float, 3> f{core, 0.95f * core, 0.85f * core};
    const float a = std::atan2(py - Fy, px - Fx);
    // A twelve-fold and a seven-fold angular pattern, sharpened by the fourth power, fade with
    // distance at 1.6 times the glow scale.
    const float q = std::pow(0.5f * std::sin(12.0f * a) + 0.5f, 4.0f);
    const float r = std::pow(0.5f * std::sin(7.0f * a + 1.3f) + 0.5f, 4.0f);
    const float rays = std::exp(-d / (1.6f * k * preset.glow)) * preset.rays * (q * q + 0.6f * r * r * r) * 0.6f;
    for (float& c : f) c += rays;
    if (lens == 3) {
      // Falls off within 2.5k across x but over 450k along y, drawing a blue-leaning vertical
      // streak through the flare centre.
      const float s = std::exp(-std::fabs(px - Fx) / (2.5f * k)) * std::exp(-std::fabs(py - Fy) / (450.0f * k));
      f[0] += 0.5f * s;
      f[1] += 0.7f * s;
      f[2] += s;
    }
    if (lens == 1) {
      // A thin ring of radius 90k with slightly different radii per channel, so its edge fringes
      // in colour.
      const float rho = 90.0f * k, w = 6.0f * k;
      const std::array<float, 3> at{1.04f * rho, rho, 0.96f * rho};
      for (std::size_t c = 0; c < 3; ++c) {
        const float u = (d - at[c]) / w;
        f[c] += 0.18f * std::exp(-(u * u));
      }
    }
    for (std::size_t g = 0; g < preset.count; ++g) {
      const Ghost& gh = preset.ghosts[g];
      // Position 0.5 puts the ghost on the canvas centre; position 1 mirrors the flare centre
      // across it.
      const float gx = Fx + 2.0f * gh.position * Ax, gy = Fy + 2.0f * gh.position * Ay;
      const float e = std::hypot(px - gx, py - gy) / (k * gh.radius);
      // e is the distance in ghost radii; only 0.85 to 1.2 counts, where weight rises from 0.94 to
      // 1.08 times the strength, and a NaN e is skipped.
      if (!(e >= 0.85f && e < 1.2f)) continue;  // a ring: nothing inside
      const float weight = (0.4f * e + 0.6f) * gh.strength;
      for (std::size_t c = 0; c < 3; ++c) f[c] += gh.colour[c] * weight;
    }
    // o still holds the copied source pixel here.
    std::array<float, 4> rgba = ornifex_raster::to_rgba(fmt, o);
    // Screen blend, written as s + f(1 - s) so that rounding never darkens.
    for (std::size_t c = 0; c < 3; ++c) {
      const float fc = std::clamp(b * f[c], 0.0f, 1.0f);
      rgba[c] = rgba[c] + fc * (1.0f - rgba[c]);
    }
    store(ctx, rgba, o, ch);
  });
}

std::vector<float> lighting(const Image& source, const Rect& area, const TileContext& ctx, const LightingParams& p) {
  const float g = (std::clamp(p.gloss, -100.0f, 100.0f) + 100.0f) / 200.0f;
  // Gloss -100 to 100 maps g to 0 to 1, so shininess runs from 2 to 256 and the specular weight
  // from 0 to 0.7.
  const float shininess = std::exp2(7.0f * g + 1.0f), spec_weight = 0.7f * g;
  const float metal = (std::clamp(p.metallic, -100.0f, 100.0f) + 100.0f) / 200.0f;
  // Exposure ±100 gives a factor of 0.25 to 4; ambience gives a base of -0.5 to 0.5.
  const float exposure = std::exp2(std::clamp(p.exposure, -100.0f, 100.0f) / 50.0f);
  const float ambient = std::clamp(p.ambience, -100.0f, 100.0f) / 100.0f * 0.5f;
  const Rect& bounds = ctx.bounds;
  const Canvas cv(bounds);
  const float S = std::max(std::min(cv.w, cv.h), 1.0f);
  // A shorter side of 1000 at height 50 gives beta = 30.
  const float beta = S * std::clamp(p.height, 0.0f, 100.0f) / 100.0f * 0.06f;
  // Non-empty bounds are needed because height_at clamps into them.
  const bool bump = beta > 0.0f && p.texture != 0 && !bounds.empty();
  const bool alpha = ctx.has_alpha & 1;
  const auto fmt = fxutil::pixel_format(ctx.model, alpha);
  const std::size_t ch = source.channels;
  static constexpr float kZeros[8] = {};

  // The height map: one channel (or the luminance) of the source, read with
  // positions clamped into the canvas.
  auto height_at = [&](int64_t x, int64_t y) {
    // Neighbours beyond the canvas repeat its edge pixels; a null from find reads as zeros.
    const int64_t cx = std::clamp<int64_t>(x, bounds.x0, int64_t(bounds.x1) - 1);
    const int64_t cy = std::clamp<int64_t>(y, bounds.y0, int64_t(bounds.y1) - 1);
    const float* px = source.find(cx, cy);
    if (!px) px = kZeros;
    float v = 0.0f;
    if (p.texture == 4) {
      // The alpha texture is flat 1 when there is no alpha channel.
      v = alpha ? px[ch - 1] : 1.0f;
    } else if (p.texture == 5) {
      if (ctx.model == 3) v = ornifex_color::luma601(px[0], px[1], px[2]);
      else if (ctx.model == 0 || ctx.model == 1 || ctx.model == 5 || ctx.model == 7) v = px[0];
      else {
        const auto rgba = ornifex_raster::to_rgba(fmt, px);
        v = ornifex_color::luma601(rgba[0], rgba[1], rgba[2]);
      }
    } else {
      // Textures 1 to 3 read channel 0 to 2; other values read channel 2.
      const std::size_t c = std::min<std::size_t>(p.texture - 1u, 2);
      v = ctx.model == 3 ? px[c] : ornifex_raster::to_rgba(fmt, px)[c];
    }
    return p.white_is_high ? v : 1.0f - v;
  };

  // What each light needs that does not depend on the pixel.
  struct Prepared {
    const Light* light;
    Vec3 pos, axis, dir;
    float cos_outer, cos_inner, reach, gain;
  };
  std::vector<Prepared> lights;
  lights.reserve(p.lights.size());
  for (const Light& l : p.lights) {
    // x and y are fractions of the canvas and z is scaled by the shorter side; intensity ±100
    // becomes a gain of ±2.
    Prepared pr{&l, {cv.x0 + l.x * cv.w, cv.y0 + l.y * cv.h, l.z * S}, {}, {}, 0.0f, 0.0f, 0.0f,
                std::clamp(l.intensity, -100.0f, 100.0f) / 50.0f};
    if (l.kind == LightKind::Spot) {
      // The spot axis runs from the light to its target on the image plane at z = 0.
      pr.axis = normalise({cv.x0 + l.targetX * cv.w - pr.pos[0], cv.y0 + l.targetY * cv.h - pr.pos[1], -pr.pos[2]});
      const float cone = std::clamp(l.cone, 1.0f, 89.0f);
      pr.cos_outer = std::cos(cone * kRadiansPerDegree);
      // Cone 30 with hotspot 50 gives cos 30° ≈ 0.866 and cos 15° ≈ 0.966; the inner value stays
      // at least 0.0001 above the outer, so the ramp below never divides by zero.
      pr.cos_inner = std::max(std::cos(cone * std::clamp(l.hotspot, 0.0f, 100.0f) / 100.0f * kRadiansPerDegree),
                              pr.cos_outer + 0.0001f);
    } else if (l.kind == LightKind::Point) {
      pr.reach = S * l.radius;
      // The reach is at least 1, which also replaces a NaN.
      if (!(pr.reach > 1.0f)) pr.reach = 1.0f;
    } else {
      const float e = std::clamp(l.elevation, 0.0f, 90.0f) * kRadiansPerDegree, a = l.angle * kRadiansPerDegree;
      // Same angle convention as relight: y negated so angles turn counter-clockwise on screen.
      pr.dir = normalise({std::cos(a) * std::cos(e), -std::sin(a) * std::cos(e), std::sin(e)});
    }
    lights.push_back(pr);
  }

  return per_pixel(source, area, "lighting effects", [&](int64_t x, int64_t y, float* o) {
    Vec3 n{0.0f, 0.0f, 1.0f};
    if (bump) {
      // Central differences of the height map scaled by beta tilt the normal away from rising
      // height.
      n = normalise({-beta * (height_at(x + 1, y) - height_at(x - 1, y)) / 2.0f,
                     -beta * (height_at(x, y + 1) - height_at(x, y - 1)) / 2.0f, 1.0f});
    }
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    std::array<float, 4> surface = ornifex_raster::to_rgba(fmt, o);
    // Diffuse starts at the ambient level, so a negative ambience darkens before any light is
    // added.
    Vec3 diffuse{ambient, ambient, ambient}, specular{0.0f, 0.0f, 0.0f};
    for (const Prepared& pr : lights) {
      Vec3 l;
      float att = 1.0f;
      if (pr.light->kind == LightKind::Spot) {
        l = normalise({pr.pos[0] - px, pr.pos[1] - py, pr.pos[2]});
        // c is the cosine between the spot axis and the direction from light to pixel, ramped from
        // the outer to the inner cone.
        const float c = -dot(l, pr.axis);
        const float t = std::clamp((c - pr.cos_outer) / (pr.cos_inner - pr.cos_outer), 0.0f, 1.0f);
        att = smooth(t);
      } else if (pr.light->kind == LightKind::Point) {
        const float dp = std::hypot(pr.pos[0] - px, pr.pos[1] - py);
        const float f = std::clamp(1.0f - dp / pr.reach, 0.0f, 1.0f);
        // Quadratic falloff to zero at the reach: reach 200 and distance 100 give f 0.5 and
        // attenuation 0.25.
        att = f * f;
        l = normalise({pr.pos[0] - px, pr.pos[1] - py, pr.pos[2]});
      } else {
        l = pr.dir;
      }
      // Spot and point lights that do not reach the pixel are skipped; the Infinite kind is never
      // skipped here.
      if (pr.light->kind != LightKind::Infinite && att == 0.0f) continue;
      att *= pr.gain;
      const float diff = std::max(dot(n, l), 0.0f) * att;
      // The Blinn half vector between the light and a viewer looking down +z.
      const Vec3 hv = normalise({l[0], l[1], l[2] + 1.0f});
      // Negative gains subtract diffuse light but add no highlight.
      const float spec = std::max(att, 0.0f) * spec_weight * std::pow(std::max(dot(n, hv), 0.0f), shininess);
      for (std::size_t c = 0; c < 3; ++c) {
        diffuse[c] += pr.light->color[c] * diff;
        // Metal tints the highlight with the surface colour, otherwise with the light's.
        specular[c] += (surface[c] * metal + pr.light->color[c] * (1.0f - metal)) * spec;
      }
    }
    // Alpha is passed through unchanged; colour channels are floored at 0 but not capped.
    for (std::size_t c = 0; c < 3; ++c) surface[c] = std::max((surface[c] * diffuse[c] + specular[c]) * exposure, 0.0f);
    store(ctx, surface, o, ch);
  });
}

}  // namespace ornifex_algo::render
