#pragma once
// What the tool tests share: a scratch folder per test, small PNG files, and
// manifests for the stand-in tool the tests build (QUIBA_FAKE_TOOL).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ops/codecs/codec.h"
#include "tools/manifest.h"

namespace quiba_test {

// The stand-in tool is built beside the test programs.
inline std::string fake_tool_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quiba_fake_tool").string();
}
#define QUIBA_FAKE_TOOL (::quiba_test::fake_tool_path())

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::filesystem::path& p) {
  const std::vector<uint8_t> b = read_bytes(p);
  return std::string(b.begin(), b.end());
}

// A w x 1 RGBA PNG whose pixel i is (r + i, g, b, 255).
inline std::vector<uint8_t> png_row(uint32_t w, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px;
  px.reserve(w * 4);
  for (uint32_t i = 0; i < w; ++i) {
    px.push_back(uint8_t(r + i));
    px.push_back(g);
    px.push_back(b);
    px.push_back(255);
  }
  return ops::codec::encode_png8(px.data(), w, 1, 4).value();
}

// The RGBA bytes of a PNG.
inline std::vector<uint8_t> rgba_of(const std::vector<uint8_t>& png) {
  auto s = ops::codec::decode_png(png);
  EXPECT_TRUE(s.ok()) << s.error();
  return s.ok() ? s->s8 : std::vector<uint8_t>{};
}

// A manifest of the stand-in tool; args are its templates (the mode first).
inline quiba::tools::Manifest fake_manifest(const std::string& name, std::vector<std::string> args,
                                            std::vector<quiba::tools::IOSlot> inputs = {{"IN", "", false}},
                                            std::vector<quiba::tools::IOSlot> outputs = {{"OUT", "", false}}) {
  quiba::tools::Manifest m;
  m.name = name;
  m.version = "1";
  m.command = QUIBA_FAKE_TOOL;
  m.args = std::move(args);
  m.inputs = std::move(inputs);
  m.outputs = std::move(outputs);
  return m;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quiba_tooltest_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

}  // namespace quiba_test
