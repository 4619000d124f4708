/*
 * Provides the smart, shape and lens blurs, plus the aperture machinery the shape and lens blurs
 * share. Smart blur averages the samples on a sparse disc of offsets that lie within a per-channel
 * threshold of the centre pixel; two of its modes mark edges instead. Aperture shapes are
 * `InsideTest` predicates over unit coordinates. `Spans::make` turns a predicate into runs of
 * pixels on each row. `Prefix` holds per-row running sums, so `mean` adds one difference per span.
 * Lens blur builds a `Prefix` over the whole tile once, then gives each output pixel a blend of
 * two of nine aperture sizes chosen by depth, and finally unpremultiplies it and adds grain.
 */
#include "ornifex/algo/blur2.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/parallel.h"
#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/shape_blur.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::blur2 {

// The radius is clamped to 0.1..100. The step makes one side of the grid hold about q samples:
// with g = 10 and q = 4, step = 3. Offsets run from -g, so the centre (0, 0) is listed only when
// step divides g. The extra 0.5 in limit admits offsets just past r.
std::vector<std::pair<int32_t, int32_t>> smart_offsets(float radius, uint8_t quality) {
  const float r = std::clamp(radius, 0.1f, 100.0f);
  const int32_t g = quiba::sat_cast<int32_t>(std::ceil(r));
  const int32_t q = kSmartQuality[std::min<uint8_t>(quality, 2)];
  const int32_t step = std::max(1, (g + q - 1) / q);
  const float limit = r * r + 0.5f;
  std::vector<std::pair<int32_t, int32_t>> offsets;
  for (int32_t dy = -g; dy <= g; dy += step)
    for (int32_t dx = -g; dx <= g; dx += step)
      if (float(dx * dx + dy * dy) <= limit) offsets.emplace_back(dx, dy);
  return offsets;
}

std::vector<float> smart_blur(const Image& tile, const Rect& out, uint8_t model, bool has_alpha, uint8_t quality,
                              uint8_t mode, float radius, float threshold) {
  std::vector<float> result = Image::crop(tile, out);
  const std::size_t c = tile.channels;
  // The fixed eight-float buffers below cap the channel count at eight.
  if (c == 0 || c > 8 || result.empty()) return result;
  // Both the threshold and the sample differences are on the 0..1 scale.
  const float w = std::clamp(threshold, 0.1f, 100.0f) / 255.0f;
  const std::size_t colours = has_alpha ? c - 1 : c;
  // Pixels outside the tile read as all zero.
  const float zero[8] = {};
  auto sample = [&](int64_t x, int64_t y) -> const float* {
    const float* p = tile.find(x, y);
    return p ? p : zero;
  };
  // A NaN difference fails the <= test, so it counts as dissimilar.
  auto similar = [&](const float* v, const float* own) {
    for (std::size_t k = 0; k < colours; ++k)
      if (!(std::fabs(v[k] - own[k]) <= w)) return false;
    return true;
  };
  const std::size_t ow = out.width();

  // In modes 1 and 2, a pixel is an edge when any of its four neighbours differs by more than w in
  // some colour. Edges take the colours of white in this model. Mode 1 paints every other pixel
  // black, and mode 2 leaves them as they are. Alpha is never written.
  if (mode == 1 || mode == 2) {
    float white[8] = {}, black[8] = {};
    ornifex_raster::from_rgba_into(has_alpha, model, {1.0f, 1.0f, 1.0f, 1.0f}, white);
    ornifex_raster::from_rgba_into(has_alpha, model, {0.0f, 0.0f, 0.0f, 1.0f}, black);
    constexpr int kNeighbours[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    // i walks the output pixels in row order, and x and y are their tile coordinates.
    for (std::size_t i = 0; i * c < result.size(); ++i) {
      const int64_t x = int64_t(out.x0) + int64_t(i % ow), y = int64_t(out.y0) + int64_t(i / ow);
      const float* own = sample(x, y);
      bool edge = false;
      for (const auto& n : kNeighbours)
        if (!similar(sample(x + n[0], y + n[1]), own)) {
          edge = true;
          break;
        }
      float* o = result.data() + i * c;
      if (edge) std::copy(white, white + colours, o);
      else if (mode == 1) std::copy(black, black + colours, o);
    }
    return result;
  }

  const auto offsets = smart_offsets(radius, quality);
  for (std::size_t i = 0; i * c < result.size(); ++i) {
    const int64_t x = int64_t(out.x0) + int64_t(i % ow), y = int64_t(out.y0) + int64_t(i / ow);
    const float* own = sample(x, y);
    float sums[8] = {};
    float count = 0.0f;
    for (const auto& [dx, dy] : offsets) {
      const float* v = sample(x + dx, y + dy);
      if (!similar(v, own)) continue;
      // With alpha, colours are summed weighted by their alpha and alpha is summed on its own, so
      // the division below yields the alpha-weighted mean.
      if (has_alpha) {
        const float a = v[c - 1];
        for (std::size_t k = 0; k < colours; ++k) sums[k] += v[k] * a;
        sums[c - 1] += a;
      } else {
        for (std::size_t k = 0; k < c; ++k) sums[k] += v[k];
      }
      count += 1.0f;
    }
    // A pixel with no similar sample keeps its source value.
    if (!(count > 0.0f)) continue;
    float* o = result.data() + i * c;
    for (std::size_t k = 0; k < c; ++k) o[k] = sums[k] / count;
    // The averaged alpha unpremultiplies the colours. Near-zero alpha gives zero colours instead
    // of a huge quotient.
    if (has_alpha && c > 1) {
      const float a = o[c - 1];
      for (std::size_t k = 0; k < colours; ++k) o[k] = a > 1e-7f ? o[k] / a : 0.0f;
    }
  }
  return result;
}

}  // namespace ornifex_algo::blur2

