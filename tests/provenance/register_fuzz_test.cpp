// The register, restore-merge and backup fuzz targets' properties over their
// seed corpora.
#include <gtest/gtest.h>

#include "common/fuzz_corpus.h"
#include "fuzz/backup_check.h"
#include "fuzz/merge_check.h"
#include "fuzz/register_line_check.h"

// check_fuzz_corpus runs the register-line property over every seed in this directory, and over
// their truncations and mutations.
TEST(RegisterLineFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  quiba_test::check_fuzz_corpus(std::filesystem::path(QUIBA_SOURCE_DIR) / "tests" / "provenance" / "fuzz" / "corpus", 6,
                                register_fuzz::check_register_line);
}

TEST(RegisterMergeFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  // Besides the merge property, this call passes a JSON-interesting byte set with a NUL appended
  // and a count for the mutations.
  quiba_test::check_fuzz_corpus(std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/provenance/fuzz/corpus_merge", 4,
                                merge_fuzz::check_merge, std::string(quiba_test::kJsonInteresting) + std::string(1, '\0'),
                                200);
}

TEST(BackupFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  const auto corpus = std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/provenance/fuzz/corpus_backup";
  // The backup target gets the same JSON-interesting byte set, without the extra NUL.
  quiba_test::check_fuzz_corpus(corpus, 5, backup_fuzz::check_backup, quiba_test::kJsonInteresting, 100);
  // The content seeds are whole backups once sealed: the fuzzer starts from
  // contents that open.
  for (const char* name : {"content_full.bin", "content_array_identity.bin"}) {
    const std::string seed = quiba_test::slurp(corpus / name);
    // The content is the seed after its first byte. Sealing it and opening it with the fuzz
    // password must succeed, so these seeds start the fuzzer from backups that open.
    auto opened = provenance::backup::open(backup_fuzz::seal(std::string_view(seed).substr(1)), backup_fuzz::kPassword);
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.error();
  }
}
