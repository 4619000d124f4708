// The compiled-binary payload reader: layout, trailer checks, and robustness
// against truncated and bit-flipped payloads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "blob_writer.h"
#include "fuzz/blob_parse_check.h"
#include "runner/blob.h"

namespace fs = std::filesystem;
using quiba::runner::blob::EmbeddedAddon;
using quiba::runner::blob::EmbeddedBlob;
using quiba::runner::blob::parse_blob;
using quiba::runner::blob::read_blob_from_file;
using quiba_test::payload_bytes;
using quiba_test::put_text;
using quiba_test::put_u32;

namespace {

EmbeddedBlob sample() {
  EmbeddedBlob b;
  b.script = "//!NOIMAGE\nconsole.log(\"h\u00E9llo\");\n";
  b.addons = {{R"({"name":"tone"})", "globalThis.T = 1;"}, {"[1,2]", "globalThis.U = 2;"}};
  b.manifests = {R"({"name":"tool-a"})", R"({"name":"tool-b"})"};
  return b;
}

TEST(ParseBlob, ReadsEveryFieldInOrder) {
  const auto b = parse_blob(payload_bytes(sample()));
  ASSERT_TRUE(b);
  EXPECT_TRUE(quiba_test::same_blob(*b, sample()));
  EXPECT_EQ(b->addons[1].manifest, "[1,2]");
  EXPECT_EQ(b->manifests[1], R"({"name":"tool-b"})");
}

TEST(ParseBlob, EmptyListsAndExtraBytesAfterTheLastManifest) {
  EmbeddedBlob e;
  e.script = "";
  auto b = parse_blob(payload_bytes(e, ""));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->script, "");
  EXPECT_TRUE(b->addons.empty());
  EXPECT_TRUE(b->manifests.empty());
  b = parse_blob(payload_bytes(sample()) + "trailing junk \xFF");
  ASSERT_TRUE(b);
  EXPECT_TRUE(quiba_test::same_blob(*b, sample()));
}

TEST(ParseBlob, RefusesWhatDoesNotFit) {
  EXPECT_FALSE(parse_blob(""));
  EXPECT_FALSE(parse_blob(payload_bytes(sample(), "quiba", 2)));  // version 2
  EXPECT_FALSE(parse_blob(payload_bytes(sample(), "quiba", 0)));
  // Add-on count 3 with two add-ons stored.
  std::string p;
  put_u32(p, 1);
  put_text(p, "");
  put_text(p, "script");
  put_u32(p, 3);
  for (int i = 0; i < 2; ++i) {
    put_text(p, "{}");
    put_text(p, "b");
  }
  put_u32(p, 0);
  EXPECT_FALSE(parse_blob(p));
  // Counts are trusted only as far as the bytes go.
  std::string huge;
  put_u32(huge, 1);
  put_text(huge, "");
  put_text(huge, "s");
  put_u32(huge, 0xFFFFFFFFu);
  EXPECT_FALSE(parse_blob(huge));
  // A text length beyond the end.
  std::string long_text;
  put_u32(long_text, 1);
  put_u32(long_text, 0xFFFFFFF0u);
  long_text += "abc";
  EXPECT_FALSE(parse_blob(long_text));
}

TEST(ParseBlob, InvalidUtf8InAnyTextFieldGivesNothing) {
  const std::string bad = "a\xC3(";
  EmbeddedBlob b = sample();
  EXPECT_FALSE(parse_blob(payload_bytes(b, bad)));  // the leading text too
  b.script = bad;
  EXPECT_FALSE(parse_blob(payload_bytes(b)));
  b = sample();
  b.addons[1].bundle = bad;
  EXPECT_FALSE(parse_blob(payload_bytes(b)));
  b = sample();
  b.addons[0].manifest = bad;
  EXPECT_FALSE(parse_blob(payload_bytes(b)));
  b = sample();
  b.manifests[1] = "\xED\xA0\x80";  // an encoded surrogate
  EXPECT_FALSE(parse_blob(payload_bytes(b)));
}

// Every cut of a valid payload short of its full length gives nothing, and
// no cut crashes.
TEST(ParseBlobRobustness, EveryTruncationIsRefused) {
  const std::string full = payload_bytes(sample());
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(parse_blob(std::string_view(full).substr(0, n))) << "cut at " << n;
  }
}