namespace ornifex_algo::blur2 {

namespace {

struct Vertex {
  float u, v;
};

// The star's ten corners, alternating between radius 1 and 0.42, the first
// straight up.
std::array<Vertex, 10> star_vertices() {
  std::array<Vertex, 10> out{};
  for (int k = 0; k < 10; ++k) {
    // Thirty-six degrees apart, converted to radians; the -90 puts corner 0 at negative v.
    const float a = (-90.0f + 36.0f * float(k)) * 0.017453292f;
    const float r = k % 2 == 0 ? 1.0f : 0.42f;
    out[std::size_t(k)] = {std::cos(a) * r, std::sin(a) * r};
  }
  return out;
}

// Uses the even-odd rule: each edge that straddles row v and crosses it to the right of u flips
// inside. Only straddling edges reach the division, so a.v never equals b.v there.
bool inside_star(const std::array<Vertex, 10>& vs, float u, float v) {
  bool inside = false;
  for (std::size_t k = 0; k < vs.size(); ++k) {
    const Vertex a = vs[(k + vs.size() - 1) % vs.size()], b = vs[k];
    if ((v < a.v) != (v < b.v) && u < b.u + (v - b.v) * (a.u - b.u) / (a.v - b.v)) inside = !inside;
  }
  return inside;
}

}  // namespace

// Each test takes offsets divided by the radius. They are: 0 a disc; 1 a ring whose inner radius
// is 0.6; 2 the whole square; 3 a diamond; 4 a triangle with its apex at v = -1 and its base at v
// = 0.75, where the half-width reaches 1; 5 a hexagon with apothem √3/2, found from the angle
// within its 60° sector; 6 the star; 7 a heart curve with v flipped; any other value a cross with
// arms 0.3 wide.
InsideTest shape_inside(uint8_t shape) {
  switch (shape) {
    case 0:
      return [](float u, float v) { return u * u + v * v <= 1.0f; };
    case 1:
      return [](float u, float v) {
        const float d = u * u + v * v;
        return d >= 0.36f && d <= 1.0f;
      };
    case 2:
      return [](float, float) { return true; };
    case 3:
      return [](float u, float v) { return std::fabs(u) + std::fabs(v) <= 1.0f; };
    case 4:
      return [](float u, float v) { return v <= 0.75f && std::fabs(u) <= (v + 1.0f) / 1.75f; };
    case 5:
      return [](float u, float v) {
        float phi = std::fmod(std::atan2(v, u), 1.0471976f);
        if (phi < 0.0f) phi += 1.0471976f;
        return std::sqrt(u * u + v * v) <= 0.8660254f / std::cos(phi - 0.5235988f);
      };
    case 6:
      return [vs = star_vertices()](float u, float v) { return inside_star(vs, u, v); };
    case 7:
      return [](float u, float v) {
        const float x = 1.2f * u, y = 0.15f - 1.2f * v;
        const float q = x * x + y * y - 1.0f;
        return q * q * q - x * x * y * y * y <= 0.0f;
      };
    default:
      return [](float u, float v) { return std::min(std::fabs(u), std::fabs(v)) <= 0.3f; };
  }
}

// Each row dy is scanned one column past big, so a run still open at the right edge is closed.
// area counts the covered pixels and is the divisor in `mean`.
Spans Spans::make(const InsideTest& inside, float r) {
  Spans s;
  if (!(r >= 0.5f)) {
    s.spans.push_back({0, 0, 0});
    return s;
  }
  s.area = 0.0;
  const int32_t big = quiba::sat_cast<int32_t>(std::ceil(std::max(r, 0.0f)));
  for (int32_t dy = -big; dy <= big; ++dy) {
    bool open = false;
    int32_t start = 0;
    for (int32_t dx = -big; dx <= big + 1; ++dx) {
      const bool in = dx <= big && inside(float(dx) / r, float(dy) / r);
      if (in && !open) {
        open = true;
        start = dx;
      } else if (!in && open) {
        open = false;
        s.spans.push_back({dy, start, dx - 1});
        s.area += double(dx - start);
      }
    }
  }
  // A shape that covers no pixel falls back to the centre pixel alone, with area 1.
  if (s.spans.empty()) {
    s.spans.push_back({0, 0, 0});
    s.area = 1.0;
  }
  return s;
}

namespace {

// Tests every channel with no early exit.
bool unsafe_pixel(const float* px, std::size_t c) {
  bool bad = false;
  for (std::size_t k = 0; k < c; ++k) bad |= fxutil::unsafe_in_sum(px[k]);
  return bad;
}

// Row y of the prefix sums of an image of c channels: its samples summed from
// the left in 64-bit floats, each colour sample first multiplied by its
// pixel's alpha (in 32 bits) when premultiplied. In a row with an unsafe
// sample the sums start again after each unsafe pixel (starts lists where
// the runs begin), so that a span beside it does not subtract two sums that
// hold it.
void prefix_row(const float* src, double* row, std::size_t width, std::size_t c, bool premultiplied,
                std::vector<uint32_t>& starts) {
  // Entry 0 of each row is zero, so the sum over pixels [l, r) is row[r] - row[l].
  for (std::size_t k = 0; k < c; ++k) row[k] = 0.0;
  // Most rows have no unsafe sample: one pass sums them and notes whether
  // any was unsafe; only a row that had one is summed again with restarts.
  bool unsafe = false;
  for (std::size_t x = 0; x < width; ++x) {
    const float* p = src + x * c;
    for (std::size_t k = 0; k < c; ++k) {
      const float v = premultiplied && k + 1 < c ? p[k] * p[c - 1] : p[k];
      unsafe |= fxutil::unsafe_in_sum(v);
      row[(x + 1) * c + k] = row[x * c + k] + double(v);
    }
  }
  // A row with an unsafe sample is summed again. This time each run starts from zero, and starts
  // records the column where each run begins.
  if (!unsafe) return;
  float v[8];
  bool start = true;
  for (std::size_t x = 0; x < width; ++x) {
    const float* p = src + x * c;
    for (std::size_t k = 0; k < c; ++k) v[k] = premultiplied && k + 1 < c ? p[k] * p[c - 1] : p[k];
    // Run 0 always begins at column 0. A pixel that is unsafe ends its run, so the next pixel
    // starts a new one.
    if (start) starts.push_back(uint32_t(x));
    for (std::size_t k = 0; k < c; ++k) row[(x + 1) * c + k] = (start ? 0.0 : row[x * c + k]) + double(v[k]);
    start = unsafe_pixel(v, c);
  }
}

}  // namespace

// Sums the samples as given, with no alpha weighting. Each row has width + 1 entries per channel.
Prefix Prefix::make(const std::vector<float>& samples, std::size_t width, std::size_t height, std::size_t c) {
  Prefix p;
  p.width = width, p.height = height, p.channels = c;
  p.sums.resize((width + 1) * height * c);
  p.restarts.assign(height, {});
  for (std::size_t y = 0; y < height; ++y)
    prefix_row(samples.data() + y * width * c, p.sums.data() + y * (width + 1) * c, width, c, false, p.restarts[y]);
  return p;
}

Prefix Prefix::make_premultiplied(const Image& img, bool alpha) {
  Prefix p;
  const std::size_t width = img.rect.width(), height = img.rect.height(), c = img.channels;
  p.width = width, p.height = height, p.channels = c;
  p.sums.resize((width + 1) * height * c);
  p.restarts.assign(height, {});
  const bool premultiplied = alpha && c > 1;
  // Rows are handled in parallel in chunks of 16. Each row writes only its own slice of sums and
  // its own restarts entry.
  quiba::pool::parallel_ranges(0, height, 16, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t y = lo; y < hi; ++y)
      prefix_row(img.data.data() + y * width * c, p.sums.data() + y * (width + 1) * c, width, c, premultiplied,
                 p.restarts[y]);
  });
  return p;
}

