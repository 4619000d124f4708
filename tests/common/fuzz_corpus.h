#pragma once
// Runs a fuzz target's property over its seed corpus as an ordinary test:
// every seed, every truncation of each seed (most of them in the sanitizer
// pass), and seeded random byte changes.
// `check` gives 0 when the property holds, otherwise the broken rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "common/run_exe.h"
#include "common/sanitizer_pass.h"

namespace quiba_test {

// Byte values that change the meaning of JSON text.
inline constexpr std::string_view kJsonInteresting = "{}[]\",:\\ \n0-.eEtfnu\x80\xC3\xFF";

// `interesting`: the byte values the random changes put in; `rounds`: how
// many changed copies of each seed are checked. The sanitizer pass, where
// every check costs several times more, cuts each seed at every byte of its
// first and last 64 and at every third in between, and checks a quarter of
// the changed copies (at least 12, or all when there are fewer).
inline void check_fuzz_corpus(const std::filesystem::path& corpus, int min_seeds,
                              const std::function<int(const uint8_t*, std::size_t)>& property,
                              std::string_view interesting = kJsonInteresting, int rounds = 400) {
  const bool fewer = sanitizer_pass();
  if (fewer && rounds > 12) rounds = std::max(12, rounds / 4);
  std::mt19937 rng(20261216);
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string seed = slurp(entry.path());
    ++seeds;
    auto check = [&](const std::string& bytes) {
      return property(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    ASSERT_EQ(check(seed), 0) << entry.path();
    for (std::size_t n = 0; n < seed.size(); ++n) {
      if (fewer && n >= 64 && n + 64 < seed.size() && n % 3 != 0) continue;
      ASSERT_EQ(check(seed.substr(0, n)), 0) << entry.path() << " cut at " << n;
    }
    for (int round = 0; round < rounds; ++round) {
      std::string m = seed;
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < changes && !m.empty(); ++k) {
        const std::size_t at = rng() % m.size();
        m[at] = interesting[rng() % interesting.size()];
      }
      ASSERT_EQ(check(m), 0) << entry.path() << " mutation " << round;
    }
  }
  EXPECT_GE(seeds, min_seeds);
}

}  // namespace quiba_test
