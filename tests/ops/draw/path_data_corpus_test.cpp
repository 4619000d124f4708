// The path-data fuzzer's seed corpus runs as an ordinary test: every seed
// holds the reader's property.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ops/fuzz/path_data_check.h"

namespace fs = std::filesystem;

TEST(PathDataFuzzCorpus, EverySeedHoldsTheProperty) {
  const fs::path dir = fs::path(QUIBA_SOURCE_DIR) / "tests/ops/fuzz/corpus/path_data";
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(path_data_fuzz::check_path_data(bytes.data(), bytes.size()), 0) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}
