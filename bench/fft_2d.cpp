// A 2048 x 2048 complex two-dimensional transform (every row, then every
// column through a transpose) with the base library's FFT, against a plain
// iterative radix-2 transform written here and, when python3 with numpy is
// on the machine, numpy's FFT doing the same rows-then-columns work. Prints
// the time ratios after the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base/fft.h"

namespace {

using quiba::fft::Complex;
constexpr size_t kN = 2048;

std::vector<Complex> source() {
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<Complex> v;
  v.reserve(kN * kN);
  for (size_t i = 0; i < kN * kN; ++i) v.emplace_back(d(gen), d(gen));
  return v;
}

void transpose(const std::vector<Complex>& src, std::vector<Complex>& dst) {
  constexpr size_t kB = 32;
  for (size_t r0 = 0; r0 < kN; r0 += kB)
    for (size_t c0 = 0; c0 < kN; c0 += kB)
      for (size_t r = r0; r < r0 + kB; ++r)
        for (size_t c = c0; c < c0 + kB; ++c) dst[c * kN + r] = src[r * kN + c];
}

// The textbook in-place radix-2 transform: bit-reversal permutation, then
// log2(n) butterfly passes with a precomputed table of roots.
class Radix2 {
 public:
  explicit Radix2(size_t n) : n_(n) {
    for (size_t k = 0; k < n / 2; ++k)
      roots_.push_back(std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n)));
  }
  void run(Complex* a) const {
    for (size_t i = 1, j = 0; i < n_; ++i) {
      size_t bit = n_ >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n_; len <<= 1) {
      const size_t step = n_ / len;
      for (size_t i = 0; i < n_; i += len) {
        for (size_t k = 0; k < len / 2; ++k) {
          const Complex w = roots_[k * step];
          const Complex u = a[i + k], v0 = a[i + k + len / 2];
          const Complex v(v0.real() * w.real() - v0.imag() * w.imag(),
                          v0.real() * w.imag() + v0.imag() * w.real());
          a[i + k] = u + v;
          a[i + k + len / 2] = u - v;
        }
      }
    }
  }

 private:
  size_t n_;
  std::vector<Complex> roots_;
};

std::map<std::string, double> g_seconds;  // mean seconds per 2-D transform

void record(const std::string& name, benchmark::State& state, double total) {
  if (state.iterations() > 0) g_seconds[name] = total / static_cast<double>(state.iterations());
}

// Times rows, transpose, rows, transpose back; `rows` transforms every row of
// a 2048 x 2048 buffer and returns false on failure.
template <typename Rows>
void time_2d(benchmark::State& state, const std::string& name, Rows rows) {
  std::vector<Complex> data, tmp(kN * kN);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    data = source();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (!rows(data)) state.SkipWithError("rows failed");
    transpose(data, tmp);
    if (!rows(tmp)) state.SkipWithError("columns failed");
    transpose(tmp, data);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(data.data());
  }
  record(name, state, total);
}

void BM_Quiba(benchmark::State& state) {
  quiba::fft::Planner planner;
  auto plan = planner.plan(kN, quiba::fft::Direction::Forward);
  if (!plan.ok()) {
    state.SkipWithError(plan.error().c_str());
    return;
  }
  std::vector<Complex> scratch((*plan)->scratch_length());
  time_2d(state, "quiba", [&](std::vector<Complex>& buf) {
    return (*plan)->process_with_scratch(buf, scratch).ok();
  });
}
BENCHMARK(BM_Quiba)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Radix2(benchmark::State& state) {
  const Radix2 fft(kN);
  time_2d(state, "radix-2", [&](std::vector<Complex>& buf) {
    for (size_t r = 0; r < kN; ++r) fft.run(buf.data() + r * kN);
    return true;
  });
}
BENCHMARK(BM_Radix2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// numpy times itself (in one process, after a warm-up run) and prints the
// mean seconds per 2-D transform; that time is reported as the iteration time.
void BM_Numpy(benchmark::State& state) {
  const char* script =
      "python3 -c \"import time,numpy as np\n"
      "r=np.random.default_rng(42)\n"
      "a=r.uniform(-1,1,(2048,2048))+1j*r.uniform(-1,1,(2048,2048))\n"
      "np.fft.fft(np.fft.fft(a,axis=1),axis=0)\n"
      "n=5;t=time.perf_counter()\n"
      "for _ in range(n): b=np.fft.fft(np.fft.fft(a,axis=1),axis=0)\n"
      "print((time.perf_counter()-t)/n)\" 2>/dev/null";
  FILE* p = popen(script, "r");
  double seconds = -1;
  if (p) {
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
  }
  if (seconds <= 0) {
    state.SkipWithError("python3 with numpy is not present");
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
  g_seconds["numpy"] = seconds;
}
BENCHMARK(BM_Numpy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto ours = g_seconds.find("quiba");
  if (ours == g_seconds.end()) return 0;
  std::printf("2048 x 2048 complex 2-D FFT, quiba %.1f ms\n", ours->second * 1e3);
  for (const char* peer : {"radix-2", "numpy"}) {
    const auto it = g_seconds.find(peer);
    if (it == g_seconds.end())
      std::printf("  %s: not run\n", peer);
    else
      std::printf("  %s %.1f ms, ratio %s / quiba = %.2f\n", peer, it->second * 1e3, peer,
                  it->second / ours->second);
  }
  return 0;
}
