// The fuzz target's property over its seed corpus, every truncation of each
// seed and seeded random byte changes.
#include <gtest/gtest.h>

#include "common/fuzz_corpus.h"
#include "fuzz/seal_files_check.h"

TEST(SealFilesFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  quiba_test::check_fuzz_corpus(std::filesystem::path(QUIBA_SOURCE_DIR) / "tests" / "seal" / "fuzz" / "corpus", 6,
                                seal_files_fuzz::check_seal_files);
}
