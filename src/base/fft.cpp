/*
 * Computes mixed-radix FFTs of lengths whose only prime factors are 2, 3 and 5. A Transform splits
 * its length into radix stages and stores each stage's twiddle factors. run applies the stages in
 * order, alternating between the data and a scratch buffer, and no 1/n factor is applied in either
 * direction. process_with_scratch checks the sizes and transforms each row in place. Planner
 * validates a length, then under a mutex keeps one shared Transform per length and direction, so
 * repeated requests reuse the same tables.
 */
#include "base/fft.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quiba::fft {
namespace {

// Products written out: std::complex's operator* takes a slow path to handle
// infinities, which the transform has no use for.
inline Complex mul(Complex a, Complex b) {
  // The plain complex product, (a + bi)(c + di) = (ac - bd) + (ad + bc)i.
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// z times -i.
inline Complex mul_neg_i(Complex z) { return {z.imag(), -z.real()}; }
inline Complex scale(double f, Complex z) { return {f * z.real(), f * z.imag()}; }

// The radices a length splits into: fours first (fewer passes), then at most
// one two, then threes and fives.
std::vector<unsigned> factors(size_t n) {
  // Splitting 60 gives {4, 3, 5}, and 8 gives {4, 2}. A leftover prime factor such as 7 is
  // silently dropped, so only 5-smooth lengths may be passed; plan checks this first.
  std::vector<unsigned> out;
  while (n % 4 == 0) {
    out.push_back(4);
    n /= 4;
  }
  // After the fours, at most one factor of two can remain.
  if (n % 2 == 0) {
    out.push_back(2);
    n /= 2;
  }
  for (unsigned p : {3u, 5u}) {
    while (n % p == 0) {
      out.push_back(p);
      n /= p;
    }
  }
  return out;
}

// One pass. The sine constants carry the direction: `sn` is +1 forward and
// -1 inverse, so that every "times -i" below becomes "times +i" inverse.
template <unsigned R>
void pass(const Complex* x, Complex* y, size_t m, size_t s, const Complex* tw, double sn) {
  constexpr double kC3 = -0.5;
  const double s3 = sn * 0.86602540378443864676;  // sin(2 pi / 3)
  constexpr double kC51 = 0.30901699437494742410;   // cos(2 pi / 5)
  constexpr double kC52 = -0.80901699437494742410;  // cos(4 pi / 5)
  const double s51 = sn * 0.95105651629515357212;   // sin(2 pi / 5)
  const double s52 = sn * 0.58778525229247312917;   // sin(4 pi / 5)
  // Each pass reads R inputs spaced s * m apart and writes R outputs spaced s apart, for each of
  // the m groups p and s interleaved sub-transforms q. Output k of group p is multiplied by
  // twiddle w[k - 1]. This index pattern puts the result in natural order, so run needs no
  // reordering step.
  for (size_t p = 0; p < m; ++p) {
    const Complex* w = tw + p * (R - 1);
    for (size_t q = 0; q < s; ++q) {
      const Complex* in = x + q + s * p;
      Complex* out = y + q + s * R * p;
      if constexpr (R == 2) {
        const Complex a0 = in[0], a1 = in[s * m];
        out[0] = a0 + a1;
        out[s] = mul(a0 - a1, w[0]);
      } else if constexpr (R == 3) {
        const Complex a0 = in[0], a1 = in[s * m], a2 = in[2 * s * m];
        const Complex t = a1 + a2;
        const Complex b = a0 + scale(kC3, t);
        // d is -i times s3 times (a1 - a2) going forward, and +i times s3 times (a1 - a2) going
        // inverse.
        const Complex d = scale(s3, mul_neg_i(a1 - a2));
        out[0] = a0 + t;
        out[s] = mul(b + d, w[0]);
        out[2 * s] = mul(b - d, w[1]);
      } else if constexpr (R == 4) {
        const Complex a0 = in[0], a1 = in[s * m], a2 = in[2 * s * m], a3 = in[3 * s * m];
        const Complex e0 = a0 + a2, e1 = a0 - a2, f0 = a1 + a3;
        // Multiplying by sn turns -i(a1 - a3) into +i(a1 - a3) for the inverse direction.
        const Complex f1 = scale(sn, mul_neg_i(a1 - a3));
        out[0] = e0 + f0;
        out[s] = mul(e1 + f1, w[0]);
        out[2 * s] = mul(e0 - f0, w[1]);
        out[3 * s] = mul(e1 - f1, w[2]);
      } else {
        const Complex a0 = in[0], a1 = in[s * m], a2 = in[2 * s * m], a3 = in[3 * s * m],
                      a4 = in[4 * s * m];
        const Complex t1 = a1 + a4, t2 = a2 + a3;
        const Complex d1 = mul_neg_i(a1 - a4), d2 = mul_neg_i(a2 - a3);
        // The inputs are paired symmetrically (a1 with a4, a2 with a3): the cosine terms form b1
        // and b2, and the sine terms form e1 and e2.
        const Complex b1 = a0 + scale(kC51, t1) + scale(kC52, t2);
        const Complex b2 = a0 + scale(kC52, t1) + scale(kC51, t2);
        const Complex e1 = scale(s51, d1) + scale(s52, d2);
        const Complex e2 = scale(s52, d1) - scale(s51, d2);
        out[0] = a0 + t1 + t2;
        out[s] = mul(b1 + e1, w[0]);
        out[2 * s] = mul(b2 + e2, w[1]);
        out[3 * s] = mul(b2 - e2, w[2]);
        out[4 * s] = mul(b1 - e1, w[3]);
      }
    }
  }
}

}  // namespace

// Zero is rejected. 90 divides down to 1 and passes; 14 stops at 7 and fails.
bool is_5_smooth(size_t n) {
  if (n == 0) return false;
  for (size_t p : {2, 3, 5})
    while (n % p == 0) n /= p;
  return n == 1;
}

Transform::Transform(size_t len, Direction direction) : len_(len), direction_(direction) {
  // The forward twiddles are e^(-2 pi i p k / n) and the inverse ones e^(+2 pi i p k / n). They
  // are computed in long double and then rounded to double.
  const long double sign = direction == Direction::Forward ? -1.0L : 1.0L;
  const long double two_pi = 6.283185307179586476925286766559L;
  size_t n = len;
  size_t s = 1;
  for (unsigned r : factors(len)) {
    // The remaining length n shrinks and the stride s grows with each stage. For 60 the stages are
    // (radix 4, span 15, stride 1), (3, 5, 4) and (5, 1, 12).
    Stage st{r, n / r, s, {}};
    // There are span * (R - 1) twiddles in p-major order, which matches the tw + p * (R - 1)
    // lookup in pass.
    st.twiddles.reserve(st.span * (r - 1));
    for (size_t p = 0; p < st.span; ++p) {
      for (unsigned k = 1; k < r; ++k) {
        // Reduce the index first so the angle stays within one turn.
        const long double a = sign * two_pi * static_cast<long double>((p * k) % n) /
                              static_cast<long double>(n);
        st.twiddles.emplace_back(static_cast<double>(std::cos(a)), static_cast<double>(std::sin(a)));
      }
    }
    stages_.push_back(std::move(st));
    n /= r;
    s *= r;
  }
}

void Transform::run(Complex* data, Complex* scratch) const {
  const double sn = direction_ == Direction::Forward ? 1.0 : -1.0;
  Complex* x = data;
  Complex* y = scratch;
  for (const Stage& st : stages_) {
    const Complex* tw = st.twiddles.data();
    switch (st.radix) {
      case 2: pass<2>(x, y, st.span, st.stride, tw, sn); break;
      case 3: pass<3>(x, y, st.span, st.stride, tw, sn); break;
      case 4: pass<4>(x, y, st.span, st.stride, tw, sn); break;
      default: pass<5>(x, y, st.span, st.stride, tw, sn); break;
    }
    // The swap makes the next stage read what this one wrote.
    std::swap(x, y);
  }
  // An odd number of stages leaves the result in scratch; the three stages for length 60 do, so it
  // is copied back.
  if (x != data) std::copy(x, x + len_, data);
}

Status Transform::process_with_scratch(std::span<Complex> buffer, std::span<Complex> scratch) const {
  // The buffer must hold whole rows; an empty buffer passes and nothing is transformed.
  if (buffer.size() % len_ != 0)
    return fail("FFT buffer of " + std::to_string(buffer.size()) +
                " values is not a whole number of rows of length " + std::to_string(len_));
  if (scratch.size() < scratch_length())
    return fail("FFT scratch of " + std::to_string(scratch.size()) + " values is shorter than the " +
                std::to_string(scratch_length()) + " the transform needs");
  // A transform of length 1 leaves its value unchanged.
  if (len_ == 1) return {};
  // The same scratch is reused for every row, since run needs it only during a single call.
  for (size_t i = 0; i < buffer.size(); i += len_) run(buffer.data() + i, scratch.data());
  return {};
}

Result<std::shared_ptr<const Transform>> Planner::plan(size_t n, Direction direction) {
  if (n == 0) return fail("FFT length must be at least 1");
  if (n > kMaxLength)
    return fail("FFT length " + std::to_string(n) + " is above the largest, " +
                std::to_string(kMaxLength));
  // Every check comes before the lock, so a rejected length never adds an entry to the cache.
  if (!is_5_smooth(n))
    return fail("FFT length " + std::to_string(n) + " has a prime factor other than 2, 3 and 5");
  std::lock_guard lock(mutex_);
  // The first request for a key inserts an empty slot. Because the lock covers both the lookup and
  // the construction, concurrent callers with the same key get the same Transform.
  auto& slot = plans_[{n, direction}];
  if (!slot) slot = std::shared_ptr<const Transform>(new Transform(n, direction));
  return slot;
}

}  // namespace quiba::fft
