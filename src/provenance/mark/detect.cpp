// Detection: a downscaled luma plane is high-passed, weighted and folded
// modulo each proposed tile period into one 128 × 128 tile, which is matched
// against the sync reference in all eight orientations; the best match is
// refined, its data cells read as soft values and Viterbi-decoded, and the
// CRC decides whether an id was found.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "base/parallel.h"
#include "base/saturate.h"
#include "provenance/fft/fft2.h"
#include "provenance/mark/lattice.h"
#include "provenance/mark/mark.h"
#include "provenance/mark/pixels.h"

namespace provenance::mark {
namespace {

using quiba::fft::Complex;

// Added to the local energy before dividing, so a perfectly flat stretch gets a finite weight of
// 1/ε instead of an infinite one.
constexpr float kEpsilon = 0.004f * 0.004f;
// Refinement starts below the decode threshold, so a match at z between 6 and 7 can still climb
// into decoding.
constexpr float kRefineFrom = 6.0f;  // z from which a match is refined
constexpr float kDecodeFrom = 7.0f;  // z from which a match is decoded
constexpr size_t kMaxPlaneSide = 1024;
// Rows per partial sum of a fold; fixed, so the sum order does not depend on
// the number of threads.
constexpr size_t kFoldChunk = 64;
// A refinement step stops after this many sweeps even while it still
// improves; every sweep must raise z, so only a pathological surface gets here.
constexpr int kMaxSweeps = 200;

// Indexed by the orientation kind that orient uses: entry k names case k there.
constexpr std::string_view kNames[kOrientations] = {
    "none",           "rotated 90 cw",         "rotated 180",        "rotated 90 ccw",
    "mirrored horizontally", "mirrored vertically", "transposed", "anti-transposed"};

// The two calls swap (w, 1) with (h, w), so the second pass runs across the direction of the
// first.
std::vector<float> box_hv(std::span<const float> plane, size_t w, size_t h, size_t r) {
  std::vector<float> b = box_blur(plane, r, false, w, 1, h, w);
  return box_blur(b, r, false, h, w, w, 1);
}

// Running the box blur twice on each axis gives a triangle-shaped kernel, which is smoother than a
// single box.
std::vector<float> box_hvhv(std::span<const float> plane, size_t w, size_t h, size_t r) {
  std::vector<float> b = box_hv(plane, w, h, r);
  return box_hv(b, w, h, r);
}

// 1 / (box mean of h² + ε): flat stretches weigh more than busy ones.
std::vector<float> weights_of(std::span<const float> hp, size_t w, size_t h, size_t r) {
  std::vector<float> sq(hp.size());
  for (size_t i = 0; i < hp.size(); ++i) sq[i] = hp[i] * hp[i];
  std::vector<float> e = box_hv(sq, w, h, r);
  for (float& v : e) v = 1.0f / (v + kEpsilon);
  return e;
}

// The tile must hold kTileSize values; it enters as the real parts of a forward, unnormalised
// transform.
std::vector<Complex> spectrum(std::span<const float> tile) {
  std::vector<Complex> buf(kTileSize);
  for (size_t i = 0; i < kTileSize; ++i) buf[i] = Complex(tile[i], 0.0);
  // 128 × 128 is always a valid size, so the transform cannot refuse it.
  (void)fft::fft2(buf, kTile, kTile, false);
  return buf;
}

// The correlation surface of a tile against a reference given by its spectrum.
std::vector<float> correlate_with(std::span<const float> a, const std::vector<Complex>& ref_spectrum) {
  std::vector<Complex> fa = spectrum(a);
  // Multiplying by the conjugate reference spectrum and transforming back gives the circular
  // cross-correlation. It is scaled by kTileSize, which the z-score in peak_of cancels.
  for (size_t i = 0; i < kTileSize; ++i) fa[i] *= std::conj(ref_spectrum[i]);
  (void)fft::fft2(fa, kTile, kTile, true);
  std::vector<float> out(kTileSize);
  for (size_t i = 0; i < kTileSize; ++i) out[i] = static_cast<float>(fa[i].real());
  return out;
}

// z is (maximum − mean) / standard deviation of the surface, and a constant surface gives z = 0.
// The >= comparison makes the last of equal maxima win. Index 300 gives dx 44 and dy 2.
Match peak_of(const std::vector<float>& surface) {
  double sum = 0;
  for (float v : surface) sum += v;
  const double mean = sum / static_cast<double>(kTileSize);
  double var = 0;
  for (float v : surface) var += (v - mean) * (v - mean);
  var /= static_cast<double>(kTileSize);
  size_t best = 0;
  for (size_t i = 1; i < kTileSize; ++i)
    if (surface[i] >= surface[best]) best = i;
  Match m;
  m.dx = best % kTile;
  m.dy = best / kTile;
  m.z = var > 0 ? static_cast<float>((surface[best] - mean) / std::sqrt(var)) : 0.0f;
  return m;
}

// The sync reference and its spectrum, made once per search or probe.
struct SyncRef {
  // Members are initialised in declaration order: tile needs layout, and spec needs tile, so this
  // order must stay.
  Layout layout = mark::layout();
  std::vector<float> tile = sync_reference(layout);
  std::vector<Complex> spec = spectrum(tile);
};

Match match(std::span<const float> tile, const SyncRef& ref) { return peak_of(correlate_with(tile, ref.spec)); }

// High-pass and weight planes by radius, each made once per call.
class PassCache {
 public:
  PassCache(std::span<const float> plane, size_t w, size_t h) : plane_(plane), w_(w), h_(h) {}
  // A std::map keeps its nodes in place when entries are added, so the reference returned here
  // stays valid while later radii are cached.
  const std::pair<std::vector<float>, std::vector<float>>& get(size_t r) {
    auto it = cache_.find(r);
    if (it != cache_.end()) return it->second;
    std::vector<float> hp = highpass(plane_, w_, h_, r);
    std::vector<float> wt = weights_of(hp, w_, h_, r);
    return cache_.emplace(r, std::make_pair(std::move(hp), std::move(wt))).first->second;
  }

