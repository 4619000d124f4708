// The fuzz target's property over its seed corpus, every truncation of each
// seed and seeded random byte changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "common/run_exe.h"
#include "fuzz/seal_files_check.h"

namespace fs = std::filesystem;

TEST(SealFilesFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  const fs::path corpus = fs::path(QUIBA_SOURCE_DIR) / "tests" / "seal" / "fuzz" / "corpus";
  std::mt19937 rng(20261216);
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string seed = quiba_test::slurp(entry.path());
    ++seeds;
    auto check = [&](const std::string& bytes) {
      return seal_files_fuzz::check_seal_files(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    ASSERT_EQ(check(seed), 0) << entry.path();
    for (std::size_t n = 0; n < seed.size(); ++n) ASSERT_EQ(check(seed.substr(0, n)), 0) << entry.path() << " cut at " << n;
    static const char kInteresting[] = "{}[]\",:\\ \n0-.eEtfnu\x80\xC3\xFF";
    for (int round = 0; round < 400; ++round) {
      std::string m = seed;
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < changes && !m.empty(); ++k) {
        const std::size_t at = rng() % m.size();
        m[at] = kInteresting[rng() % (sizeof kInteresting - 1)];
      }
      ASSERT_EQ(check(m), 0) << entry.path() << " mutation " << round;
    }
  }
  EXPECT_GE(seeds, 6);
}
