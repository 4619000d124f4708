// The C2PA fuzz targets' properties over their seed corpora, every
// truncation of each seed and seeded random byte changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "common/run_exe.h"
#include "fuzz/c2pa_check.h"

namespace fs = std::filesystem;

namespace {

void run_corpus(const std::string& name, const std::function<int(const uint8_t*, std::size_t)>& check, int rounds) {
  const fs::path corpus = fs::path(QUIBA_SOURCE_DIR) / "tests" / "seal" / "fuzz" / "c2pa_corpus" / name;
  std::mt19937 rng(20261216);
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string seed = quiba_test::slurp(entry.path());
    ++seeds;
    auto run = [&](const std::string& bytes) { return check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); };
    ASSERT_EQ(run(seed), 0) << entry.path();
    for (std::size_t n = 0; n < seed.size(); ++n) ASSERT_EQ(run(seed.substr(0, n)), 0) << entry.path() << " cut at " << n;
    static const char kInteresting[] = "\x00\x01\x08\x18\x1b\x3f\x5b\x7b\x9b\xbb\xd2\xf6\xff";
    for (int round = 0; round < rounds; ++round) {
      std::string m = seed;
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < changes && !m.empty(); ++k) {
        const std::size_t at = rng() % m.size();
        m[at] = kInteresting[rng() % (sizeof kInteresting - 1)];
      }
      ASSERT_EQ(run(m), 0) << entry.path() << " mutation " << round;
    }
  }
  EXPECT_GE(seeds, 1);
}

TEST(C2paFuzzCorpus, Cbor) { run_corpus("cbor", c2pa_fuzz::check_cbor, 400); }
TEST(C2paFuzzCorpus, Jumbf) { run_corpus("jumbf", c2pa_fuzz::check_jumbf, 400); }
TEST(C2paFuzzCorpus, Cose) { run_corpus("cose", c2pa_fuzz::check_cose, 400); }
TEST(C2paFuzzCorpus, Store) { run_corpus("store", c2pa_fuzz::check_store, 300); }

}  // namespace