 private:
  std::span<const float> plane_;
  size_t w_, h_;
  std::map<size_t, std::pair<std::vector<float>, std::vector<float>>> cache_;
};

// The radius is about period / 32 and at least 1; period 100 gives 3.125, which rounds to 3.
size_t radius_of(float period) { return std::max<size_t>(quiba::sat_round<size_t>(period / 32.0f), 1); }

}  // namespace

// Kinds outside 0 to 7 are named "none".
std::string_view orientation_name(int kind) { return kind >= 0 && kind < kOrientations ? kNames[kind] : "none"; }

namespace {

// Area-averages the luma that `row_luma(y, x)` gives so that the long side
// is at most kMaxPlaneSide (the caller handles planes already that small).
template <class RowLuma>
Plane downscale(size_t w, size_t h, RowLuma&& row_luma) {
  Plane out;
  // s is the shrink factor. A 4000 × 3000 photo gives s = 3.90625, a 1024 × 768 plane and a ratio
  // of 0.256 later.
  const double s = static_cast<double>(std::max(w, h)) / static_cast<double>(kMaxPlaneSide);
  const size_t ws = std::max<size_t>(quiba::sat_round<size_t>(static_cast<double>(w) / s), 1);
  const size_t hs = std::max<size_t>(quiba::sat_round<size_t>(static_cast<double>(h) / s), 1);
  // This is the source range for output index j, kept at least one sample wide even when the
  // integer division would make it empty.
  auto span_of = [](size_t n, size_t ns, size_t j) {
    const size_t lo = n * j / ns;
    return std::make_pair(lo, std::max(n * (j + 1) / ns, lo + 1));
  };
  std::vector<std::pair<size_t, size_t>> cols(ws);
  for (size_t k = 0; k < ws; ++k) cols[k] = span_of(w, ws, k);
  out.values.assign(ws * hs, 0.0f);
  out.width = ws;
  out.height = hs;
  quiba::pool::parallel_for(0, hs, [&](size_t j) {
    const auto [r0, r1] = span_of(h, hs, j);
    // Prefix sums over each source row turn each output column's sum into one subtraction.
    std::vector<double> acc(ws, 0.0), prefix(w + 1);
    for (size_t y = r0; y < r1 && y < h; ++y) {
      prefix[0] = 0;
      for (size_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + row_luma(y, x);
      for (size_t k = 0; k < ws; ++k) acc[k] += prefix[std::min(cols[k].second, w)] - prefix[cols[k].first];
    }
    for (size_t k = 0; k < ws; ++k)
      out.values[j * ws + k] =
          static_cast<float>(acc[k] / static_cast<double>((r1 - r0) * (cols[k].second - cols[k].first)));
  });
  return out;
}

}  // namespace

Plane luma_downscaled(std::span<const float> pixels, size_t w, size_t h) {
  // Planes whose long side is 1024 or less are used as they are, with a ratio of 1.
  if (std::max(w, h) <= kMaxPlaneSide) return Plane{luma_plane(pixels, w, h), w, h};
  return downscale(w, h, [&](size_t y, size_t x) { return luma(pixels.data() + (y * w + x) * 4); });
}

Plane plane_downscaled(std::vector<float> values, size_t w, size_t h) {
  if (std::max(w, h) <= kMaxPlaneSide) return Plane{std::move(values), w, h};
  return downscale(w, h, [&](size_t y, size_t x) { return values[y * w + x]; });
}

std::vector<float> highpass(std::span<const float> plane, size_t w, size_t h, size_t radius) {
  std::vector<float> b = box_hvhv(plane, w, h, radius);
  // The residue is clamped to ±0.03, so strong edges cannot outweigh the faint mark.
  for (size_t i = 0; i < b.size(); ++i) b[i] = std::clamp(plane[i] - b[i], -0.03f, 0.03f);
  return b;
}

// Smooths, takes a radius-2 high-pass and divides by the local RMS over a radius-4 box. The result
// is texture of roughly even strength, from which prepare builds the autocorrelation.
std::vector<float> whitened(std::span<const float> plane, size_t w, size_t h) {
  const std::vector<float> s = box_hvhv(plane, w, h, 1);
  std::vector<float> hp = highpass(s, w, h, 2);
  std::vector<float> sq(hp.size());
  for (size_t i = 0; i < hp.size(); ++i) sq[i] = hp[i] * hp[i];
  const std::vector<float> e = box_hv(sq, w, h, 4);
  for (size_t i = 0; i < hp.size(); ++i) hp[i] = hp[i] / std::sqrt(e[i] + kEpsilon);
  return hp;
}

// Each pixel falls into the tile bin for its position within the period. Every bin then holds the
// weighted mean of its pixels, and the tile's mean is removed last.
std::vector<float> fold(std::span<const float> values, std::span<const float> weights, size_t w, size_t h, float px,
                        float py, float angle) {
  const size_t chunks = (h + kFoldChunk - 1) / kFoldChunk;
  std::vector<std::vector<double>> num(chunks), den(chunks);
  const float rad = angle * 0.017453292f;
  const float sn = std::sin(rad), cs = std::cos(rad);
  // The fractional part of a position counted in periods picks one of 128 bins. For example, f =
  // 2.25 gives bin 32. The min catches a frac × 128 that rounds up to 128.
  auto bin = [](float f) {
    const float frac = f - std::floor(f);
    return std::min<size_t>(quiba::sat_cast<size_t>(frac * 128.0f), kTile - 1);
  };
  quiba::pool::parallel_for(0, chunks, [&](size_t c) {
    std::vector<double> n(kTileSize, 0.0), d(kTileSize, 0.0);
    const size_t y1 = std::min(h, (c + 1) * kFoldChunk);
    // Without rotation, each column's bin is the same on every row, so it is worked out once per
    // chunk.
    std::vector<size_t> colbin(angle == 0.0f ? w : 0);
    for (size_t k = 0; k < colbin.size(); ++k) colbin[k] = bin(static_cast<float>(k) / px);
    for (size_t i = c * kFoldChunk; i < y1; ++i) {
      const float fi = static_cast<float>(i);
      const size_t row0 = angle == 0.0f ? bin(fi / py) : 0;
      for (size_t k = 0; k < w; ++k) {
        size_t idx;
        if (angle == 0.0f) {
          idx = row0 * kTile + colbin[k];
        } else {
          const float fk = static_cast<float>(k);
          // With rotation, both coordinates are turned by the angle before dividing by the
          // periods.
          idx = bin((cs * fi - sn * fk) / py) * kTile + bin((sn * fi + cs * fk) / px);
        }
        const double wt = weights[i * w + k];
        n[idx] += wt * values[i * w + k];
        d[idx] += wt;
      }
    }
    num[c] = std::move(n);
    den[c] = std::move(d);
  });
  std::vector<float> tile(kTileSize, 0.0f);
  double sum = 0;
  for (size_t b = 0; b < kTileSize; ++b) {
    double n = 0, d = 0;
    for (size_t c = 0; c < chunks; ++c) n += num[c][b], d += den[c][b];
    // A bin that no pixel reached gets 0.
    tile[b] = d > 0 ? static_cast<float>(n / d) : 0.0f;
    sum += tile[b];
  }
  const float mean = static_cast<float>(sum / static_cast<double>(kTileSize));
  for (float& v : tile) v -= mean;
  return tile;
}

// The eight symmetries of the square tile: out[i][j] reads tile[r][c], where case k picks r and c.
std::vector<float> orient(std::span<const float> tile, int kind) {
  constexpr size_t N = kTile - 1;
  std::vector<float> out(kTileSize);
  for (size_t i = 0; i < kTile; ++i)
    for (size_t j = 0; j < kTile; ++j) {
      size_t r = i, c = j;
      switch (kind) {
        case 1: r = j, c = N - i; break;
        case 2: r = N - i, c = N - j; break;
        case 3: r = N - j, c = i; break;
        case 4: r = i, c = N - j; break;
        case 5: r = N - i, c = j; break;
        case 6: r = j, c = i; break;
        case 7: r = N - j, c = N - i; break;
        default: break;
      }
      out[i * kTile + j] = tile[r * kTile + c];
    }
  return out;
}

std::vector<float> correlate_full(std::span<const float> a, std::span<const float> b) {
  return correlate_with(a, spectrum(b));
}

Match correlate(std::span<const float> a, std::span<const float> b) { return peak_of(correlate_full(a, b)); }

// Correlates the tile with a rendered pulse at cell (16, 16), which sits at the sync peak (dx,
// dy). Cells are then read 4 tile pixels apart, wrapping around the tile. Each group's soft value
// is the sum of its cells' samples, each multiplied by its sign.
std::vector<float> soft_bits(const Layout& layout, std::span<const float> tile, size_t dx, size_t dy) {
  std::vector<float> pulse_grid(kCellCount, 0.0f);
  pulse_grid[16 * kCells + 16] = 1.0f;
  const std::vector<float> c = correlate_full(tile, render_reference(pulse_grid));
  // Wraps into 0 to 127 even for negative offsets: −3 gives 125.
  auto wrap = [](int64_t v) { return static_cast<size_t>(((v % 128) + 128) % 128); };
  std::vector<float> soft(layout.data_groups.size(), 0.0f);
  for (size_t g = 0; g < layout.data_groups.size(); ++g) {
    float s = 0;
    for (const CellSign& e : layout.data_groups[g]) {
      const int64_t row = static_cast<int64_t>(e.cell / kCells), col = static_cast<int64_t>(e.cell % kCells);
      const size_t y = wrap(static_cast<int64_t>(dy) + 4 * (row - 16));
      const size_t x = wrap(static_cast<int64_t>(dx) + 4 * (col - 16));
      s += e.sign * c[y * kTile + x];
    }
    soft[g] = s;
  }
  return soft;
}

// Viterbi decoding over 64 states with two parity masks (0x79, 0x5B) per input bit. A positive
// soft value favours a parity bit of 1. Bits from 80 onward may only be 0, and the traceback
// starts from state 0. The first 64 decoded bits are the id, most significant first, and the next
// 16 are its CRC. Fewer than kCodedBits soft values give nullopt.
std::optional<uint64_t> decode(std::span<const float> soft) {
  if (soft.size() < kCodedBits) return std::nullopt;
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  std::array<float, 64> metric;
  metric.fill(kNone);
  metric[0] = 0;
  std::vector<std::array<uint8_t, 64>> pred(kFrameBits);
  for (size_t j = 0; j < kFrameBits; ++j) {
    const float a = soft[2 * j], b = soft[2 * j + 1];
    std::array<float, 64> next;
    next.fill(kNone);
    for (unsigned s = 0; s < 64; ++s) {
      if (metric[s] == kNone) continue;
      // Before bit 80, both inputs are tried; from then on, only 0.
      for (unsigned u = 0; u < (j < 80 ? 2u : 1u); ++u) {
        const unsigned win = (s << 1) | u;
        const unsigned t = win & 0x3F;
        const bool e0 = __builtin_popcount(win & 0x79) & 1;
        const bool e1 = __builtin_popcount(win & 0x5B) & 1;
        const float cand = (metric[s] + (e0 ? a : -a)) + (e1 ? b : -b);
        // Only a strictly higher metric replaces a survivor, so on ties the lower predecessor
        // state is kept.
        if (cand > next[t]) {
          next[t] = cand;
          pred[j][t] = static_cast<uint8_t>(s);
        }
      }
    }
    metric = next;
  }
  uint64_t id = 0;
  uint16_t crc = 0;
  unsigned state = 0;
  // Traces back from the end. The input bit of step j is the low bit of the state that step
  // reached.
  for (size_t j = kFrameBits; j-- > 0;) {
    const unsigned bit = state & 1;
    if (j < 64) id |= static_cast<uint64_t>(bit) << (63 - j);
    else if (j < 80) crc = static_cast<uint16_t>(crc | (bit << (79 - j)));
    state = pred[j][state];
  }
  // A CRC mismatch means no id was found, however strong the sync was.
  if (crc16(id) != crc) return std::nullopt;
  return id;
}

// For each period candidate, the weighted high-pass is folded and the eight orientations are
// scored. The best orientation is tried, and the second is tried only if its z already reaches the
// decode threshold. The first id that decodes is returned at once. Otherwise the reading with the
// highest z, without an id, is returned.
MarkReading search(std::span<const float> plane, size_t w, size_t h, std::span<const Period> candidates,
                   bool tilt_refinement, float ratio, float angle) {
  MarkReading best;
  best.angle = angle;
  if (candidates.empty()) return best;
  const SyncRef ref;
  PassCache passes(plane, w, h);
  bool have_best = false;
  for (const Period& cand : candidates) {
    const auto& [hp, wt] = passes.get(radius_of((cand.px + cand.py) / 2.0f));
    const std::vector<float> fold0 = fold(hp, wt, w, h, cand.px, cand.py, angle);
    std::array<float, kOrientations> zs{};
    quiba::pool::parallel_for(0, kOrientations, [&](size_t o) { zs[o] = match(orient(fold0, static_cast<int>(o)), ref).z; });
    std::array<int, kOrientations> order;
    for (int o = 0; o < kOrientations; ++o) order[o] = o;
    // Descending z, lower kind first on ties; a z that is not a number sorts last.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      // z != z is true only for NaN; such a z is treated as −infinity, so it sorts last.
      const float za = zs[a] != zs[a] ? -std::numeric_limits<float>::infinity() : zs[a];
      const float zb = zs[b] != zs[b] ? -std::numeric_limits<float>::infinity() : zs[b];
      return za > zb;
    });
    for (int tried = 0; tried < 2; ++tried) {
      const int o = order[tried];
      // The !(>=) form also stops on a NaN z.
      if (tried == 1 && !(zs[o] >= kDecodeFrom)) break;
      float px = cand.px, py = cand.py, ang = angle;
      std::vector<float> tile = orient(fold0, o);
      Match m = match(tile, ref);
      // Coordinate ascent over the scale and, with tilt, the angle, in three step sizes from
      // coarse to fine. A variant is kept as soon as it raises z, and later variants in the same
      // sweep start from it. A sweep without any gain ends that step size.
      if (tilt_refinement || m.z >= kRefineFrom) {
        constexpr float kScale[3] = {0.004f, 0.0015f, 0.0005f};
        constexpr float kTurn[3] = {0.1f, 0.03f, 0.01f};
        for (int n = 0; n < 3; ++n) {
          for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
            bool accepted = false;
            const float up = 1.0f + kScale[n], down = 1.0f - kScale[n];
            for (int v = 0; v < (tilt_refinement ? 8 : 6); ++v) {
              float vx = px, vy = py, va = ang;
              switch (v) {
                case 0: vx = px * up; break;
                case 1: vx = px * down; break;
                case 2: vy = py * up; break;
                case 3: vy = py * down; break;
                case 4: vx = px * up, vy = py * up; break;
                case 5: vx = px * down, vy = py * down; break;
                case 6: va = ang + kTurn[n]; break;
                default: va = ang - kTurn[n]; break;
              }
              std::vector<float> t = orient(fold(hp, wt, w, h, vx, vy, va), o);
              const Match vm = match(t, ref);
              if (vm.z > m.z) {
                px = vx, py = vy, ang = va;
                tile = std::move(t);
                m = vm;
                accepted = true;
              }
            }
            if (!accepted) break;
          }
        }
      }
      // Cell size in input pixels: period / 32 in plane pixels divided by ratio. A period of 128
      // at ratio 0.5 gives 8.
      const float cell = (px + py) / 2.0f / 32.0f / ratio;
      std::vector<float> soft = soft_bits(ref.layout, tile, m.dx, m.dy);
      if (m.z >= kDecodeFrom) {
        if (auto id = decode(soft)) {
          MarkReading found;
          found.id = id;
          found.soft = std::move(soft);
          found.orientation = std::string(orientation_name(o));
          found.sync = m.z;
          found.cell = cell;
          found.angle = ang;
          return found;
        }
      }
      // A reading without an id replaces the best only when it has a higher z, and the first one
      // needs a z above 0.
      if (m.z > (have_best ? best.sync : 0.0f)) {
        have_best = true;
        best.id.reset();
        best.soft = std::move(soft);
        best.orientation = std::string(orientation_name(o));
        best.sync = m.z;
        best.cell = cell;
        best.angle = ang;
      }
    }
  }
  return best;
}