// Flipped bits either give nothing or a payload that survives a write-back
// and re-read unchanged (the property the libFuzzer target checks).
TEST(ParseBlobRobustness, BitFlipsNeverBreakTheReader) {
  const std::string full = payload_bytes(sample());
  for (std::size_t byte = 0; byte < full.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string m = full;
      m[byte] = static_cast<char>(m[byte] ^ (1 << bit));
      ASSERT_EQ(blob_fuzz::check_payload_bytes(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()), 0)
          << "byte " << byte << " bit " << bit;
    }
  }
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string m = full;
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int f = 0; f < flips; ++f) m[rng() % m.size()] = static_cast<char>(rng());
    m.resize(rng() % (m.size() + 1));
    ASSERT_EQ(blob_fuzz::check_payload_bytes(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()), 0);
  }
}

// The fuzzer's seed corpus runs as an ordinary test; every seed is a valid
// payload.
TEST(ParseBlobRobustness, FuzzCorpusHoldsTheProperty) {
  const fs::path corpus = fs::path(QUIBA_SOURCE_DIR) / "tests/runner/fuzz/corpus";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(parse_blob(bytes)) << entry.path();
    EXPECT_EQ(blob_fuzz::check_payload_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0)
        << entry.path();
    ++seen;
  }
  EXPECT_GE(seen, 4);
}

class BlobFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("quiba_blob_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove(path_); }
  std::optional<EmbeddedBlob> read(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
    return read_blob_from_file(path_.string());
  }
  fs::path path_;
};

TEST_F(BlobFile, FindsThePayloadThroughTheTrailer) {
  const std::string exe(1000, '\x7F');
  const auto b = read(quiba_test::with_payload(exe, payload_bytes(sample())));
  ASSERT_TRUE(b);
  EXPECT_TRUE(quiba_test::same_blob(*b, sample()));
}

TEST_F(BlobFile, DamagedTrailersMeanNoPayload) {
  const std::string exe(64, 'x');
  const std::string payload = payload_bytes(sample());
  EXPECT_FALSE(read(exe));                                          // no trailer
  EXPECT_FALSE(read("QUIBA-COMPILE-V1"));                           // shorter than 24 bytes
  EXPECT_FALSE(read(""));
  EXPECT_FALSE(read(exe + payload + quiba_test::trailer(exe.size(), "QUIBA-COMPILE-V2")));
  // Offset equal to S - 24: an empty payload, whose version does not fit.
  EXPECT_FALSE(read(exe + quiba_test::trailer(exe.size())));
  // Offsets at or past the trailer.
  EXPECT_FALSE(read(exe + payload + quiba_test::trailer(exe.size() + payload.size() + 1)));
  EXPECT_FALSE(read(exe + payload + quiba_test::trailer(~std::uint64_t{0})));
  // An offset that points into the middle of the payload.
  EXPECT_FALSE(read(exe + payload + quiba_test::trailer(exe.size() + 3)));
  // A payload cut short behind an intact trailer.
  EXPECT_FALSE(read(exe + payload.substr(0, payload.size() - 1) + quiba_test::trailer(exe.size())));
  EXPECT_FALSE(read_blob_from_file((path_.string() + ".missing")));
}

TEST(ReadSelfBlob, TheTestProgramCarriesNoPayload) { EXPECT_FALSE(quiba::runner::blob::read_self_blob()); }

TEST(AddonBundles, BannersNamesAndFallbacks) {
  using quiba::runner::blob::concat_addon_bundles;
  using quiba::runner::blob::extract_addon_name;
  EXPECT_EQ(extract_addon_name(R"({"name":"tone"})"), "tone");
  EXPECT_FALSE(extract_addon_name("[\"tone\"]"));
  EXPECT_FALSE(extract_addon_name(R"({"name":3})"));
  EXPECT_FALSE(extract_addon_name("not json"));
  EXPECT_EQ(concat_addon_bundles({}), "");
  const std::vector<EmbeddedAddon> two = {{R"({"name":"tone"})", "A;"}, {R"({"name":7})", "B;"}};
  EXPECT_EQ(concat_addon_bundles(two),
            "\n/* \u2500\u2500 addon: tone \u2500\u2500 */\nA;\n\n/* \u2500\u2500 addon: ? \u2500\u2500 */\nB;\n");
}

}  // namespace
