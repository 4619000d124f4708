/*
 * Checks the FFT planner and its transforms against references computed in long double. Up to
 * length 1024 the reference is the direct definition, and beyond that an independent recursive
 * transform, covering every 5-smooth length up to 8192. Further tests cover round trips on several
 * rows, the refusal messages for bad lengths and buffers, plan caching per length and direction,
 * and concurrent use of one planner. run is the common path: it plans, allocates the scratch the
 * plan asks for, and transforms a copy of the data in place.
 */
#include "base/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "common/sanitizer_pass.h"

namespace {

using quiba::fft::Complex;
using quiba::fft::Direction;
using quiba::fft::Planner;
using LComplex = std::complex<long double>;

// Holds 2π to long double precision, so the reference roots are more accurate than the double
// results they judge.
constexpr long double kTwoPi = 6.283185307179586476925286766559L;

// A fixed seed gives the same data on every run, so a failure reproduces.
std::vector<Complex> random_data(size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<Complex> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) v.emplace_back(d(gen), d(gen));
  return v;
}

// Forward uses negative exponents and inverse positive ones; neither divides by n.
long double sign_of(Direction dir) { return dir == Direction::Forward ? -1.0L : 1.0L; }

// The definition, summed in long double with an exact table of roots.
std::vector<LComplex> direct_dft(const std::vector<Complex>& x, Direction dir) {
  const size_t n = x.size();
  std::vector<LComplex> w;
  w.reserve(n);
  // Precomputing the n roots and indexing them by (j*t) mod n keeps every angle below 2π. Example:
  // n 8, j 3, t 5 uses root 15 mod 8 = 7.
  for (size_t k = 0; k < n; ++k) w.push_back(std::polar(1.0L, sign_of(dir) * kTwoPi * k / n));
  std::vector<LComplex> out(n);
  for (size_t j = 0; j < n; ++j) {
    long double re = 0, im = 0;
    for (size_t t = 0; t < n; ++t) {
      const LComplex wt = w[(j * t) % n];
      re += x[t].real() * wt.real() - x[t].imag() * wt.imag();
      im += x[t].real() * wt.imag() + x[t].imag() * wt.real();
    }
    out[j] = {re, im};
  }
  return out;
}

// Textbook decimation in time by the smallest prime factor, in long double:
// built differently from the transform under test, fast enough for the long
// lengths where the definition would take minutes in a sanitizer build.
// `roots` holds the top-level length's roots of unity: a sub-transform of
// length n uses every (roots.size() / n)-th of them.
std::vector<LComplex> recursive_dft(const std::vector<LComplex>& x, const std::vector<LComplex>& roots) {
  const size_t n = x.size();
  if (n == 1) return x;
  size_t p = 2;
  while (n % p != 0) ++p;
  const size_t m = n / p;
  const size_t step = roots.size() / n;
  std::vector<std::vector<LComplex>> sub;
  for (size_t r = 0; r < p; ++r) {
    std::vector<LComplex> part;
    part.reserve(m);
    // Part r holds the samples whose index leaves remainder r when divided by p.
    for (size_t i = 0; i < m; ++i) part.push_back(x[i * p + r]);
    sub.push_back(recursive_dft(part, roots));
  }
  std::vector<LComplex> out(n);
  for (size_t k = 0; k < n; ++k) {
    LComplex acc = 0;
    // Each output sums the p sub-transforms, each weighted by the root for r*k. Example: a top
    // length of 360 and a sub-length of 180 give step 2, so root i of the sub-length is top-level
    // root 2i.
    for (size_t r = 0; r < p; ++r) acc += sub[r][k % m] * roots[((r * k) % n) * step];
    out[k] = acc;
  }
  return out;
}

// Builds roots for the top length only; every sub-transform samples them through its step.
std::vector<LComplex> recursive_dft(const std::vector<LComplex>& x, Direction dir) {
  const size_t n = x.size();
  std::vector<LComplex> roots;
  roots.reserve(n);
  for (size_t k = 0; k < n; ++k) roots.push_back(std::polar(1.0L, sign_of(dir) * kTwoPi * k / n));
  return recursive_dft(x, roots);
}

std::vector<LComplex> widen(const std::vector<Complex>& x) { return {x.begin(), x.end()}; }

