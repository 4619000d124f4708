// The directive-parser fuzzer's seed corpus runs as an ordinary test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/directives_check.h"

namespace fs = std::filesystem;

TEST(DirectivesFuzzCorpus, EverySeedHoldsTheProperty) {
  int seen = 0;
  // directory_iterator gives no fixed order, so each seed is checked on its own.
  for (const auto& entry : fs::directory_iterator(fs::path(QUIBA_SOURCE_DIR) / "tests/runner/fuzz/corpus_directives")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A return of 0 means the property held.
    EXPECT_EQ(directives_fuzz::check_script_bytes(bytes.data(), bytes.size()), 0) << entry.path();
    ++seen;
  }
  // A missing or empty corpus folder fails here instead of passing with nothing checked.
  EXPECT_GE(seen, 4);
}
