// Tile periods and tilt angles read from the plane's autocorrelation.
#include "provenance/mark/lattice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/parallel.h"
#include "base/saturate.h"
#include "provenance/fft/fft2.h"

namespace provenance::mark {
namespace {

using quiba::fft::Complex;

constexpr size_t kMinLag = 64;       // shorter lags are too close to texture to be a tile
constexpr size_t kSmallestLag = 68;  // maxlag at or below this: the plane is too small
constexpr size_t kAngles = 360;      // −45 … 45 degrees in quarter degrees

// Smallest power of two that is n or more, as the transforms need; for example 300 gives 512, and
// 0 gives 1.
size_t pow2_at_least(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Takes its own copy, so the caller's order is untouched. The caller passes the 14 neighbours of a
// lag, and index 7 of 14 sorted values is the upper of the two middle ones. It needs at least
// eight entries.
float median_upper(std::vector<float> v) {
  std::sort(v.begin(), v.end(), [](float a, float b) {
    // Values that are not numbers sort after every number.
    if (a != a) return false;
    if (b != b) return true;
    return a < b;
  });
  return v[7];
}

// Offset of the top of the parabola through (-1, a), (0, c), (1, b), which is (a - b) / (2(a - 2c
// + b)). For a=1, c=3, b=2 that is 1/6. A flat or NaN curvature gives 0, and the result is held to
// ±0.5 so the refined value stays within half a step of the sample.
float vertex(float a, float c, float b) {
  const float d = a - 2.0f * c + b;
  if (!(std::fabs(d) > 1e-12f)) return 0.0f;
  const float delta = (a - b) * 0.5f / d;
  return delta != delta ? 0.0f : std::clamp(delta, -0.5f, 0.5f);
}

}  // namespace

size_t AutoCorr::max_lag(size_t w, size_t h) {
  return quiba::sat_cast<size_t>(static_cast<float>(std::min(w, h)) / 1.4f);
}

AutoCorr AutoCorr::make(std::span<const float> plane, size_t w, size_t h, size_t maxlag) {
  AutoCorr ac;
  ac.maxlag = maxlag;
  ac.w = w;
  ac.h = h;
  // Padding past w + maxlag leaves zeros between the plane and its circular copy, so lags up to
  // maxlag + 2 take no wrapped products.
  ac.padded_w = pow2_at_least(w + maxlag + 2);
  ac.padded_h = pow2_at_least(h + maxlag + 2);
  double sum = 0;
  for (size_t i = 0; i < w * h; ++i) sum += plane[i];
  // The mean is taken out first, so the constant level of the picture does not pile up at every
  // lag.
  const float mean = static_cast<float>(sum / static_cast<double>(w * h));
  std::vector<Complex> buf(ac.padded_w * ac.padded_h, Complex(0, 0));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) buf[y * ac.padded_w + x] = Complex(plane[y * w + x] - mean, 0.0);
  // Power-of-two sizes are always valid, so no transform can refuse. Rows
  // below the plane are zero and stay zero through their row transforms, so
  // only the plane's rows are transformed.
  (void)fft::fft_rows(buf, ac.padded_w, 0, h, false);
  (void)fft::fft_columns(buf, ac.padded_w, ac.padded_h, false);
  // The magnitude rather than the power: flatter, so the lattice peaks stand
  // out more sharply against the picture's own correlation.
  quiba::pool::parallel_ranges(0, buf.size(), 1 << 16, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) buf[i] = Complex(std::hypot(buf[i].real(), buf[i].imag()), 0.0);
  });
  (void)fft::fft_columns(buf, ac.padded_w, ac.padded_h, true);
  // Back along the rows only where a lag the analyses read can land.
  ac.reach = std::min(ac.padded_h / 2, std::max(maxlag + 9, static_cast<size_t>(std::ceil(0.75 * static_cast<double>(h))) + 3));
  (void)fft::fft_rows(buf, ac.padded_w, 0, ac.reach + 1, true);
  (void)fft::fft_rows(buf, ac.padded_w, std::max(ac.reach + 1, ac.padded_h - ac.reach), ac.padded_h, true);
  ac.surface.resize(buf.size());
  for (size_t i = 0; i < buf.size(); ++i) ac.surface[i] = static_cast<float>(buf[i].real());
  return ac;
}

quiba::Result<AutoCorr> AutoCorr::of_plane(std::span<const float> plane, size_t w, size_t h) {
  const size_t maxlag = max_lag(w, h);
  if (maxlag <= kSmallestLag) return quiba::fail(std::string(kTooSmallToSearch));
  return make(plane, w, h, maxlag);
}

