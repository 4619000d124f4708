// The CSV and JSON reader fuzzers' seed corpora run as ordinary tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/text_data_check.h"

namespace fs = std::filesystem;

TEST(TextDataFuzzCorpus, EverySeedHoldsItsReadersProperty) {
  const struct {
    const char* folder;
    int (*check)(const std::uint8_t*, std::size_t);
  } targets[] = {{"csv", text_data_fuzz::check_csv_bytes}, {"json", text_data_fuzz::check_json_bytes}};
  for (const auto& t : targets) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(QUIBA_SOURCE_DIR) / "tests/js/fuzz/corpus" / t.folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(t.check(bytes.data(), bytes.size()), 0) << entry.path();
      ++seen;
    }
    EXPECT_GE(seen, 5) << t.folder;
  }
}