// Adds the sums over pixels [left, right) of row into out, channel by channel.
void Prefix::add_span(int64_t row, int64_t left, int64_t right, double* out) const {
  const double* r = sums.data() + std::size_t(row) * (width + 1) * channels;
  const std::vector<uint32_t>& starts = restarts[std::size_t(row)];
  if (starts.empty()) {
    const double* a = r + std::size_t(right) * channels;
    const double* b = r + std::size_t(left) * channels;
    for (std::size_t k = 0; k < channels; ++k) out[k] += a[k] - b[k];
    return;
  }
  // The run search below needs at least one pixel.
  if (right <= left) return;
  // The runs that pixels left .. right - 1 fall in; runs between the
  // first and the last add their whole sums (each ends with an unsafe
  // pixel, which the span holds).
  auto run_of = [&](int64_t i) {
    return std::size_t(std::upper_bound(starts.begin(), starts.end(), uint32_t(i)) - starts.begin()) - 1;
  };
  // The total of run t sits at index starts[t + 1]. Example: with starts {0, 4}, left 2 and right
  // 6, the sum is r[4] (pixels 0..3) + r[6] (pixels 4..5) - r[2] (pixels 0..1), which covers
  // pixels 2..5.
  const std::size_t first = run_of(left), last = run_of(right - 1);
  // When left opens its run, r[left] holds the previous run's total, so nothing may be subtracted.
  const double* before = int64_t(starts[first]) == left ? nullptr : r + std::size_t(left) * channels;
  for (std::size_t k = 0; k < channels; ++k) {
    double sum = 0.0;
    for (std::size_t t = first; t < last; ++t) sum += r[std::size_t(starts[t + 1]) * channels + k];
    sum += r[std::size_t(right) * channels + k];
    if (before) sum -= before[k];
    out[k] += sum;
  }
}