std::pair<float, float> AutoCorr::at(int64_t dx, int64_t dy) const {
  // Rows past reach were never brought back, so they hold no correlation and read as zero.
  if (std::abs(dy) > static_cast<int64_t>(reach)) return {0.0f, 0.0f};
  const int64_t pw = static_cast<int64_t>(padded_w), ph = static_cast<int64_t>(padded_h);
  // Negative lags sit at the far end of the padded surface, so they are wrapped into [0, size).
  const int64_t x = ((dx % pw) + pw) % pw, y = ((dy % ph) + ph) % ph;
  const float raw = surface[static_cast<size_t>(x + pw * y)];
  // Dividing by the square root of the count of overlapping pixel pairs keeps long lags, which
  // have fewer pairs, comparable with short ones. A negative or zero count is held at 1.
  const int64_t overlap = (static_cast<int64_t>(h) - std::abs(dy)) * (static_cast<int64_t>(w) - std::abs(dx));
  return {raw / std::sqrt(static_cast<float>(std::max<int64_t>(overlap, 1))), raw};
}

std::vector<Period> periods(const AutoCorr& ac) {
  const int64_t maxlag = static_cast<int64_t>(ac.maxlag);
  // The profile adds the horizontal, vertical and both diagonal directions. It reaches maxlag + 8
  // so the ±8 window of the last lag stays in range.
  std::vector<float> prof(static_cast<size_t>(maxlag + 9), 0.0f);
  for (int64_t k = 2; k <= maxlag + 8; ++k)
    prof[static_cast<size_t>(k)] = ac.norm(k, 0) + ac.norm(0, k) + ac.norm(k, k) + ac.norm(k, -k);
  struct Entry {
    int64_t lag;
    float score;
  };
  std::vector<Entry> scored;
  // Starting at kMinLag also keeps i - 8 at 56 or more, a valid index.
  for (int64_t i = static_cast<int64_t>(kMinLag); i <= maxlag; ++i) {
    std::vector<float> around;
    around.reserve(14);
    for (int64_t j = i - 8; j <= i + 8; ++j)
      if (std::abs(j - i) >= 2) around.push_back(prof[static_cast<size_t>(j)]);
    // The score is a lag's excess over its neighbourhood, leaving out the ±1 ring so the peak's
    // own shoulders do not raise the background.
    scored.push_back({i, prof[static_cast<size_t>(i)] - median_upper(std::move(around))});
  }
  std::vector<Entry> peaks;
  for (size_t n = 0; n < scored.size(); ++n) {
    const float s = scored[n].score;
    if (!(s > 0)) continue;
    // A local maximum must be at least its left neighbour and more than its right one, so a flat
    // run gives only its first lag.
    if (n > 0 && !(s >= scored[n - 1].score)) continue;
    if (n + 1 < scored.size() && !(s > scored[n + 1].score)) continue;
    peaks.push_back(scored[n]);
  }
  // The sort is stable, so equal scores keep their order by increasing lag.
  std::stable_sort(peaks.begin(), peaks.end(), [](const Entry& a, const Entry& b) { return a.score > b.score; });
  if (peaks.size() > 10) peaks.resize(10);
  // A tile period P also shows peaks at 2P, 3P …; when only a multiple made
  // the list, its half and third give the real period a chance.
  const size_t firsts = std::min<size_t>(peaks.size(), 5);
  auto add_if_new = [&](int64_t lag) {
    if (lag < static_cast<int64_t>(kMinLag)) return;
    for (const Entry& e : peaks)
      if (std::abs(e.lag - lag) < 3) return;
    // Added with score 0 after the ranked peaks. The check also reads these new entries, so a half
    // and a third landing within 2 of each other are kept once.
    peaks.push_back({lag, 0.0f});
  };
  for (size_t n = 0; n < firsts; ++n) {
    const int64_t lag = peaks[n].lag;
    // The halves round up: a lag of 130 adds 65, while its third, 43, falls below kMinLag and is
    // dropped.
    add_if_new((lag + 1) / 2);
    add_if_new((lag + 1) / 3);
  }
  std::vector<Period> out;
  out.reserve(peaks.size());
  for (const Entry& e : peaks) {
    const int64_t c = e.lag;
    // f samples column offset x on the rows 0 and ±c, and g is the same with the axes swapped. A
    // parabola through each refines the period per axis to below one pixel.
    auto f = [&](int64_t x) { return ac.norm(x, 0) + ac.norm(x, c) + ac.norm(x, -c); };
    auto g = [&](int64_t y) { return ac.norm(0, y) + ac.norm(c, y) + ac.norm(-c, y); };
    const float fc = static_cast<float>(c);
    out.push_back({fc + vertex(f(c - 1), f(c), f(c + 1)), fc + vertex(g(c - 1), g(c), g(c + 1))});
  }
  return out;
}

