/*
 * Evaluates tone curves forwards and inversely in their four forms: identity, gamma with negative
 * inputs mirrored, the ICC parametric types, and sampled tables interpolated linearly. Parametric
 * inverses use a closed form where para_inverse gives one; otherwise eval_inverse64 bisects the
 * forward function over 0..1. Table inverses binary-search a curve whose direction is taken from
 * its end values, and inputs beyond either end return the innermost point of the flat run there.
 */
#include "ornifex/cms/curve.h"

#include <cmath>
#include <cstddef>

#include "base/saturate.h"

namespace ornifex_cms {
namespace curve {
namespace {

// Power with the odd mirror for negative inputs.
double mirrored_pow(double x, double g) {
  if (x < 0) return -std::pow(-x, g);
  return std::pow(x, g);
}

// A base of zero or below gives 0 instead of a NaN from pow.
double power_term(double base, double g) {
  return base <= 0 ? 0.0 : std::pow(base, g);
}

double para3(const ParaParams& p, double x) {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4];
  // With b and d both 0 the curve passes through the origin and is treated as odd: f(-x) = -f(x).
  if (x < 0 && b == 0 && d == 0) return -para3(p, -x);
  if (x >= d) return power_term(a * x + b, g);
  return c * x;
}

std::optional<double> para3_inverse(const ParaParams& p, double y) {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4];
  if (y < 0 && b == 0 && d == 0) {
    std::optional<double> r = para3_inverse(p, -y);
    if (!r) return std::nullopt;
    return -*r;
  }
  // The output at x = d, where the linear segment meets the power segment; outputs from there up
  // invert through the power.
  const double knee = a * d + b;
  const double t = knee <= 0 ? 0.0 : std::pow(knee, g);
  if (y >= t) {
    const double pw = y <= 0 ? 0.0 : std::pow(y, 1.0 / g);
    return (pw - b) / a;
  }
  // A flat linear segment has no unique input; 0 is returned.
  if (c == 0) return 0.0;
  return y / c;
}

}  // namespace

double para(uint16_t kind, const ParaParams& p, double x) {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  switch (kind) {
    case 0:
      return mirrored_pow(x, g);
    case 1: {
      // a = 0 makes the power segment's start -b / a undefined, so the output is 0.
      if (a == 0) return 0.0;
      if (!(x >= -b / a)) return 0.0;  // also when unordered
      return power_term(a * x + b, g);
    }
    case 2: {
      // Below the power segment's start the output is the offset c alone.
      if (a == 0 || x < -b / a) return c;
      return power_term(a * x + b, g) + c;
    }
    case 3:
      return para3(p, x);
    default: {
      // Kind 4 and above: the power plus e from d up, c * x + f below.
      if (x >= d) return power_term(a * x + b, g) + e;
      return c * x + f;
    }
  }
}

std::optional<double> para_inverse(uint16_t kind, const ParaParams& p, double y) {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  // A gamma near zero has no usable 1 / g, so the caller falls back to bisection.
  if (std::fabs(g) < 1e-12) return std::nullopt;
  if (kind == 0) return mirrored_pow(y, 1.0 / g);
  if (a == 0) return std::nullopt;
  switch (kind) {
    case 1:
      // Outputs of 0 or less map to -b / a, where the power segment begins.
      if (y <= 0) return -b / a;
      return (std::pow(y, 1.0 / g) - b) / a;
    case 2: {
      if (y <= c) return -b / a;
      const double t = y - c;
      const double pw = t <= 0 ? 0.0 : std::pow(t, 1.0 / g);
      return (pw - b) / a;
    }
    case 3:
      return para3_inverse(p, y);
    default: {
      const double knee = a * d + b;
      // t is the output at the knee, e + (a d + b)^g.
      const double t = e + (knee <= 0 ? 0.0 : std::pow(knee, g));
      if (y >= t) {
        const double u = y - e;
        const double pw = u <= 0 ? 0.0 : std::pow(u, 1.0 / g);
        return (pw - b) / a;
      }
      if (c == 0) return 0.0;
      return (y - f) / c;
    }
  }
}

