/*
 * Builds a synthetic CMYK output profile from an analytic ink model. CmykModel turns ink amounts
 * into XYZ by weighting sixteen overprint colours with per-ink coverage products, then into Lab
 * relative to its own paper white. cmyk_profile samples the model forward into the A2B table. It
 * inverts the model at every B2A grid point through separate and solve_cmy, a damped least-squares
 * search over C, M and Y once black has been chosen from the grey component. For the perceptual
 * table each Lab target is first squeezed inside the chroma map from gamut_boundary, and every
 * table is wrapped as a Lut16 before the profile is encoded.
 */
#include "ornifex/cms/synth.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "base/saturate.h"
#include "ornifex/cms/math.h"

namespace ornifex_cms {
namespace {

// kEpsilon and kKappa are the CIE Lab constants, about 0.008856 and 903.3.
constexpr double kPi = 3.14159265358979323846;
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

// Measured-looking XYZ of paper and the seven overprints without black.
constexpr std::array<Vec3, 8> kCoatedPrimaries = {{
    {0.8448159327719462, 0.8761832947230308, 0.7456608434685145},
    {0.1502038132682221, 0.2292984285948583, 0.52847851490426},
    {0.33032975434418177, 0.1679445651728238, 0.1501469225310832},
    {0.05668110849849438, 0.041002091106646446, 0.15668019716588216},
    {0.6916513004408217, 0.741641339333306, 0.07035091775179023},
    {0.08155645580677355, 0.18418651851244416, 0.06741661916480637},
    {0.30197774254867576, 0.16019452929599412, 0.022970684408179922},
    {0.03664265895998196, 0.03800317253679938, 0.0313488170256058},
}};
// Black overprints: v' = floor + (v - floor) x solid / range.
constexpr Vec3 kBlackFloor = {0.005068895596631678, 0.005257099768338185, 0.004473965060811087};
constexpr Vec3 kBlackSolid = {0.01517262312082291, 0.01573597087826479, 0.012843218915571707};
constexpr Vec3 kBlackRange = {0.8397470371753145, 0.8709261949546926, 0.7411868784077034};

// Zero and negatives give 0, values above 1 give 1.
double synth_clamp01(double v) {
  if (!(v > 0.0)) return 0.0;  // a NaN ink counts as none
  return v > 1.0 ? 1.0 : v;
}

// The Lab f function. Both branches meet at t = kEpsilon, where the cube root and (kKappa·t +
// 16)/116 = 24/116 both equal 6/29.
double synth_lab_f(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }

// Squared Euclidean distance, the squared ΔE76 when both are Lab; solve_cmy minimises it.
double sq_diff(const Vec3& a, const Vec3& b) {
  const double dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
  return dl * dl + da * da + db * db;
}

// Projection onto 0 <= C, M, Y <= 1 with C + M + Y <= limit.
Vec3 project(Vec3 p, double limit) {
  for (double& v : p) v = synth_clamp01(v);
  for (int round = 0; round < 4; ++round) {
    const double sum = p[0] + p[1] + p[2];
    if (!(sum > limit + 1e-12)) break;
    const double excess = sum - limit;
    int above = 0;
    for (double v : p) above += v > 0.0 ? 1 : 0;
    // The max with 1 keeps the divisor nonzero when no channel is positive.
    const double share = excess / static_cast<double>(above < 1 ? 1 : above);
    for (double& v : p) {
      if (v > 0.0) v -= share;
    }
    if (round < 3) {
      for (double& v : p) v = synth_clamp01(v);
    }
  }
  return p;
}

// Lab of three chromatic inks with black held at k.
Vec3 model_lab(const CmykModel& model, const Vec3& cmy, double k) { return model.lab({cmy[0], cmy[1], cmy[2], k}); }

// The hue angle brought into [0, 2 pi).
double hue_of(double a, double b) {
  double h = std::atan2(b, a);
  if (h < 0.0) h += 2.0 * kPi;
  return h;
}

}  // namespace

// Entry i covers the inks whose bits are set in i: bit 0 C, 1 M, 2 Y, 3 K, matching xyz. Entries
// 8..15 reuse 0..7 darkened by the black formula; for paper, raw minus floor equals kBlackRange,
// so K alone gives floor + solid. Square roots are stored because xyz squares the blended sum.
CmykModel CmykModel::coated(const Ink4& dot_gain) {
  CmykModel m;
  m.dot_gain = dot_gain;
  m.white = kCoatedPrimaries[0];
  for (size_t i = 0; i < 16; ++i) {
    Vec3 raw = kCoatedPrimaries[i & 7];
    if (i >= 8) {
      for (size_t c = 0; c < 3; ++c) raw[c] = kBlackFloor[c] + (raw[c] - kBlackFloor[c]) * kBlackSolid[c] / kBlackRange[c];
    }
    for (size_t c = 0; c < 3; ++c) m.primaries[i][c] = std::sqrt(raw[c] > 0.0 ? raw[c] : 0.0);
  }
  return m;
}

// Dot gain adds 4·g·x·(1−x), which is largest at 50%: x = 0.5 with g = 0.14 becomes 0.64. The
// sixteen weights are products of v or 1−v per ink and sum to 1, so no ink returns exactly the
// paper white.
Vec3 CmykModel::xyz(const Ink4& cmyk) const {
  double v[4];
  for (size_t k = 0; k < 4; ++k) {
    const double x = synth_clamp01(cmyk[k]);
    v[k] = synth_clamp01(x + 4.0 * dot_gain[k] * x * (1.0 - x));
  }
  Vec3 sum = {0.0, 0.0, 0.0};
  for (size_t i = 0; i < 16; ++i) {
    double w = 1.0;
    for (size_t k = 0; k < 4; ++k) w *= (i >> k) & 1 ? v[k] : 1.0 - v[k];
    if (w == 0.0) continue;
    for (size_t c = 0; c < 3; ++c) sum[c] += w * primaries[i][c];
  }
  return {sum[0] * sum[0], sum[1] * sum[1], sum[2] * sum[2]};
}

// Lab is taken against the paper white, not D50, so bare paper gives L = 100 and a = b = 0.
Vec3 CmykModel::lab(const Ink4& cmyk) const {
  const Vec3 x = xyz(cmyk);
  const double fx = synth_lab_f(x[0] / white[0]);
  const double fy = synth_lab_f(x[1] / white[1]);
  const double fz = synth_lab_f(x[2] / white[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Defaults of the coated preset: 300% total ink, a 21-point B2A grid and an 11-point A2B grid.
CmykParams CmykParams::coated() {
  CmykParams p;
  p.description = synth::kCoatedDescription;
  p.total_ink_limit = 3.0;
  p.gcr_start = 0.2;
  p.k_max = 0.95;
  p.gcr_exponent = 1.1;
  p.dot_gain = {0.14, 0.14, 0.14, 0.17};
  p.a2b_grid = 11;
  p.b2a_grid = 21;
  return p;
}

namespace synth {

// Samples ink in 5% steps for C, M and Y and 10% steps for K, skipping any mix over the ink limit.
// It keeps the largest chroma found per lightness and hue bin, then dilates the bins and smooths
// them.
GamutBoundary gamut_boundary(const CmykModel& model, const CmykParams& params) {
  constexpr size_t kL = GamutBoundary::kLightnessBins, kH = GamutBoundary::kHueBins;
  GamutBoundary g;
  std::vector<double> bins(kL * kH, 0.0);
  double min_l = 100.0;
  for (int c = 0; c <= 20; ++c) {
    for (int m = 0; m <= 20; ++m) {
      for (int y = 0; y <= 20; ++y) {
        for (int k = 0; k <= 10; ++k) {
          const Ink4 ink = {c / 20.0, m / 20.0, y / 20.0, k / 10.0};
          if (ink[0] + ink[1] + ink[2] + ink[3] > params.total_ink_limit + 1e-9) continue;
          const Vec3 lab = model.lab(ink);
          const double chroma = std::hypot(lab[1], lab[2]);
          const double hue = hue_of(lab[1], lab[2]);
          // L/100·40 rounded: L = 50 falls in row 20. Rows are clamped to 0..40.
          const int lb = std::clamp(quiba::sat_round<int>(lab[0] / 100.0 * 40.0), 0, 40);
          // Bins are 5° wide; a hue just under 360° rounds to 72 and wraps to bin 0.
          const int hb = quiba::sat_round<int>(hue / (2.0 * kPi) * 72.0) % 72;
          double& bin = bins[static_cast<size_t>(lb) * kH + static_cast<size_t>(hb)];
          bin = std::max(bin, chroma);
          min_l = std::min(min_l, lab[0]);
        }
      }
    }
  }
  // Visits the 3×3 neighbourhood of a bin. Lightness is clamped at the edges, so the edge row
  // counts twice, while hue wraps: h = 0 with dh = −1 reads bin 71.
  const auto neighbours = [&](const std::vector<double>& t, size_t l, size_t h, auto&& visit) {
    for (int dl = -1; dl <= 1; ++dl) {
      const size_t ll = static_cast<size_t>(std::clamp<int>(static_cast<int>(l) + dl, 0, kL - 1));
      for (int dh = -1; dh <= 1; ++dh) {
        const size_t hh = (h + kH + static_cast<size_t>(dh + 1) - 1) % kH;
        visit(t[ll * kH + hh]);
      }
    }
  };
  // The max filter fills empty bins next to sampled ones before the 3×3 mean smooths the result.
  std::vector<double> dilated(kL * kH, 0.0);
  for (size_t l = 0; l < kL; ++l) {
    for (size_t h = 0; h < kH; ++h) {
      double v = 0.0;
      neighbours(bins, l, h, [&](double x) { v = std::max(v, x); });
      dilated[l * kH + h] = v;
    }
  }
  g.max_chroma.assign(kL * kH, 0.0);
  for (size_t l = 0; l < kL; ++l) {
    for (size_t h = 0; h < kH; ++h) {
      double s = 0.0;
      neighbours(dilated, l, h, [&](double x) { s += x; });
      g.max_chroma[l * kH + h] = s / 9.0;
    }
  }
  g.min_lightness = min_l;
  return g;
}

// Maps L from 0..100 onto min_lightness..100 (with min 20, L 50 becomes 60) and keeps the hue. It
// reads the chroma limit cmax bilinearly from the boundary and compresses chroma above 0.8·cmax
// with tanh. With cmax 50, a chroma of 60 becomes 40 + 10·tanh(2) ≈ 49.6, always below cmax.
Vec3 perceptual_target(const GamutBoundary& g, const Vec3& lab) {
  const double ml = g.min_lightness;
  const double l = ml + std::min(lab[0], 100.0) * (100.0 - ml) / 100.0;
  const double d = std::hypot(lab[1], lab[2]);
  // Neutral input goes straight to grey, skipping the hue lookup.
  if (d < 1e-9) return {l, 0.0, 0.0};
  const double h = std::atan2(lab[2], lab[1]);
  const double hh = h < 0.0 ? h + 2.0 * kPi : h;
  const double fpos = hh / (2.0 * kPi) * static_cast<double>(g.hue_bins);
  const double hfloor = std::floor(fpos);
  const double th = fpos - hfloor;
  const size_t h0 = static_cast<size_t>(quiba::sat_cast<int64_t>(hfloor)) % g.hue_bins;
  const size_t h1 = (h0 + 1) % g.hue_bins;
  const double ipos = std::clamp(l / 100.0, 0.0, 1.0) * static_cast<double>(g.lightness_bins - 1);
  const double jfloor = std::floor(ipos);
  const double tl = ipos - jfloor;
  const size_t j0 = static_cast<size_t>(quiba::sat_cast<int64_t>(jfloor));
  const size_t j1 = std::min(j0 + 1, g.lightness_bins - 1);
  const double lo = g.at(j0, h0) + th * (g.at(j0, h1) - g.at(j0, h0));
  const double hi = g.at(j1, h0) + th * (g.at(j1, h1) - g.at(j1, h0));
  // The 0.001 floor keeps cmax − knee above zero for the tanh division.
  const double cmax = std::max(lo + tl * (hi - lo), 0.001);
  const double knee = 0.8 * cmax;
  double chroma = d;
  if (d > knee) chroma = knee + (cmax - knee) * std::tanh((d - knee) / (cmax - knee));
  return {l, chroma * std::cos(h), chroma * std::sin(h)};
}

// Outputs use the legacy 16-bit Lab encoding that Lut16 tables are decoded with. L 100 becomes
// 65280/65535 ≈ 0.9961, and a = 0 becomes 32768/65535 ≈ 0.50001.
Clut a2b_table(const CmykModel& model, const CmykParams& params) {
  const size_t n = params.a2b_grid;
  return Clut::sample({n, n, n, n}, 3, [&](std::span<const float> in, std::span<float> out) {
    const Vec3 lab = model.lab({in[0], in[1], in[2], in[3]});
    out[0] = static_cast<float>(std::clamp(lab[0] / 100.390625, 0.0, 1.0));
    out[1] = static_cast<float>(std::clamp((lab[1] + 128.0) * 256.0 / 65535.0, 0.0, 1.0));
    out[2] = static_cast<float>(std::clamp((lab[2] + 128.0) * 256.0 / 65535.0, 0.0, 1.0));
  });
}

// Grid order is L slowest, then a, then b, with four inks per point. Each parallel task owns one
// (L, a) row and writes only its slice. Within a row, each point's C, M, Y seed the search at the
// next b; rows share no seed.
Clut b2a_table(const CmykModel& model, const CmykParams& params, const std::optional<GamutBoundary>& gamut) {
  const size_t n = params.b2a_grid;
  const size_t rows = n * n;
  std::vector<float> data(rows * n * 4, 0.0f);
  const double last = static_cast<double>(n - 1);
  quiba::pool::parallel_for(0, rows, [&](size_t row) {
    const double nl = static_cast<double>(row / n) / last;
    const double na = static_cast<double>(row % n) / last;
    std::optional<Vec3> previous;
    for (size_t ib = 0; ib < n; ++ib) {
      const double nb = static_cast<double>(ib) / last;
      // Decodes the legacy encoding: nl = 1 gives L ≈ 100.39, and na = nb = 0.5 give a and b of
      // about −0.002.
      Vec3 lab = {nl * 65535.0 * 100.0 / 65280.0, na * 65535.0 / 256.0 - 128.0, nb * 65535.0 / 256.0 - 128.0};
      if (gamut) lab = perceptual_target(*gamut, lab);
      const auto [ink, diff] = separate(model, params, lab, previous);
      (void)diff;
      previous = Vec3{ink[0], ink[1], ink[2]};
      float* out = data.data() + (row * n + ib) * 4;
      for (size_t c = 0; c < 4; ++c) out[c] = static_cast<float>(ink[c]);
    }
  });
  return Clut({n, n, n}, 4, std::move(data));
}

// First solves with no black at the full ink limit. K then follows the grey component g = min(C,
// M, Y): zero up to gcr_start, reaching k_max at g = 1. With coated values, g = 0.6 gives
// 0.95·0.5^1.1 ≈ 0.44. C, M and Y are re-solved with that K fixed and the limit reduced by K. The
// second number is the remaining ΔE.
std::pair<Ink4, double> separate(const CmykModel& model, const CmykParams& params, const Vec3& lab,
                                 const std::optional<Vec3>& previous) {
  std::vector<Vec3> starts;
  starts.reserve(8);
  if (previous) starts.push_back(*previous);
  for (const Vec3& s : {Vec3{0.3, 0.3, 0.3}, Vec3{0.05, 0.05, 0.05}, Vec3{0.8, 0.8, 0.8}, Vec3{0.9, 0.2, 0.2},
                        Vec3{0.2, 0.9, 0.9}}) {
    starts.push_back(s);
  }
  const auto [cmy0, err0] = solve_cmy(model, lab, starts, 0.0, params.total_ink_limit);
  (void)err0;
  const double g = std::min({cmy0[0], cmy0[1], cmy0[2]});
  double k = 0.0;
  if (g > params.gcr_start) {
    k = params.k_max * std::pow((g - params.gcr_start) / (1.0 - params.gcr_start), params.gcr_exponent);
  }
  std::vector<Vec3> second;
  second.reserve(starts.size() + 2);
  second.push_back({std::max(cmy0[0] - k, 0.0), std::max(cmy0[1] - k, 0.0), std::max(cmy0[2] - k, 0.0)});
  second.push_back(cmy0);
  second.insert(second.end(), starts.begin(), starts.end());
  const auto [cmy, err] = solve_cmy(model, lab, second, k, std::max(params.total_ink_limit - k, 0.0));
  return {Ink4{cmy[0], cmy[1], cmy[2], k}, err};
}

// Per start, runs up to 60 damped Gauss–Newton steps using a forward-difference Jacobian and
// projects each step onto the ink limit. A step that lowers the error is kept and damping shrinks
// by 0.3; otherwise damping grows tenfold, and eight misses in a row end that start. It stops at
// the first start whose squared error falls below 1e-6 and returns the square root of the best
// error.
std::pair<Vec3, double> solve_cmy(const CmykModel& model, const Vec3& target, const std::vector<Vec3>& starts,
                                  double k, double limit) {
  Vec3 best = {0.0, 0.0, 0.0};
  double best_err = std::numeric_limits<double>::infinity();
  const auto error_of = [&](const Vec3& p) { return sq_diff(model_lab(model, p, k), target); };
  for (const Vec3& start : starts) {
    Vec3 p = project(start, limit);
    double err = error_of(p);
    double lambda = 0.001;
    bool done = false;
    for (int jacobians = 0; jacobians < 60 && !done; ++jacobians) {
      const Vec3 here = model_lab(model, p, k);
      double jac[3][3];  // jac[j][i] = d lab_j / d p_i
      for (size_t i = 0; i < 3; ++i) {
        Vec3 q = p;
        q[i] += 1e-5;
        const Vec3 there = model_lab(model, q, k);
        for (size_t j = 0; j < 3; ++j) jac[j][i] = (there[j] - here[j]) / 1e-5;
      }
      double a[3][3], rhs[3];
      for (size_t i = 0; i < 3; ++i) {
        rhs[i] = 0.0;
        for (size_t j = 0; j < 3; ++j) rhs[i] += jac[j][i] * (target[j] - here[j]);
        for (size_t c = 0; c < 3; ++c) {
          double s = 0.0;
          for (size_t j = 0; j < 3; ++j) s += jac[j][i] * jac[j][c];
          a[i][c] = s;
        }
      }
      int failures = 0;
      bool accepted = false;
      while (!accepted) {
        Mat3 d{};
        for (size_t i = 0; i < 3; ++i) {
          for (size_t c = 0; c < 3; ++c) d[i][c] = a[i][c];
          // Damping adds lambda·(diagonal + 1), so a zero column of the Jacobian still gives an
          // invertible system.
          d[i][i] += lambda * (a[i][i] + 1.0);
        }
        // Solves the 3×3 system by Cramer's rule; a near-zero or non-finite determinant counts as
        // a miss.
        const double det = d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
                           d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                           d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
        bool better = false;
        if (std::isfinite(det) && std::fabs(det) >= 1e-12) {
          Vec3 step{};
          for (size_t col = 0; col < 3; ++col) {
            Mat3 dc = d;
            for (size_t r = 0; r < 3; ++r) dc[r][col] = rhs[r];
            step[col] = (dc[0][0] * (dc[1][1] * dc[2][2] - dc[1][2] * dc[2][1]) -
                         dc[0][1] * (dc[1][0] * dc[2][2] - dc[1][2] * dc[2][0]) +
                         dc[0][2] * (dc[1][0] * dc[2][1] - dc[1][1] * dc[2][0])) /
                        det;
          }
          const Vec3 cand = project({p[0] + step[0], p[1] + step[1], p[2] + step[2]}, limit);
          const double cand_err = error_of(cand);
          if (cand_err < err) {
            better = true;
            double change = 0.0;
            for (size_t i = 0; i < 3; ++i) change = std::max(change, std::fabs(cand[i] - p[i]));
            p = cand;
            err = cand_err;
            accepted = true;
            if (change <= 1e-9 || err < 1e-10) {
              done = true;
            } else {
              lambda = std::max(0.3 * lambda, 1e-9);
            }
          }
        }
        if (!better) {
          lambda *= 10.0;
          if (++failures >= 8) {
            done = true;
            break;
          }
        }
      }
    }
    if (err < best_err) {
      best = p;
      best_err = err;
    }
    if (best_err < 1e-6) break;
  }
  return {best, std::sqrt(best_err)};
}

// Two-entry tables {0, 1} act as identity curves around the CLUT. LutKind::Lut16 makes
// device_to_pcs and pcs_to_device use the legacy Lab encoding the tables were built in.
Lut lut16(Clut clut) {
  Lut l;
  l.inputs = clut.inputs();
  l.outputs = clut.outputs();
  l.kind = LutKind::Lut16;
  std::vector<Curve> in(clut.inputs(), Curve::Table{{0.0f, 1.0f}});
  std::vector<Curve> out(clut.outputs(), Curve::Table{{0.0f, 1.0f}});
  l.stages.push_back(Stage::Curves{std::move(in)});
  l.stages.push_back(Stage::Clut{std::move(clut)});
  l.stages.push_back(Stage::Curves{std::move(out)});
  return l;
}

// Every intent shares one A2B table. The gamut-compressed B2A table fills the perceptual and
// saturation slots, and the uncompressed one the colorimetric slot. The white point is the model's
// paper white passed through math::quantise16.
Profile cmyk_profile(const CmykParams& params) {
  const CmykModel model = CmykModel::coated(params.dot_gain);
  const Lut a2b = lut16(a2b_table(model, params));
  const GamutBoundary gamut = gamut_boundary(model, params);
  const Lut colorimetric = lut16(b2a_table(model, params, std::nullopt));
  const Lut perceptual = lut16(b2a_table(model, params, gamut));
  Profile p;
  p.profile_class = ProfileClass::of(ProfileClass::Kind::Output);
  p.color_space = ColorSpace{ColorSpace::Kind::Cmyk, 0};
  p.pcs = Pcs::Lab;
  p.version = {4, 0x30};
  p.rendering_intent = 0;
  p.white_point = {math::quantise16(model.white[0]), math::quantise16(model.white[1]),
                   math::quantise16(model.white[2])};
  p.a2b = {a2b, a2b, a2b};
  p.b2a = {perceptual, colorimetric, perceptual};
  p.description = params.description;
  p.copyright = kCopyright;
  return std::move(p).with_encoded_bytes();
}

// The profile built from the coated preset.
Profile coated_cmyk() { return cmyk_profile(CmykParams::coated()); }

}  // namespace synth
}  // namespace ornifex_cms
