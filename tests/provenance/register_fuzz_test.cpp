// The register fuzz target's property over its seed corpus.
#include <gtest/gtest.h>

#include "common/fuzz_corpus.h"
#include "fuzz/register_line_check.h"

TEST(RegisterLineFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  quiba_test::check_fuzz_corpus(std::filesystem::path(QUIBA_SOURCE_DIR) / "tests" / "provenance" / "fuzz" / "corpus", 6,
                                register_fuzz::check_register_line);
}
