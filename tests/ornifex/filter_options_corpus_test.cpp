// The filter fuzzer's seed corpus runs as an ordinary test: every seed (and
// every kept regression input) holds the property of filter_options_check.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "ornifex/fuzz/filter_options_check.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FilterOptionsFuzzCorpus, EverySeedHoldsTheProperty) {
  std::set<uint8_t> picked;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(QUIBA_SOURCE_DIR) / "tests/ornifex/fuzz/corpus/filter_options")) {
    const auto bytes = read_all(entry.path());
    EXPECT_EQ(filter_fuzz::check_filter_options(bytes.data(), bytes.size()), 0) << entry.path();
    if (!bytes.empty()) picked.insert(uint8_t(bytes[0] % filter_fuzz::names().size()));
    ++seen;
  }
  // At least one seed per catalogue name.
  EXPECT_EQ(picked.size(), filter_fuzz::names().size());
  EXPECT_GE(seen, 113);
}

