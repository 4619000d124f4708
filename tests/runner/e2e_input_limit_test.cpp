// End-to-end: an input that never ends (a device, an endless pipe) is read
// only up to the input limit and then refused with a clear message.
#include <gtest/gtest.h>

#include "common/run_exe.h"

namespace {

using InputLimitE2E = quiba_test::QuibaRunTest;

TEST_F(InputLimitE2E, EndlessInputFailsWithTheLimit) {
  const std::string s = write("in.js", "//!INPUT: IN\n//!NOIMAGE\nconsole.log('never');\n");
  const auto r = run({"--silent", s, "--IN=/dev/zero"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot read input IN="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("larger than the input limit of 1073741824 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("never"), std::string::npos);
}

}  // namespace
