// The Texture effects: Craquelure, Grain, Mosaic Tiles, Patchwork, Stained
// Glass and Texturizer. All six are procedural patterns of absolute
// coordinates, so they continue seamlessly from tile to tile.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/saturate.h"
#include "ornifex/algo/artistic_fx/effects.h"
#include "ornifex/algo/artistic_fx/routines.h"
#include "ornifex/color/convert.h"

namespace ornifex_algo::artistic_fx::fx {

namespace {

// Calls f(X, Y, pixel) for every window pixel with its centre position.
template <typename F>
void each_centre(Win& window, F&& f) {
  // Positions are absolute: the window origin plus the row or column, widened to 64 bits before
  // adding, plus 0.5 for the pixel centre.
  for (std::size_t row = 0; row < window.h; ++row) {
    const float y = float(int64_t(window.rect.y0) + int64_t(row)) + 0.5f;
    for (std::size_t col = 0; col < window.w; ++col)
      f(float(int64_t(window.rect.x0) + int64_t(col)) + 0.5f, y, window.px(col, row));
  }
}

Rgb rgb_of(const Colour& c) { return {c[0], c[1], c[2]}; }

}  // namespace

// Cracks are the borders of Voronoi cells of size 1.3*spacing + 1. The crack field is sampled at
// the pixel and one step right and down; those differences, scaled by depth, tilt the normal used
// for shading.
void craquelure(const GalleryEffect& effect, Win& window, const TileContext&) {
  const float dn = effect.get("crackDepth") / 10.0f;
  const float cell = 1.3f * effect.get("crackSpacing") + 1.0f;
  const float width = 0.8f * dn + 0.8f;
  const float bright = 0.5f * (effect.get("crackBrightness") / 10.0f) + 0.55f;
  const float k = -2.0f * dn;
  // 0 on a crack (two sites equally far), 1 once f2 - f1 reaches the width.
  auto crack = [&](float x, float y) {
    const Voronoi v = voronoi(201, x, y, cell);
    return smoothstep(0.0f, width, v.f2 - v.f1);
  };
  each_centre(window, [&](float x, float y, float* p) {
    const float c0 = crack(x, y), cx = crack(x + 1.0f, y), cy = crack(x, y + 1.0f);
    const float a0 = 1.0f - c0;
    // nx = 2*dn*(c0 - cx), so depth 10 with the field rising 0.5 over one pixel gives a slope of
    // -1.
    const float nx = -k * (c0 - cx), ny = -k * (c0 - cy);
    const float norm = std::sqrt(nx * nx + ny * ny + 1.0f);
    // Lit from the upper left, relative to a flat surface.
    const float shade = std::clamp(((-kDiagonal * nx - kDiagonal * ny + 1.0f) / (norm * 1.4142135f)) / kDiagonal, 0.0f, 2.0f);
    // On a crack a0 is 1 and the colour drops by 0.6*dn, to 40% at depth 10. Brightness (0.55 at
    // 0, 1.05 at 10) and shade are applied after that.
    for (int c = 0; c < 3; ++c) p[c] = shade * ((1.0f - 0.6f * dn * a0) * (bright * p[c]));
  });
}

// Each grain type perturbs the pixel in its own way, and contrast then stretches it about 0.5.
// Draws are keyed on absolute coordinates, so a pixel gets the same grain in any tile.
void grain(const GalleryEffect& effect, Win& window, const TileContext&) {
  const float I = effect.get("intensity") / 100.0f;
  const float C = effect.get("contrast") / 100.0f + 0.5f;
  const std::string_view kind = effect.choice("grainType");
  const Rgb fg = rgb_of(effect.foreground), bg = rgb_of(effect.background);
  for (std::size_t row = 0; row < window.h; ++row) {
    const int64_t Y = int64_t(window.rect.y0) + int64_t(row);
    for (std::size_t col = 0; col < window.w; ++col) {
      const int64_t X = int64_t(window.rect.x0) + int64_t(col);
      // Hashes both coordinates with a per-use key, so different keys give unrelated draws at the
      // same pixel.
      auto K = [&](uint32_t key) {
        return hash_unit((uint32_t(uint64_t(X)) * kKeyX) ^ (uint32_t(uint64_t(Y)) * kKeyY) ^ key);
      };
      const float fx = float(X), fy = float(Y);
      float* p = window.px(col, row);
      auto move_to = [&](const Rgb& target, float t) {
        for (int c = 0; c < 3; ++c) p[c] += t * (target[c] - p[c]);
      };
      if (kind == "enlarged") {
        // A separate seed per channel gives coloured grain, using noise at x/3.
        p[0] += I * (value_noise(213, fx / 3.0f, fy / 3.0f) - 0.5f);
        p[1] += I * (value_noise(214, fx / 3.0f, fy / 3.0f) - 0.5f);
        p[2] += I * (value_noise(215, fx / 3.0f, fy / 3.0f) - 0.5f);
      } else if (kind == "clumped" || kind == "horizontal") {
        // One draw moves all channels together: clumped samples noise at x/2, and horizontal
        // samples noise stretched 25 times along x.
        const float n = kind == "clumped" ? value_noise(212, fx / 2.0f, fy / 2.0f) : value_noise(216, fx / 25.0f, fy);
        const float d = 1.2f * I * (n - 0.5f);
        for (int c = 0; c < 3; ++c) p[c] += d;
      } else if (kind == "vertical") {
        const float n = value_noise(217, fx, fy / 25.0f);
        const Rgb v = map({p[0], p[1], p[2]}, [&](float s) { return s + I * (n - 0.5f); });
        std::copy(v.begin(), v.end(), p);
      } else if (kind == "contrasty") {
        // Stretches contrast by 1 + 2I and adds a per-pixel offset at half strength.
        const float h = K(0x4bd39f07u);
        const Rgb v = map({p[0], p[1], p[2]},
                          [&](float s) { return (s - 0.5f) * (1.0f + 2.0f * I) + 0.5f + 0.5f * I * (h - 0.5f); });
        std::copy(v.begin(), v.end(), p);
      } else if (kind == "sprinkles") {
        // Where the draw falls below 0.15*I, the pixel becomes the background colour outright.
        if (K(0x06e94a26u) < 0.15f * I) std::copy(bg.begin(), bg.end(), p);
      } else if (kind == "speckle") {
        if (K(0xa51961c1u) < 0.1f * I) move_to(fg, 0.85f);
      } else if (kind == "stippled") {
        const float L = ornifex_color::luma601(p[0], p[1], p[2]);
        // The draw acts as a per-pixel threshold: luma above it moves toward the background,
        // otherwise toward the foreground, by 0.3 + 0.7I.
        move_to(L > K(0x903c2ce0u) ? bg : fg, 0.3f + 0.7f * I);
      } else {  // regular, soft, and any other word
        const float a = kind == "soft" ? 0.4f : 0.8f;
        p[0] += a * I * (K(0x67b9537bu) - 0.5f);
        p[1] += a * I * (K(0xaca3e064u) - 0.5f);
        p[2] += a * I * (K(0xf18c3545u) - 0.5f);
      }
      // A contrast of 1 is the identity; skipping it keeps the values bit
      // for bit instead of rounding them through v - 0.5.
      if (C != 1.0f)
        for (int c = 0; c < 3; ++c) p[c] = (p[c] - 0.5f) * C + 0.5f;
    }
  }
}

// Squares of side tileSize, with lines that waver with noise, get grout in the gaps. A bevel comes
// from edge distances sampled up-left and down-right.
void mosaic_tiles(const GalleryEffect& effect, Win& window, const TileContext&) {
  const float T = effect.get("tileSize");
  const float g2 = 0.5f * effect.get("groutWidth");
  const float l = effect.get("lightenGrout") / 10.0f;
  // Distance to the nearest edge of a tile whose lines waver with noise.
  auto edge = [&](float x, float y) {
    const float u = 0.7f * x / T, v = 0.7f * y / T;
    // Lines shift by 0.3*T times the noise's offset from 0.5.
    const float xs = x + 0.3f * T * (value_noise(221, u, v) - 0.5f);
    const float ys = y + 0.3f * T * (value_noise(222, u, v) - 0.5f);
    const float a = mod_pos(xs, T), b = mod_pos(ys, T);
    return std::min({a, T - a, b, T - b});
  };
  each_centre(window, [&](float x, float y, float* p) {
    // The grout mask is full within g2 - 0.3 of a line and gone by g2 + 0.7.
    const float m = smoothstep(g2 + 0.7f, g2 - 0.3f, edge(x, y));
    const float hA = smoothstep(g2, g2 + 2.5f, edge(x - 1.0f, y - 1.0f));
    const float hB = smoothstep(g2, g2 + 2.5f, edge(x + 1.0f, y + 1.0f));
    // Shade spans 0.65..1.35 and is lit where the up-left sample lies deeper inside a tile than
    // the down-right one.
    const float shade = 1.0f + 0.35f * (hA - hB);
    // Grout is half the luma, lifted by 0.45 at lightenGrout 10; luma 0.4 gives 0.65.
    const float q = std::clamp(0.5f * ornifex_color::luma601(p[0], p[1], p[2]) + 0.45f * l, 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c) {
      const float s = shade * p[c];
      p[c] = s + m * (q - s);
    }
  });
}

// Squares of side 1.5*squareSize + 3 take the colour of their centre pixel and a random height.
// Each is shaded by the height difference across the diagonal.
void patchwork(const GalleryEffect& effect, Win& window, const TileContext&) {
  const float S = 1.5f * effect.get("squareSize") + 3.0f;
  const float r = effect.get("relief") / 25.0f;
  // Reads come from this copy while the window is being overwritten.
  const Win source = window;
  auto cell_of = [&](float v) { return quiba::sat_cast<int32_t>(std::floor(v / S)); };
  // Raised squares: a ramp from the border up to the square's own height.
  auto height = [&](float x, float y) {
    const float mx = mod_pos(x, S), my = mod_pos(y, S);
    const float e = std::min({mx, S - mx, my, S - my});
    float t = std::clamp(e / 1.5f, 0.0f, 1.0f);
    t = t * t * (3.0f - 2.0f * t);
    return t * cell_hash(cell_of(x), cell_of(y), 231);
  };
  each_centre(window, [&](float x, float y, float* p) {
    const Rgb c = source.at(quiba::sat_cast<int32_t>((std::floor(x / S) + 0.5f) * S),
                            quiba::sat_cast<int32_t>((std::floor(y / S) + 0.5f) * S));
    // Relief 25 gives r 1, so a diagonal height step of 0.5 shades by ±0.75.
    const float shade = 1.0f + 1.5f * r * (height(x - 1.0f, y - 1.0f) - height(x + 1.0f, y + 1.0f));
    for (int k = 0; k < 3; ++k) p[k] = shade * c[k];
  });
}

// Voronoi panes of size 1.6*cellSize + 1 take the colour at their site, and lead in the foreground
// colour fills the borders. Light brightens the panes toward the centre of the whole filtered
// area.
void stained_glass(const GalleryEffect& effect, Win& window, const TileContext& ctx) {
  const float cell = 1.6f * effect.get("cellSize") + 1.0f;
  const float t2 = 0.5f * effect.get("borderThickness");
  const float e0 = t2 + 0.6f, e1 = t2 - 0.4f;
  const float l = effect.get("lightIntensity") / 10.0f;
  const Rect& b = ctx.bounds;
  const float cx = float(int64_t(b.x0) + b.x1) / 2.0f, cy = float(int64_t(b.y0) + b.y1) / 2.0f;
  const int64_t larger = std::max<int64_t>({int64_t(b.x1) - b.x0, int64_t(b.y1) - b.y0, 0});
  // The light fades out at half the larger side of the area, with a minimum of 1.
  const float half = std::max(float(larger) / 2.0f, 1.0f);
  const Rgb lead = rgb_of(effect.foreground);
  const Win source = window;
  each_centre(window, [&](float x, float y, float* p) {
    const Voronoi v = voronoi(241, x, y, cell);
    // Lead goes where half the gap between the two nearest site distances is under the border
    // half-thickness, softened over one pixel.
    const float m = smoothstep(e0, e1, 0.5f * (v.f2 - v.f1));
    const float dx = x - cx, dy = y - cy;
    // Intensity 10 lifts the centre by 60% and a point halfway out by 30%.
    const float light = 1.0f + 0.6f * l * (1.0f - std::min(std::sqrt(dx * dx + dy * dy) / half, 1.0f));
    // Sampling the untouched copy at the site gives every pixel of a cell the same colour.
    const Rgb pane = source.at(quiba::sat_cast<int32_t>(v.sx), quiba::sat_cast<int32_t>(v.sy));
    for (int c = 0; c < 3; ++c) {
      const float lit = pane[c] * light;
      p[c] = lit + m * (lead[c] - lit);
    }
  });
}

void texturizer(const GalleryEffect& effect, Win& window, const TileContext&) {
  texturize(window, effect.choice("texture"), effect.choice("light"), effect.get("invert") != 0.0f,
            effect.get("scaling"), effect.get("relief"));
}

}  // namespace ornifex_algo::artistic_fx::fx