quiba::Result<MarkReading> detect(std::span<const float> pixels, size_t w, size_t h) {
  QUIBA_TRY_STATUS(check_values(pixels.size(), w, h));
  return detect_px(pixels, w, h);
}

namespace {

// The working plane and the autocorrelation of its whitened copy, which
// every detection starts from.
struct Prepared {
  Plane plane;
  float ratio = 1;  // input pixels to plane pixels
  AutoCorr ac;
};

quiba::Result<Prepared> prepare(Plane plane, size_t w) {
  Prepared p;
  p.plane = std::move(plane);
  // ratio is plane width over input width; for example, 4000 down to 1024 gives 0.256.
  p.ratio = static_cast<float>(p.plane.width) / static_cast<float>(w);
  const std::vector<float> white = whitened(p.plane.values, p.plane.width, p.plane.height);
  p.ac = QUIBA_TRY(AutoCorr::of_plane(white, p.plane.width, p.plane.height));
  return p;
}

quiba::Result<Prepared> prepare(std::span<const float> pixels, size_t w, size_t h) {
  QUIBA_TRY_STATUS(check_pixels(pixels.size(), w, h));
  return prepare(luma_downscaled(pixels, w, h), w);
}

MarkReading fast_search(const Prepared& p) {
  // The fast search only looks without rotation (angle 0) and without tilt refinement.
  return search(p.plane.values, p.plane.width, p.plane.height, periods(p.ac), false, p.ratio, 0.0f);
}

}  // namespace

