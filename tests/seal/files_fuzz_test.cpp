// The fuzz target's property over its seed corpus, every truncation of each
// seed and seeded random byte changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/corpus_runner.h"
#include "fuzz/seal_files_check.h"

namespace fs = std::filesystem;

TEST(SealFilesFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  static const char kInteresting[] = "{}[]\",:\\ \n0-.eEtfnu\x80\xC3\xFF";
  const int seeds = seal_fuzz::run_corpus(fs::path(QUIBA_SOURCE_DIR) / "tests" / "seal" / "fuzz" / "corpus",
                                          seal_files_fuzz::check_seal_files, 400,
                                          std::string_view(kInteresting, sizeof kInteresting - 1));
  EXPECT_GE(seeds, 6);
}
