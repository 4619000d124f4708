#pragma once
// A fixture for tests that run scripts in a real engine and read the value of
// the script's last expression; the handle registry and the logs start and
// end empty.
#include <gtest/gtest.h>

#include <string>

#include "js/handles.h"
#include "js/logs.h"
#include "js/runtime.h"

namespace quiba_test {

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    js::handles::clear_all();
    quiba::js::logs::clear_all();
  }
  void TearDown() override {
    js::handles::clear_all();
    quiba::js::logs::clear_all();
  }
  // The script's result text; a failed evaluation fails the test.
  static std::string run(const std::string& script) {
    auto r = quiba::js::runtime::eval_script(script);
    EXPECT_TRUE(r.ok) << script << "\n" << r.text;
    return r.text;
  }
};

}  // namespace quiba_test
