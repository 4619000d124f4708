// The C2PA fuzz targets' properties over their seed corpora, every
// truncation of each seed and seeded random byte changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fuzz_corpus.h"
#include "fuzz/c2pa_check.h"

namespace fs = std::filesystem;

namespace {

template <typename Check>
void run(const char* name, Check check, int rounds) {
  // CBOR heads, JUMBF length bytes and the like.
  static const char kInteresting[] = "\x00\x01\x08\x18\x1b\x3f\x5b\x7b\x9b\xbb\xd2\xf6\xff";
  const fs::path corpus = fs::path(QUIBA_SOURCE_DIR) / "tests" / "seal" / "fuzz" / "c2pa_corpus" / name;
  quiba_test::check_fuzz_corpus(corpus, 1, check, std::string_view(kInteresting, sizeof kInteresting - 1), rounds);
}

TEST(C2paFuzzCorpus, Cbor) { run("cbor", c2pa_fuzz::check_cbor, 400); }
TEST(C2paFuzzCorpus, Jumbf) { run("jumbf", c2pa_fuzz::check_jumbf, 400); }
TEST(C2paFuzzCorpus, Cose) { run("cose", c2pa_fuzz::check_cose, 400); }
TEST(C2paFuzzCorpus, Store) { run("store", c2pa_fuzz::check_store, 300); }
TEST(C2paFuzzCorpus, Container) { run("container", c2pa_fuzz::check_container, 300); }

}  // namespace
