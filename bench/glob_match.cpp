// The wildcard matcher on hostile patterns: the time must grow with the
// product of pattern and name lengths, never exponentially with the stars.
#include <benchmark/benchmark.h>

#include <string>

#include "runner/batch.h"

static void BM_GlobManyStarsNoMatch(benchmark::State& state) {
  const auto stars = static_cast<int>(state.range(0));
  std::string pattern;
  for (int i = 0; i < stars; ++i) pattern += "a*";
  pattern += "b";
  const std::string name(static_cast<std::size_t>(state.range(1)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(quiba::runner::batch::glob_match(pattern, name));
  state.SetComplexityN(state.range(0) * state.range(1));
}
BENCHMARK(BM_GlobManyStarsNoMatch)->ArgsProduct({{4, 16, 64}, {64, 1024, 16384}})->Complexity();

static void BM_GlobClassesAndStars(benchmark::State& state) {
  const std::string pattern = "*[0-9]*[!a-z]*?*[A-Z]x";
  const std::string name(static_cast<std::size_t>(state.range(0)), '5');
  for (auto _ : state) benchmark::DoNotOptimize(quiba::runner::batch::glob_match(pattern, name));
}
BENCHMARK(BM_GlobClassesAndStars)->Range(64, 1 << 14);

BENCHMARK_MAIN();
