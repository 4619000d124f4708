#pragma once
// The text of a documentation file of the source tree with every run of
// white space made one space, so that a statement can be looked up whatever
// its line breaks. Tests that bind a statement of the docs to the behaviour
// it describes find it with doc_says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quiba_test {

inline std::string doc_text(const std::string& rel) {
  std::ifstream in(std::filesystem::path(QUIBA_SOURCE_DIR) / rel, std::ios::binary);
  std::ostringstream raw;
  raw << in.rdbuf();
  std::string out;
  bool space = false;
  for (char c : raw.str()) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Whether `rel` says `statement` (white space compared loosely); a failure
// names the file, so that the doc and the check are changed together.
inline ::testing::AssertionResult doc_says(const std::string& rel, const std::string& statement) {
  if (doc_text(rel).find(statement) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << rel << " no longer says \"" << statement
                                       << "\"; change the statement and its check together";
}

}  // namespace quiba_test