// Largest deviation relative to the largest reference magnitude.
double relative_error(const std::vector<Complex>& got, const std::vector<LComplex>& want) {
  long double diff = 0, mag = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    diff = std::max(diff, std::abs(LComplex(got[i]) - want[i]));
    mag = std::max(mag, std::abs(want[i]));
  }
  // Dividing by the largest reference magnitude makes the tolerance independent of the data's
  // scale.
  return static_cast<double>(diff / mag);
}

std::vector<Complex> run(Planner& planner, std::vector<Complex> data, size_t n, Direction dir) {
  auto t = planner.plan(n, dir);
  EXPECT_TRUE(t.ok()) << t.error();
  std::vector<Complex> scratch((*t)->scratch_length());
  // data is taken by value and transformed in place, so the caller's vector is left as it was.
  EXPECT_TRUE((*t)->process_with_scratch(data, scratch).ok());
  return data;
}

std::vector<size_t> smooth_lengths(size_t lo, size_t hi) {
  std::vector<size_t> out;
  for (size_t n = lo; n <= hi; ++n)
    if (quiba::fft::is_5_smooth(n)) out.push_back(n);
  return out;
}

// Up to this length the definition itself is the reference.
constexpr size_t kDirectUpTo = 1024;

// Every 5-smooth length from 64 to 8192, both directions, on random data. The
// sanitizer pass, where the long double references cost most, takes one
// direction per length, forward and inverse in turn.
void check_smooth_lengths(size_t lo, size_t hi) {
  const bool one_direction = quiba_test::sanitizer_pass();
  Planner planner;
  size_t index = 0;
  for (size_t n : smooth_lengths(lo, hi)) {
    // Lengths alternate: in a sanitizer pass the even-indexed ones run forward only and the
    // odd-indexed ones inverse only.
    const bool forward_only = index % 2 == 0;
    ++index;
    for (Direction dir : {Direction::Forward, Direction::Inverse}) {
      if (one_direction && forward_only != (dir == Direction::Forward)) continue;
      // The seed is 2n for forward and 2n+1 for inverse, so the two directions transform different
      // data.
      const auto x = random_data(n, static_cast<unsigned>(n) * 2 + (dir == Direction::Inverse));
      // The direct sum costs n² long double operations, so beyond 1024 the recursive reference
      // takes over.
      const auto want = n <= kDirectUpTo ? direct_dft(x, dir) : recursive_dft(widen(x), dir);
      EXPECT_LE(relative_error(run(planner, x, n, dir), want), 1e-9)
          << "length " << n << (dir == Direction::Forward ? " forward" : " inverse");
    }
  }
}

TEST(Fft, MatchesTheDefinitionForEverySmoothLengthFrom64) {
  // 64 is itself 5-smooth, so the checked range really starts at 64.
  ASSERT_EQ(smooth_lengths(64, kDirectUpTo).front(), 64u);
  check_smooth_lengths(64, kDirectUpTo);
}

TEST(Fft, MatchesTheRecursiveReferenceForEverySmoothLengthUpTo8192) {
  // 8192 is 2 to the 13th, so the range ends exactly at the top length.
  ASSERT_EQ(smooth_lengths(kDirectUpTo + 1, 8192).back(), 8192u);
  check_smooth_lengths(kDirectUpTo + 1, 8192);
}

TEST(Fft, RecursiveReferenceAgreesWithTheDefinition) {
  // 360 is 2³·3²·5 and 1000 is 2³·5³, so the recursive reference is checked against the definition
  // with prime factors 2, 3 and 5.
  for (size_t n : {360u, 1000u}) {
    const auto x = random_data(n, 7);
    const auto a = direct_dft(x, Direction::Forward);
    const auto b = recursive_dft(widen(x), Direction::Forward);
    long double diff = 0;
    for (size_t i = 0; i < n; ++i) diff = std::max(diff, std::abs(a[i] - b[i]));
    EXPECT_LT(static_cast<double>(diff), 1e-12) << n;
  }
}

TEST(Fft, ShortLengthsMatchTheDefinition) {
  Planner planner;
  for (size_t n : smooth_lengths(1, 63)) {
    const auto x = random_data(n, 3);
    // Short lengths are held to 1e-12, a tighter bound than the 1e-9 used for the longer lengths.
    EXPECT_LE(relative_error(run(planner, x, n, Direction::Forward), direct_dft(x, Direction::Forward)),
              1e-12)
        << n;
  }
}

