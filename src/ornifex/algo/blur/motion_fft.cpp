/*
 * Motion Blur by block FFT convolution, with its cost model and helpers. `taps` widens the direct
 * form's taps, `fft_size` picks 5-smooth transform lengths, and `worthwhile` weighs the estimated
 * memory and work of both forms. `Plan::new_with` places the taps as a wrapped kernel, prepares
 * forward and inverse row transforms for both axes, and transforms the kernel once. `Plan::filter`
 * then, for each block, packs two channels into one complex grid, transforms it, multiplies by the
 * stored spectrum, inverts, and reads the block back. `filter` and `transform` are const and work
 * in per-call buffers, which is how `apply` runs them from several pool threads at once.
 */
#include "ornifex/algo/blur/motion_fft.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ornifex/algo/blur.h"

namespace ornifex_algo::blur::motion_fft {

using ornifex_raster::Interrupt;

namespace {

// The same bound that `valid_rect` uses for coordinates.
constexpr int64_t kCoordLimit = 16384;

using checked::add;
using checked::ceil_div;
using checked::mul;
using checked::U;

// For example, 64 gives 6 and 100 also gives 6; zero maps to 0.
unsigned floor_log2(uint64_t v) { return v == 0 ? 0 : 63u - unsigned(__builtin_clzll(v)); }

bool coord_ok(int64_t v) { return v >= -kCoordLimit && v <= kCoordLimit; }

// Starts at zero, so the extent always includes the origin: taps with dx in 3..10 give min_dx 0,
// max_dx 10 and xspan 10.
struct Extent {
  int32_t min_dx = 0, max_dx = 0, min_dy = 0, max_dy = 0;
  // Subtracts in 64 bits so that the difference of two int32 values cannot overflow.
  uint64_t xspan() const { return uint64_t(int64_t(max_dx) - min_dx); }
  uint64_t yspan() const { return uint64_t(int64_t(max_dy) - min_dy); }
};

Extent extent_of(const std::vector<Tap>& taps) {
  Extent e;
  for (const Tap& t : taps) {
    e.min_dx = std::min(e.min_dx, t.dx);
    e.max_dx = std::max(e.max_dx, t.dx);
    e.min_dy = std::min(e.min_dy, t.dy);
    e.max_dy = std::max(e.max_dy, t.dy);
  }
  return e;
}

}  // namespace

std::optional<std::vector<Tap>> taps(float angle, float distance) {
  const float d = std::fabs(distance);
  // Written as a negated range test so that a NaN distance fails. The range uses |distance|, but
  // the signed distance is what goes to `motion_taps`.
  if (!std::isfinite(angle) || !(d >= kMinDistance && d <= kMaxDistance)) return std::nullopt;
  std::vector<Tap> out;
  const std::vector<MotionTap> direct = motion_taps(angle, distance);
  out.reserve(direct.size());
  for (const MotionTap& t : direct) out.push_back({double(t.weight), t.dx, t.dy});
  return out;
}

std::optional<std::size_t> fft_size(std::size_t n) {
  if (n == 0 || n > kMaxFftSize) return std::nullopt;
  // For example, n = 10 gives 64. For n = 97, 97, 98 and 99 are not 5-smooth and 100 is, so the
  // result is 100. Because 8192 is 5-smooth, no result exceeds `kMaxFftSize`.
  std::size_t m = std::max<std::size_t>(n, 64);
  while (!quiba::fft::is_5_smooth(m)) ++m;
  return m;
}

Answer worthwhile(uint64_t b, const Rect& area, int32_t tile_side, std::size_t c, std::size_t threads, float angle,
                  float distance) {
  // The answer is No for an input that rules the method out, and Undecided when the estimate
  // cannot be computed (taps refused, a size limit, an overflow).
  if (threads < 4 || c < 1 || c > 5 || tile_side == 0 || !std::isfinite(distance)) return Answer::No;
  const float fc = float(c);
  // This gate sets a minimum |distance| per channel count: c = 1 needs 1500, c = 2 needs 750, c =
  // 3 needs 1000, c = 4 needs 750 and c = 5 needs 900.
  if (std::fabs(distance) * fc < 1500.0f * (fc - float(c / 2))) return Answer::No;
  const auto list = taps(angle, distance);
  if (!list) return Answer::Undecided;
  const Extent e = extent_of(*list);
  const auto nx = fft_size(std::size_t(b + e.xspan())), ny = fft_size(std::size_t(b + e.yspan()));
  if (!nx || !ny) return Answer::Undecided;
  const uint64_t spectrum = uint64_t(*nx) * *ny;
  if (spectrum > kMaxSpectrum) return Answer::No;
  if (tile_side < 0 || b == 0) return Answer::Undecided;
  const uint64_t w = area.width(), h = area.height(), side = uint64_t(tile_side);
  // The direct form's parallelism is its tile count capped by the threads.
  const uint64_t direct_par = std::min<uint64_t>(ceil_div(w, side) * ceil_div(h, side), threads);
  const uint64_t blocks = ceil_div(w, b) * ceil_div(h, b);

  // These memory estimates follow the same terms that `apply` later computes from the plan.
  const U cc = c, bx = b + e.xspan(), by = b + e.yspan();
  const U block_px = mul(mul(b, b), cc);
  const U window = mul(mul(bx, by), cc);
  const U fft_bufs = mul(16, add(mul(2, spectrum), mul(4, std::max(*nx, *ny))));
  const U fft_side = add(add(mul(4, window), fft_bufs), mul(8, block_px));
  const U read_side = mul(8, window);
  if (!fft_side || !read_side) return Answer::Undecided;
  const U per_worker = add(mul(4, block_px), std::max(*fft_side, *read_side));
  const U plan = add(add(mul(16, spectrum), mul(256, uint64_t(*nx + *ny))), mul(16, list->size()));
  const U block_list = mul(32, blocks);
  if (!per_worker || !plan || !block_list || *plan > kBudget || kBudget - *plan < *block_list) return Answer::Undecided;
  const uint64_t room = kBudget - *plan - *block_list;
  // The FFT form's parallelism is limited by the blocks, the threads and how many workers fit in
  // the remaining budget.
  const uint64_t fft_par = std::min<uint64_t>({blocks, threads, *per_worker == 0 ? 0 : room / *per_worker});

  // For example, direct_par 8 and fft_par 4 pass through the second clause (4 >= 4 and 8 <= 8);
  // direct_par 9 with fft_par 4 fails both clauses.
  const bool parallel_enough = fft_par >= 2 * direct_par || (fft_par >= 4 && direct_par <= 2 * fft_par);
  // FFT work is estimated as blocks x spectrum x (log2 nx + log2 ny), against direct work of
  // pixels x taps.
  const U fft_cost = mul(mul(blocks, spectrum), floor_log2(*nx) + floor_log2(*ny));
  const U direct_cost = mul(mul(w, h), list->size());
  if (!fft_cost || !direct_cost) return Answer::Undecided;
  return parallel_enough && *fft_cost < *direct_cost ? Answer::Yes : Answer::No;
}

bool transpose(std::span<const Complex> source, std::span<Complex> destination, std::size_t width,
               std::size_t height, const Interrupt& interrupt) {
  const U n = mul(width, height);
  if (!n || source.size() < *n || destination.size() < *n) return false;
  constexpr std::size_t kBlock = 32;
  // The interrupt is polled once for each band of 32 rows.
  for (std::size_t r0 = 0; r0 < height; r0 += kBlock) {
    if (interrupt.cancelled()) return false;
    const std::size_t r1 = std::min(r0 + kBlock, height);
    for (std::size_t c0 = 0; c0 < width; c0 += kBlock) {
      const std::size_t c1 = std::min(c0 + kBlock, width);
      for (std::size_t r = r0; r < r1; ++r)
        for (std::size_t col = c0; col < c1; ++col) destination[col * height + r] = source[r * width + col];
    }
  }
  return true;
}

// When c > 1 the last channel is alpha: colour is premultiplied per tap, and the sums are divided
// by the summed alpha, with zero colour where that alpha is at most 1e-7. Taps falling outside the
// image are skipped and so contribute nothing.
std::optional<std::vector<float>> sample_row_point(const Image& image, int32_t x, int32_t y,
                                                   const std::vector<Tap>& taps, const Interrupt& interrupt) {
  const std::size_t c = image.channels;
  const Rect& r = image.rect;
  if (c < 1 || c > 5) return std::nullopt;
  if (image.data.size() != std::size_t(r.width()) * r.height() * c) return std::nullopt;
  for (int64_t v : {int64_t(x), int64_t(y), int64_t(r.x0), int64_t(r.y0), int64_t(r.x1), int64_t(r.y1)})
    if (!coord_ok(v)) return std::nullopt;
  float sums[5] = {};
  for (std::size_t i = 0; i < taps.size(); ++i) {
    // The interrupt is polled every 64 taps.
    if (i % 64 == 0 && interrupt.cancelled()) return std::nullopt;
    const Tap& t = taps[i];
    const int64_t sx = int64_t(x) + t.dx, sy = int64_t(y) + t.dy;
    if (sx < std::numeric_limits<int32_t>::min() || sx > std::numeric_limits<int32_t>::max() ||
        sy < std::numeric_limits<int32_t>::min() || sy > std::numeric_limits<int32_t>::max())
      return std::nullopt;
    if (!image.holds(int32_t(sx), int32_t(sy))) continue;
    const float* p = image.px(int32_t(sx), int32_t(sy));
    const float w = float(t.weight);
    const float a = p[c - 1];
    for (std::size_t k = 0; k < c; ++k) {
      const float v = (c > 1 && k + 1 < c) ? p[k] * a : p[k];
      sums[k] += w * v;
    }
  }
  if (c > 1) {
    const float a = sums[c - 1];
    for (std::size_t k = 0; k + 1 < c; ++k) sums[k] = a > 1e-7f ? sums[k] / a : 0.0f;
  }
  return std::vector<float>(sums, sums + c);
}

// Fails, returning none, on refused taps, lengths over the limits, a transform that cannot be
// planned, or cancellation during the kernel transform.
std::optional<Plan> Plan::new_with(std::size_t b, const Interrupt& interrupt, float angle, float distance) {
  if (interrupt.cancelled()) return std::nullopt;
  auto list = taps(angle, distance);
  if (!list) return std::nullopt;
  const Extent e = extent_of(*list);
  const auto nx = fft_size(std::size_t(b + e.xspan())), ny = fft_size(std::size_t(b + e.yspan()));
  // Both lengths are at most 8192, so the product fits easily.
  if (!nx || !ny || *nx * *ny > kMaxSpectrum) return std::nullopt;

  Plan p;
  p.taps_ = std::move(*list);
  p.nx_ = *nx;
  p.ny_ = *ny;
  p.side_ = b;
  p.distance_ = distance;
  p.min_dx_ = e.min_dx;
  p.max_dx_ = e.max_dx;
  p.min_dy_ = e.min_dy;
  p.max_dy_ = e.max_dy;

  // A tap at (dx, dy) sits at (-dx, -dy), so that the circular convolution
  // gives out(x, y) = sum of weight x in(x + dx, y + dy).
  p.spectrum_.assign(p.nx_ * p.ny_, Complex{});
  const int64_t mx = int64_t(p.nx_), my = int64_t(p.ny_);
  for (const Tap& t : p.taps_) {
    // Wraps the negated offset into range; for example, nx = 100 and dx = 3 give column 97. Taps
    // landing on the same cell add their weights.
    const int64_t col = ((-int64_t(t.dx)) % mx + mx) % mx, row = ((-int64_t(t.dy)) % my + my) % my;
    p.spectrum_[std::size_t(row * mx + col)] += Complex(t.weight, 0.0);
  }

  quiba::fft::Planner planner;
  auto fx = planner.plan(p.nx_, Direction::Forward), fy = planner.plan(p.ny_, Direction::Forward);
  auto ix = planner.plan(p.nx_, Direction::Inverse), iy = planner.plan(p.ny_, Direction::Inverse);
  if (!fx.ok() || !fy.ok() || !ix.ok() || !iy.ok()) return std::nullopt;
  p.fwd_x_ = fx.value();
  p.fwd_y_ = fy.value();
  p.inv_x_ = ix.value();
  p.inv_y_ = iy.value();
  // One scratch buffer of the largest length serves all four transforms.
  p.scratch_ = std::max({p.fwd_x_->scratch_length(), p.fwd_y_->scratch_length(), p.inv_x_->scratch_length(),
                         p.inv_y_->scratch_length()});

  std::vector<Complex> temporary(p.spectrum_.size()), scratch(p.scratch_);
  if (!p.transform(p.spectrum_, temporary, scratch, Direction::Forward, interrupt)) return std::nullopt;
  return p;
}

// The expanded input at 4 bytes per sample, plus 16 bytes per complex for scratch and two nx x ny
// grids (data and temporary), plus 8 bytes per double output sample.
std::optional<uint64_t> Plan::worker_bytes(std::size_t c, std::size_t b) const {
  const U input = mul(mul(mul(4, c), b + uint64_t(int64_t(max_dx_) - min_dx_)), b + uint64_t(int64_t(max_dy_) - min_dy_));
  const U fft = mul(16, add(scratch_, mul(2, mul(nx_, ny_))));
  return add(add(input, fft), mul(mul(mul(8, b), b), c));
}

// Sixteen bytes per spectrum value and per tap, plus 256 bytes per point of nx + ny for the
// transform tables.
uint64_t Plan::bytes() const { return 16 * (uint64_t(nx_) * ny_ + taps_.size()) + 256 * uint64_t(nx_ + ny_); }

// Transforms the ny rows along x, then transposes into temporary so that y runs along rows,
// transforms those nx rows, and transposes back so data ends in its original layout. `filter`
// applies the 1 / (nx x ny) factor after the inverse.
bool Plan::transform(std::span<Complex> data, std::span<Complex> temporary, std::span<Complex> scratch,
                     Direction direction, const Interrupt& interrupt) const {
  const std::size_t n = nx_ * ny_;
  if (data.size() < n || temporary.size() < n || scratch.size() < scratch_) return false;
  const bool fwd = direction == Direction::Forward;
  const quiba::fft::Transform& tx = fwd ? *fwd_x_ : *inv_x_;
  const quiba::fft::Transform& ty = fwd ? *fwd_y_ : *inv_y_;
  // Eight rows per call, so that the interrupt is polled every eighth row.
  auto rows = [&](const quiba::fft::Transform& t, std::span<Complex> buf, std::size_t count, std::size_t len) {
    for (std::size_t r = 0; r < count; r += 8) {
      if (interrupt.cancelled()) return false;
      const std::size_t k = std::min<std::size_t>(8, count - r);
      if (!t.process_with_scratch(buf.subspan(r * len, k * len), scratch).ok()) return false;
    }
    return true;
  };
  return rows(tx, data, ny_, nx_) && transpose(data, temporary, nx_, ny_, interrupt) &&
         rows(ty, temporary, nx_, ny_) && transpose(temporary, data, ny_, nx_, interrupt);
}

// The extent includes zero, so the result always contains the block. For example, x 0..256 with
// min_dx -40 and max_dx 0 gives -40..256.
std::optional<Rect> Plan::expanded(const Rect& block) const {
  const int64_t x0 = int64_t(block.x0) + min_dx_, y0 = int64_t(block.y0) + min_dy_;
  const int64_t x1 = int64_t(block.x1) + max_dx_, y1 = int64_t(block.y1) + max_dy_;
  for (int64_t v : {x0, y0, x1, y1})
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return Rect{int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
}

// Each channel is scaled by its largest magnitude into -1..1 before the transform and scaled back
// afterwards. The kernel is real, so the real and imaginary parts of one grid stay separate
// channels; on an odd last pass the imaginary input is zero.
std::optional<std::vector<float>> Plan::filter(const Image& expanded, const Rect& block, bool alpha,
                                               const Interrupt& interrupt) const {
  if (interrupt.cancelled()) return std::nullopt;
  const std::size_t c = expanded.channels;
  const Rect& er = expanded.rect;
  const std::size_t ew = er.width(), eh = er.height();
  if (c < 1 || c > 5 || expanded.data.size() != ew * eh * c) return std::nullopt;
  for (int64_t v : {block.x0, block.y0, block.x1, block.y1, er.x0, er.y0, er.x1, er.y1})
    if (!coord_ok(v)) return std::nullopt;
  if (block.width() > side_ || block.height() > side_) return std::nullopt;
  if (block.empty()) return std::vector<float>{};
  // The transformed area must hold the whole expanded source without wrapping.
  if (ew > nx_ || eh > ny_) return std::nullopt;
  const std::size_t bw = block.width(), bh = block.height();

  // Refuse what the transform cannot carry faithfully; note each channel's
  // largest magnitude (colour weighted by alpha) for scaling.
  double m[5] = {};
  const std::size_t pixels = ew * eh;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (i % 4096 == 0 && interrupt.cancelled()) return std::nullopt;
    const float* p = expanded.data.data() + i * c;
    for (std::size_t k = 0; k < c; ++k)
      if (!std::isfinite(p[k]) || std::fabs(p[k]) > 1e10f) return std::nullopt;
    const float a = p[c - 1];
    if (alpha && !(a >= 0.0f && a <= 1.0f)) return std::nullopt;
    for (std::size_t k = 0; k < c; ++k) {
      const double v = alpha && k + 1 < c ? double(p[k]) * double(a) : double(p[k]);
      m[k] = std::max(m[k], std::fabs(v));
    }
  }

  // Each buffer is capped at 128 MiB by `buffer`.
  auto out = buffer<double>(bw * bh * c);
  auto data = buffer<Complex>(nx_ * ny_), temporary = buffer<Complex>(nx_ * ny_);
  auto scratch = buffer<Complex>(scratch_);
  if (!out || !data || !temporary || !scratch) return std::nullopt;

  // If every sample is zero, the output stays the zero-filled buffer.
  const bool any = std::any_of(m, m + c, [](double v) { return v > 0.0; });
  if (any) {
    const double norm = 1.0 / (double(nx_) * double(ny_));
    auto value = [&](const float* p, std::size_t k) -> double {
      if (k >= c || m[k] == 0.0) return 0.0;
      const double v = alpha && k + 1 < c ? double(p[k]) * double(p[c - 1]) : double(p[k]);
      return v / m[k];
    };
    // Two real channels share one complex transform.
    for (std::size_t k = 0; k < c; k += 2) {
      if (interrupt.cancelled()) return std::nullopt;
      std::fill(data->begin(), data->end(), Complex{});
      for (std::size_t y = 0; y < eh; ++y) {
        if (y % 8 == 0 && interrupt.cancelled()) return std::nullopt;
        const float* row = expanded.data.data() + y * ew * c;
        Complex* dst = data->data() + y * nx_;
        for (std::size_t x = 0; x < ew; ++x) dst[x] = Complex(value(row + x * c, k), value(row + x * c, k + 1));
      }
      if (!transform(*data, *temporary, *scratch, Direction::Forward, interrupt)) return std::nullopt;
      for (std::size_t i = 0; i < data->size(); ++i) (*data)[i] *= spectrum_[i];
      if (!transform(*data, *temporary, *scratch, Direction::Inverse, interrupt)) return std::nullopt;
      for (std::size_t r = 0; r < bh; ++r)
        for (std::size_t col = 0; col < bw; ++col) {
          // The expanded source starts at the block's origin plus the minimum extents, so a block
          // pixel lies at offset (-min_dx, -min_dy) in the grid; for example, min_dx -40 puts
          // column 0 at grid column 40.
          const Complex z = (*data)[(r + std::size_t(-int64_t(min_dy_))) * nx_ + col + std::size_t(-int64_t(min_dx_))];
          double* o = out->data() + (r * bw + col) * c;
          o[k] = norm * z.real() * m[k];
          if (k + 1 < c) o[k + 1] = norm * z.imag() * m[k + 1];
        }
    }

    if (alpha) {
      // Colour comes back premultiplied; where alpha is tiny, rounding of the
      // transform would show after dividing, so those pixels take the direct
      // formula.
      const double ma = m[c - 1];
      // For example, ma = 1 and distance 100 give 100 x 2^-23 + 1.01e-7, about 1.20e-5.
      const double tolerance = ma * std::ceil(std::fabs(double(distance_))) * std::ldexp(1.0, -23) + 1.01e-7;
      for (std::size_t i = 0; i < bw * bh; ++i) {
        if (i % 16 == 0 && interrupt.cancelled()) return std::nullopt;
        double* o = out->data() + i * c;
        double a = o[c - 1];
        // Alpha this small relative to the largest alpha is snapped to zero before clamping into
        // 0..1.
        if (std::fabs(a) < ma * 1e-14) a = 0.0;
        a = std::clamp(a, 0.0, 1.0);
        o[c - 1] = a;
        if (a <= 0.0) {
          for (std::size_t k = 0; k + 1 < c; ++k) o[k] = 0.0;
        } else if (a <= tolerance || (a >= 9.899999398044203e-8 && a <= 1.0100000125135011e-7)) {
          const int32_t x = int32_t(block.x0 + int64_t(i % bw)), y = int32_t(block.y0 + int64_t(i / bw));
          auto exact = sample_row_point(expanded, x, y, taps_, interrupt);
          if (!exact) return std::nullopt;
          for (std::size_t k = 0; k < c; ++k) o[k] = double((*exact)[k]);
        } else {
          // Every other pixel is un-premultiplied by its alpha.
          for (std::size_t k = 0; k + 1 < c; ++k) o[k] /= a;
        }
      }
    }
  }

  // Narrowed to float, interleaved bw x bh x c in block row order.
  std::vector<float> result(out->size());
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = float((*out)[i]);
  return result;
}

}  // namespace ornifex_algo::blur::motion_fft