std::vector<LatticeCandidate> lattice_angles(const AutoCorr& ac) {
  const size_t maxlag = ac.maxlag;
  const size_t n = maxlag + 9;
  const float limx = 0.75f * static_cast<float>(ac.w), limy = 0.75f * static_cast<float>(ac.h);
  std::vector<float> raw(kAngles * n, 0.0f);
  std::vector<uint8_t> valid(kAngles * n, 0);
  auto bilinear = [&](float dx, float dy) {
    const float x0 = std::floor(dx), y0 = std::floor(dy);
    const float fx = dx - x0, fy = dy - y0;
    const int64_t ix = quiba::sat_cast<int64_t>(x0), iy = quiba::sat_cast<int64_t>(y0);
    return (1 - fy) * ((1 - fx) * ac.norm(ix, iy) + fx * ac.norm(ix + 1, iy)) +
           fy * ((1 - fx) * ac.norm(ix, iy + 1) + fx * ac.norm(ix + 1, iy + 1));
  };
  quiba::pool::parallel_for(0, kAngles, [&](size_t o) {
    // Index o covers −45 … 44.75 degrees in quarter-degree steps, turned to radians.
    const float theta = (static_cast<float>(o) * 0.25f - 45.0f) * 0.017453292f;
    const float cs = std::cos(theta), sn = std::sin(theta);
    for (size_t r = 2; r < n; ++r) {
      const float x = static_cast<float>(r) * cs, y = static_cast<float>(r) * sn;
      // A square lattice of side r at angle θ has peaks at v and at v turned by 90 degrees, and on
      // both diagonals v ± v⊥, of length r√2.
      const float lags[4][2] = {{x, y}, {-y, x}, {x - y, y + x}, {x + y, y - x}};
      bool ok = true;
      // A radius counts only when all four lags stay within 0.75 of the size, inside the rows that
      // AutoCorr::make brought back.
      for (const auto& l : lags) ok = ok && std::fabs(l[0]) <= limx && std::fabs(l[1]) <= limy;
      if (!ok) continue;
      float sum = 0;
      for (const auto& l : lags) sum += bilinear(l[0], l[1]);
      raw[o * n + r] = sum;
      valid[o * n + r] = 1;
    }
  });
  // A box-blurred copy, smoothed once along each axis, is the local background each cell is
  // measured against.
  std::vector<float> smooth = box_blur(raw, 8, false, n, 1, kAngles, n);
  smooth = box_blur(smooth, 8, false, kAngles, n, n, 1);
  constexpr float kLowest = -std::numeric_limits<float>::max();
  auto score = [&](size_t o, size_t r) {
    if (r >= n || !valid[o * n + r]) return kLowest;
    float s = raw[o * n + r] - smooth[o * n + r];
    // A real period shows again at twice the radius, so that excess is added when 2r is in range.
    if (2 * r < n && valid[o * n + 2 * r]) s += raw[o * n + 2 * r] - smooth[o * n + 2 * r];
    return s;
  };
  struct Peak {
    float angle, c;
    size_t r;
  };
  std::vector<Peak> peaks;
  for (size_t o = 0; o < kAngles; ++o) {
    for (size_t r = kMinLag; r <= maxlag; ++r) {
      const float c = score(o, r);
      if (!(c > 0)) continue;
      bool holds = true;
      for (int da = -1; da <= 1 && holds; ++da) {
        // This is o + da taken mod 360. A lattice repeats every 90 degrees, so −45 and 44.75 are
        // neighbours.
        const size_t no = (o + kAngles + static_cast<size_t>(da + 1) - 1) % kAngles;
        for (int dr = -1; dr <= 1 && holds; ++dr) {
          if (da == 0 && dr == 0) continue;
          if ((dr < 0 && r == kMinLag) || (dr > 0 && r == maxlag)) continue;
          const size_t nr = dr < 0 ? r - 1 : dr > 0 ? r + 1 : r;
          const float s = score(no, nr);
          if (s > c) holds = false;
          else if (s == c && (no < o || (no == o && nr < r))) holds = false;
        }
      }
      if (!holds) continue;
      const float a = score((o + kAngles - 1) % kAngles, r), b = score((o + 1) % kAngles, r);
      // For o = 200 with a vertex of 0.2 this gives 5 + 0.05 = 5.05 degrees.
      const float angle = static_cast<float>(o) * 0.25f - 45.0f + vertex(a, c, b) * 0.25f;
      peaks.push_back({angle, c, r});
    }
  }
  std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.c > b.c; });
  if (peaks.size() > 24) peaks.resize(24);
  std::vector<LatticeCandidate> out;
  out.reserve(peaks.size());
  for (const Peak& p : peaks) out.push_back({p.angle, static_cast<float>(p.r)});
  return out;
}

// Each wrapper builds the correlation surface once and fails when the plane is too small to
// search.
quiba::Result<std::vector<Period>> periods(std::span<const float> plane, size_t w, size_t h) {
  const AutoCorr ac = QUIBA_TRY(AutoCorr::of_plane(plane, w, h));
  return periods(ac);
}

quiba::Result<std::vector<LatticeCandidate>> lattice_angles(std::span<const float> plane, size_t w, size_t h) {
  const AutoCorr ac = QUIBA_TRY(AutoCorr::of_plane(plane, w, h));
  return lattice_angles(ac);
}

}  // namespace provenance::mark
