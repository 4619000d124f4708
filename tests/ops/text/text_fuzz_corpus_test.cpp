// The SVG document and font fuzzers' seed corpora run as ordinary tests:
// every seed, every truncation and changed copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "common/fuzz_corpus.h"
#include "ops/fuzz/font_check.h"
#include "ops/fuzz/svg_document_check.h"

namespace {

const std::filesystem::path kTextCorpus = std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/ops/fuzz/corpus";

TEST(SvgDocumentFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  quiba_test::check_fuzz_corpus(kTextCorpus / "svg_document", 6, svg_fuzz::check_svg, "<>/=\"' &;:hrefimage0.x", 40);
}

// Every font that reads stays in the process's database, and each one added
// makes the next addition dearer: a few cuts and changes of each seed.
TEST(FontFuzzCorpus, SeedsCutsAndChangesKeepTheProperty) {
  std::mt19937 rng(20261217);
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kTextCorpus / "font")) {
    const std::string seed = quiba_test::slurp(entry.path());
    ++seeds;
    const auto check = [](const std::string& b) {
      return font_fuzz::check_font(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    };
    ASSERT_EQ(check(seed), 0) << entry.path();
    for (std::size_t n = 0; n < seed.size(); n += seed.size() / 12 + 1)
      ASSERT_EQ(check(seed.substr(0, n)), 0) << entry.path() << " cut at " << n;
    for (int round = 0; round < 12; ++round) {
      std::string m = seed;
      for (int k = 0; k < 3 && !m.empty(); ++k) m[rng() % m.size()] = static_cast<char>(rng());
      ASSERT_EQ(check(m), 0) << entry.path() << " change " << round;
    }
  }
  EXPECT_GE(seeds, 3);
}

}  // namespace