quiba::Result<MarkReading> detect_px(std::span<const float> pixels, size_t w, size_t h) {
  return fast_search(QUIBA_TRY(prepare(pixels, w, h)));
}

quiba::Result<MarkReading> detect_plane(Plane plane, size_t w) { return fast_search(QUIBA_TRY(prepare(std::move(plane), w))); }

quiba::Result<MarkReading> detect_deep(std::span<const float> pixels, size_t w, size_t h) {
  return detect_deep_px(pixels, w, h);
}

quiba::Result<MarkReading> detect_deep_px(std::span<const float> pixels, size_t w, size_t h) {
  const Prepared prep = QUIBA_TRY(prepare(pixels, w, h));
  const Plane& plane = prep.plane;
  const float ratio = prep.ratio;
  // Both analyses read the same autocorrelation, so it is made once.
  MarkReading reading = fast_search(prep);
  if (reading.id) return reading;
  // Lattice angles come from the same autocorrelation the fast search used, and probe orders them
  // by score.
  const std::vector<LatticeCandidate> lattice = lattice_angles(prep.ac);
  const std::vector<ProbeResult> probes = probe(plane.values, plane.width, plane.height, lattice);
  int tried = 0;
  for (const ProbeResult& p : probes) {
    if (tried == 3) break;
    // At most three probes are searched, each with a score of at least 5 and a tilt of at least
    // 0.1. Near-zero angles are skipped because the fast search already looked there. A NaN fails
    // both tests.
    if (!(p.score >= 5.0f) || !(std::fabs(p.angle) >= 0.1f)) continue;
    ++tried;
    const Period single{p.period, p.period};
    MarkReading r = search(plane.values, plane.width, plane.height, std::span<const Period>(&single, 1), true, ratio,
                           p.angle);
    if (r.id) return r;
    // A later probe replaces the reading only with a strictly higher sync.
    if (r.sync > reading.sync) reading = std::move(r);
  }
  return reading;
}

std::vector<ProbeResult> probe(std::span<const float> plane, size_t w, size_t h,
                               std::span<const LatticeCandidate> lattice) {
  std::vector<ProbeResult> out;
  if (lattice.empty()) return out;
  const SyncRef ref;
  PassCache passes(plane, w, h);
  for (const LatticeCandidate& c : lattice) {
    const auto& [hp, wt] = passes.get(radius_of(c.period));
    const std::vector<float> tile = fold(hp, wt, w, h, c.period, c.period, c.angle);
    std::array<float, kOrientations> zs{};
    quiba::pool::parallel_for(0, kOrientations, [&](size_t o) { zs[o] = match(orient(tile, static_cast<int>(o)), ref).z; });
    float score = 0;
    // The score is the best z over the eight orientations, and it is never below 0.
    for (float z : zs)
      if (z > score) score = z;  // a z that is not a number never wins
    out.push_back({score, c.angle, c.period});
  }
  // The stable sort keeps the lattice order among equal scores.
  std::stable_sort(out.begin(), out.end(), [](const ProbeResult& a, const ProbeResult& b) { return a.score > b.score; });
  return out;
}

}  // namespace provenance::mark