TEST(Fft, ForwardThenInverseGivesLengthTimesInputOnEveryRow) {
  Planner planner;
  // 125 is 5³ and 6480 is 2⁴·3⁴·5, so both a pure-5 length and a mixed length are included.
  for (size_t n : {64u, 96u, 125u, 720u, 6480u, 8192u}) {
    const size_t rows = 3;
    // The buffer holds three rows of n values, and one plan of length n transforms each row.
    const auto x = random_data(n * rows, 11);
    // The inverse is unscaled, so forward then inverse returns n times the input. Dividing the
    // error by n compares it at the input's scale.
    const auto back = run(planner, run(planner, x, n, Direction::Forward), n, Direction::Inverse);
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i)
      worst = std::max(worst, std::abs(back[i] - static_cast<double>(n) * x[i]) / static_cast<double>(n));
    EXPECT_LE(worst, 1e-12) << n;
    // Each row is transformed on its own: row 1 alone gives the same values.
    const std::vector<Complex> row1(x.begin() + n, x.begin() + 2 * n);
    const auto alone = run(planner, row1, n, Direction::Forward);
    const auto all = run(planner, x, n, Direction::Forward);
    // Equality is exact: a row's result must not depend on where it sits in the buffer.
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), all.begin() + n)) << n;
  }
}

TEST(Fft, RefusesLengthsThatAreNotFiveSmoothAndWrongBuffers) {
  Planner planner;
  struct Case {
    size_t n;
    const char* message;
  };
  // 704 is 64·11 and 8191 is prime, while 2²⁵ is twice the largest allowed length, 2²⁴.
  for (const Case& c : {Case{0, "FFT length must be at least 1"},
                        Case{7, "FFT length 7 has a prime factor other than 2, 3 and 5"},
                        Case{704, "FFT length 704 has a prime factor other than 2, 3 and 5"},
                        Case{8191, "FFT length 8191 has a prime factor other than 2, 3 and 5"},
                        Case{(size_t{1} << 24) * 2, "FFT length 33554432 is above the largest, 16777216"}}) {
    auto t = planner.plan(c.n, Direction::Forward);
    ASSERT_FALSE(t.ok()) << c.n;
    EXPECT_EQ(t.error(), c.message);
  }

  auto t = planner.plan(64, Direction::Forward);
  ASSERT_TRUE(t.ok());
  std::vector<Complex> scratch(64), short_scratch(63), ragged(100), rows(128);
  // 100 values are not a multiple of 64. With 128 values the buffer is fine, and only the 63-value
  // scratch fails.
  EXPECT_EQ((*t)->process_with_scratch(ragged, scratch).error(),
            "FFT buffer of 100 values is not a whole number of rows of length 64");
  EXPECT_EQ((*t)->process_with_scratch(rows, short_scratch).error(),
            "FFT scratch of 63 values is shorter than the 64 the transform needs");
}

TEST(Fft, PlansAreMadeOncePerLengthAndDirection) {
  Planner planner;
  auto a = planner.plan(480, Direction::Forward);
  auto b = planner.plan(480, Direction::Forward);
  auto c = planner.plan(480, Direction::Inverse);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // The same length and direction return the same transform object, while the other direction gets
  // its own.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ((*c)->direction(), Direction::Inverse);
  EXPECT_EQ((*a)->len(), 480u);
}

TEST(Fft, ThreadsSharingPlannerAndTransformsGetIdenticalResults) {
  const std::vector<size_t> lengths = {1000, 2048, 1536, 3375};
  Planner reference_planner;
  std::vector<std::vector<Complex>> inputs, want;
  for (size_t n : lengths) {
    inputs.push_back(random_data(n * 4, static_cast<unsigned>(n)));
    // Expected outputs come from a separate planner, so the shared planner is compared against
    // results it did not produce.
    want.push_back(run(reference_planner, inputs.back(), n, Direction::Forward));
  }

  Planner shared;
  constexpr int kThreads = 6;
  // Each thread has its own counter, so no two threads write the same element.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < lengths.size(); ++i) {
          // Threads start on different lengths so plans are made concurrently.
          const size_t k = (i + static_cast<size_t>(t)) % lengths.size();
          auto plan = shared.plan(lengths[k], Direction::Forward);
          if (!plan.ok()) {
            ++mismatches[t];
            continue;
          }
          // Each call transforms its own copy, since every thread reads the shared inputs.
          std::vector<Complex> data = inputs[k];
          std::vector<Complex> scratch((*plan)->scratch_length());
          // Results must equal the reference bit for bit, not merely within a tolerance.
          if (!(*plan)->process_with_scratch(data, scratch).ok() || data != want[k]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