// Spans are clipped to the image. The divisor is still the full area, so the parts of the shape
// that fall off the image count as zero and pull means near the border toward zero.
void Prefix::mean(const Spans& ap, int64_t x, int64_t y, double* out) const {
  for (std::size_t k = 0; k < channels; ++k) out[k] = 0.0;
  const int64_t w = int64_t(width);
  for (const Span& s : ap.spans) {
    const int64_t row = y + s.dy;
    if (row < 0 || row >= int64_t(height)) continue;
    const int64_t right = std::clamp<int64_t>(x + s.x1 + 1, 0, w), left = std::clamp<int64_t>(x + s.x0, 0, w);
    add_span(row, left, right, out);
  }
  for (std::size_t k = 0; k < channels; ++k) out[k] /= ap.area;
}

// Returns an empty vector when the prepared run gives no result.
std::vector<float> shape_blur(const Image& tile, const Rect& out, const TileContext& ctx, uint8_t shape, float radius) {
  auto r = shape_blur::Prepared::make(shape, radius).checked_run(tile, out, ctx);
  return r ? std::move(*r) : std::vector<float>{};
}

}  // namespace ornifex_algo::blur2

namespace ornifex_algo::blur2 {

// The polygon side lies at apothem cos(π/n), so its corners reach radius 1. edge is the distance
// to that side along angle phi, and curvature moves it toward 1, the unit circle. Example: n = 6
// at mid-sector gives edge 0.866, and curvature 0.5 gives 0.933.
InsideTest iris_inside(uint32_t blades, float rotation, float curvature) {
  const float n = float(blades);
  const float sector = 6.2831855f / n;
  const float half = sector * 0.5f;
  const float start = rotation * 0.017453292f - 1.5707964f;
  const float apothem = std::cos(3.1415927f / n);
  return [=](float u, float v) {
    const float phi = std::atan2(v, u);
    float s = std::fmod(phi - start, sector);
    if (s < 0.0f) s += sector;
    const float d = std::sqrt(v * v + u * u);
    const float edge = apothem / std::cos(s - half);
    return d <= edge + curvature * (1.0f - edge);
  };
}

namespace {

// A position hash: 24 bits spread over 0..1.
float grain_hash(uint32_t z) {
  // (z >> 8) ^ (z >> 24) keeps 24 bits, so the result lies in [0, 1).
  z = (z ^ (z >> 16)) * 0x7FEB352Du;
  z = (z ^ (z >> 15)) * 0x846CA68Bu;
  return float((z >> 8) ^ (z >> 24)) / 16777216.0f;
}

// Adds the grain of pixel (x, y) to its k colour channels.
void add_grain(float* px, std::size_t k, int32_t x, int32_t y, float amount, bool gaussian, bool mono, uint32_t seed) {
  // The grain depends only on position, channel and seed, so it is the same whichever tile covers
  // the pixel.
  const uint32_t bx = uint32_t(x) * 0x8DA6B343u, by = uint32_t(y) * 0xD8163841u, bs = seed * 0x9E3779B9u;
  const uint32_t base = bx ^ by ^ bs;
  for (std::size_t c = 0; c < k; ++c) {
    // Monochromatic grain gives every channel the hash of channel 0, and so the same offset.
    const uint32_t ci = mono ? 0u : uint32_t(c);
    if (!gaussian) {
      const uint32_t q = 0xACDBF038u - ci * 0x34E54CE1u;
      // Uniform grain lies in [-amount, amount).
      px[c] += amount * 2.0f * (grain_hash(base ^ q) - 0.5f);
    } else {
      const uint32_t o = 0u - ci * 0x69CA99C2u;
      // This is the Box–Muller transform. Flooring u1 keeps the log finite.
      const float u1 = std::max(grain_hash((o + 0xCE649B73u) ^ base), 1e-7f);
      const float u2 = grain_hash((o + 0x997F4E92u) ^ base);
      px[c] += amount * std::cos(u2 * 6.2831855f) * std::sqrt(-2.0f * std::log(u1)) * 0.5f;
    }
  }
}

}  // namespace

// The aperture radius is 0..100 pixels, and NaN becomes 0.
std::vector<float> lens_blur(const Image& tile, const Rect& out, uint8_t model, bool has_alpha, const LensParams& p) {
  const std::size_t c = tile.channels;
  if (c == 0 || c > 8 || out.empty()) return Image::crop(tile, out);
  const float radius = std::isnan(p.radius) ? 0.0f : std::clamp(p.radius, 0.0f, 100.0f);
  // Blade counts are clamped to 3..8.
  const uint32_t blades = p.blades < 4 ? 3u : p.blades > 7 ? 8u : p.blades;
  const float curvature = std::clamp(p.curvature, 0.0f, 100.0f) / 100.0f;
  const float focal = std::clamp(p.focal, 0.0f, 255.0f) / 255.0f;
  const float boost = std::clamp(p.brightness, 0.0f, 100.0f) / 100.0f * 4.0f;
  const float threshold = std::clamp(p.threshold, 0.0f, 255.0f) / 255.0f;
  const float amount = std::clamp(p.noise, 0.0f, 100.0f) / 100.0f * 0.25f;
  const bool alpha = has_alpha && c > 1;
  const std::size_t colours = has_alpha ? c - 1 : c;

  const InsideTest iris = iris_inside(blades, p.rotation, curvature);
  std::array<Spans, 9> levels;
  // Level j has radius radius·j/8. Level 0 and any radius under 0.5 fall back to the single centre
  // pixel.
  for (int j = 0; j < 9; ++j) levels[std::size_t(j)] = Spans::make(iris, (radius * float(j)) * 0.125f);

  const std::size_t w = tile.rect.width(), h = tile.rect.height();
  // The prefix sums span the whole tile, not just out, so apertures near out's edge see
  // neighbouring pixels.
  std::vector<float> work = fxutil::premul_window(tile, tile.rect, has_alpha);
  if (boost > 0.0f) {
    // This is the width of the smoothstep ramp above the threshold, about 0.02.
    const float band = (threshold + 0.02f) - threshold;
    float straight[8];
    for (std::size_t i = 0; i < w * h; ++i) {
      float* px = work.data() + i * c;
      const float a = has_alpha ? px[c - 1] : 1.0f;
      if (has_alpha && !(a > 0.0f)) continue;
      for (std::size_t k = 0; k < c; ++k) straight[k] = has_alpha && k + 1 < c ? px[k] / a : px[k];
      const float l = fxutil::luma(model, has_alpha, straight);
      const float s = std::clamp((l - threshold) / band, 0.0f, 1.0f);
      // The gain runs from 1 below the threshold to 1 + boost above it. Example: with brightness
      // 100 and a luma at the top of the ramp, s = 1 and the gain is 5.
      const float gain = boost * (s * s * (3.0f - 2.0f * s)) + 1.0f;
      // In model 4 the boost divides the distance from a by the gain instead of scaling the value.
      for (std::size_t k = 0; k < colours; ++k) px[k] = model == 4 ? a - (a - px[k]) / gain : px[k] * gain;
    }
  }
  const Prefix prefix = Prefix::make(work, w, h, c);

  std::vector<float> result;
  result.reserve(std::size_t(out.width()) * out.height() * c);
  double m[8], m2[8];
  float px[8];
  for (int32_t y = out.y0; y < out.y1; ++y) {
    for (int32_t x = out.x0; x < out.x1; ++x) {
      // e picks the blur size on 0..8, where 8 is the full radius. Depth mode 1 reads the pixel's
      // own alpha, and mode 2 reads channel 0 of the depth image. Example: with focal 0.5 and
      // depth 0.8, e = 2.4, and levels 2 and 3 are blended 0.6 : 0.4.
      float e = 8.0f;
      if (p.depth_mode == 1 && has_alpha) {
        const float* own = tile.find(x, y);
        const float d = own ? own[c - 1] : 0.0f;
        e = std::min(std::fabs((p.invert ? 1.0f - d : d) - focal) * 8.0f, 8.0f);
      } else if (p.depth_mode == 2 && p.depth) {
        const float* dp = p.depth->channels > 0 ? p.depth->find(x, y) : nullptr;
        const float d = dp ? dp[0] : 0.0f;
        e = std::min(std::fabs((p.invert ? 1.0f - d : d) - focal) * 8.0f, 8.0f);
      }
      // A NaN depth gives the full blur.
      if (!(e >= 0.0f)) e = 8.0f;
      const int i = quiba::sat_cast<int>(std::floor(e));
      // These are tile-local coordinates, because the prefix sums start at the tile's corner.
      const int64_t lx = int64_t(x) - tile.rect.x0, ly = int64_t(y) - tile.rect.y0;
      prefix.mean(levels[std::size_t(i)], lx, ly, m);
      const float frac = e - float(i);
      // i <= 7 keeps i + 1 within the nine levels. At e = 8 there is no fraction to blend.
      if (i <= 7 && frac > 0.0001f) {
        prefix.mean(levels[std::size_t(i + 1)], lx, ly, m2);
        for (std::size_t k = 0; k < c; ++k) m[k] = m[k] + (m2[k] - m[k]) * double(frac);
      }
      for (std::size_t k = 0; k < c; ++k) px[k] = float(m[k]);
      fxutil::unpremul_px(px, c, alpha);
      // Grain goes only on the colours of pixels with some alpha.
      if (amount > 0.0f && colours > 0 && (!has_alpha || px[c - 1] > 0.0f))
        add_grain(px, colours, x, y, amount, p.gaussian, p.monochromatic, p.seed);
      result.insert(result.end(), px, px + c);
    }
  }
  return result;
}

}  // namespace ornifex_algo::blur2
