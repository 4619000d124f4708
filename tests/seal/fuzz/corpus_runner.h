#pragma once
// Runs a fuzz target's property over its seed corpus as an ordinary test:
// each seed, every truncation of it, and seeded random changes of one to
// three bytes to values from `interesting`.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "common/run_exe.h"

namespace seal_fuzz {

// The number of seeds found.
template <typename Check>
int run_corpus(const std::filesystem::path& corpus, Check check, int rounds, std::string_view interesting) {
  std::mt19937 rng(20261216);
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string seed = quiba_test::slurp(entry.path());
    ++seeds;
    auto run = [&](const std::string& bytes) { return check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); };
    EXPECT_EQ(run(seed), 0) << entry.path();
    for (std::size_t n = 0; n < seed.size(); ++n) {
      if (run(seed.substr(0, n)) != 0) {
        ADD_FAILURE() << entry.path() << " cut at " << n;
        return seeds;
      }
    }
    for (int round = 0; round < rounds; ++round) {
      std::string m = seed;
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < changes && !m.empty(); ++k) {
        const std::size_t at = rng() % m.size();
        m[at] = interesting[rng() % interesting.size()];
      }
      if (run(m) != 0) {
        ADD_FAILURE() << entry.path() << " mutation " << round;
        return seeds;
      }
    }
  }
  return seeds;
}

}  // namespace seal_fuzz