float table_eval(std::span<const float> s, float x) {
  const size_t n = s.size();
  // An empty table acts as identity and a single sample as a constant.
  if (n == 0) return x;
  if (n == 1) return s[0];
  float t = x;
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;  // a NaN stays NaN
  const float p = t * static_cast<float>(n - 1);
  // n = 256 and x = 0.5 give p = 127.5, index 127, r = 0.5.
  size_t i = quiba::sat_cast<size_t>(p);
  if (i > n - 2) i = n - 2;
  const float r = p - static_cast<float>(i);
  return s[i] + r * (s[i + 1] - s[i]);
}

float table_inverse(std::span<const float> s, float y) {
  const size_t n = s.size();
  if (n < 2) return y;
  const float first = s[0];
  const float last = s[n - 1];
  // The direction comes from the end values only; the samples between are not checked for
  // monotonicity.
  const bool rising = last >= first;
  const float tol = 1e-7f;
  const float scale = static_cast<float>(n - 1);
  if ((rising && y <= first) || (!rising && y >= first)) {
    // The end of a flat run at the start, so that y = first inverts to the
    // last input that still produces it.
    for (size_t k = 0; k < n; ++k) {
      // k = 0 never passes this test, so k - 1 cannot wrap; samples 0, 0, 0, 0.5, 1 with y = 0
      // give k = 3 and 2 / 4 = 0.5.
      if (std::fabs(s[k] - first) > tol) return static_cast<float>(k - 1) / scale;
    }
    return 1.0f;
  }
  if ((rising && y >= last) || (!rising && y <= last)) {
    for (size_t k = n; k-- > 0;) {
      // k = n - 1 never passes, so k + 1 stays at most n - 1.
      if (std::fabs(s[k] - last) > tol) return static_cast<float>(k + 1) / scale;
    }
    return 0.0f;
  }
  size_t lo = 0, hi = n - 1;
  // The search keeps s[lo] on the near side of y and s[hi] on the far side. With samples 0, 0.25,
  // 1 and y = 0.5 it ends at lo 1 and hi 2, giving frac 1/3 and (1 + 1/3) / 2, about 0.667.
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    const bool below = rising ? (s[mid] < y) : (s[mid] >= y);
    if (below) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const float span = s[hi] - s[lo];
  // A flat step returns its midpoint.
  const float frac = std::fabs(span) > 1e-12f ? (y - s[lo]) / span : 0.5f;
  return (static_cast<float>(lo) + frac) / scale;
}

}  // namespace curve

double Curve::eval64(double x) const {
  switch (v.index()) {
    case 0:
      return x;
    case 1:
      return curve::mirrored_pow(x, std::get<Gamma>(v).g);
    case 2: {
      const Parametric& p = std::get<Parametric>(v);
      return curve::para(p.kind, p.params, x);
    }
    default: {
      const std::vector<float>& s = std::get<Table>(v).samples;
      if (s.empty()) return x;
      return curve::table_eval(s, static_cast<float>(x));
    }
  }
}

double Curve::eval_inverse64(double y) const {
  switch (v.index()) {
    case 0:
      return y;
    case 1: {
      const double g = std::get<Gamma>(v).g;
      // A near-zero gamma returns y unchanged.
      if (std::fabs(g) < 1e-12) return y;
      return curve::mirrored_pow(y, 1.0 / g);
    }
    case 3:
      return curve::table_inverse(std::get<Table>(v).samples, static_cast<float>(y));
    default: {
      const Parametric& p = std::get<Parametric>(v);
      if (std::optional<double> r = curve::para_inverse(p.kind, p.params, y)) return *r;
      // No closed form: bisect over 0..1, following the curve's direction.
      const bool falling = curve::para(p.kind, p.params, 1.0) < curve::para(p.kind, p.params, 0.0);
      double lo = 0.0, hi = 1.0;
      // Sixty halvings shrink the interval to about 1e-18, below double resolution near 1.
      for (int k = 0; k < 60; ++k) {
        const double mid = (lo + hi) * 0.5;
        const double val = curve::para(p.kind, p.params, mid);
        // lo rises while the value lies on the near side of y for the curve's direction; a y
        // outside the curve's range ends at 0 or 1.
        if ((val < y) != falling) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      return (lo + hi) * 0.5;
    }
  }
}

}  // namespace ornifex_cms
