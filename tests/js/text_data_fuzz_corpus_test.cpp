// The CSV, JSON and server-sent-events fuzzers' seed corpora run as ordinary
// tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/fuzz_corpus.h"
#include "fuzz/sse_check.h"
#include "fuzz/text_data_check.h"

namespace fs = std::filesystem;

// Each seed of the csv and json folders is read as bytes and must make its check return 0.
// Requiring at least five seeds per folder stops an empty or moved corpus from passing without any
// check.
TEST(TextDataFuzzCorpus, EverySeedHoldsItsReadersProperty) {
  const struct {
    const char* folder;
    int (*check)(const std::uint8_t*, std::size_t);
  } targets[] = {{"csv", text_data_fuzz::check_csv_bytes}, {"json", text_data_fuzz::check_json_bytes}};
  for (const auto& t : targets) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(QUIBA_SOURCE_DIR) / "tests/js/fuzz/corpus" / t.folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      // The file is read in binary mode, so every byte reaches the check as stored, line ends
      // included.
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(t.check(bytes.data(), bytes.size()), 0) << entry.path();
      ++seen;
    }
    EXPECT_GE(seen, 5) << t.folder;
  }
}

TEST(SseFuzzCorpus, EventsDoNotDependOnWhereTheStreamIsCut) {
  // Each check runs a script; a few changed copies of each seed suffice.
  quiba_test::check_fuzz_corpus(fs::path(QUIBA_SOURCE_DIR) / "tests/js/fuzz/corpus/sse", 5, sse_fuzz::check_sse,
                                std::string_view("\r\n:data event id \xc3\xa9\xe2\x9c\x93\x01\x05", 24), 12);
}

// The JSON corpus is checked with the checker's default extra arguments. The CSV corpus supplies
// its own alphabet and count.
TEST(TextDataFuzzCorpus, JsonAndCsvSeedsTruncatedAndChanged) {
  quiba_test::check_fuzz_corpus(fs::path(QUIBA_SOURCE_DIR) / "tests/js/fuzz/corpus/json", 5,
                                text_data_fuzz::check_json_bytes);
  quiba_test::check_fuzz_corpus(fs::path(QUIBA_SOURCE_DIR) / "tests/js/fuzz/corpus/csv", 5,
                                text_data_fuzz::check_csv_bytes, "\",\n\r;\t #a\xc3\xa9{}", 400);
}
