#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/sanitizer_pass.h"
#include "fuzz/icc_parse_check.h"
#include "ornifex/cms/profile.h"

namespace {

namespace fs = std::filesystem;
using ornifex_cms::CmsError;
using ornifex_cms::Profile;

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<fs::path> files_in(const fs::path& dir, std::vector<std::string> exts) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (e.is_regular_file() && (exts.empty() || std::find(exts.begin(), exts.end(), ext) != exts.end())) {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

const fs::path kCorpus = fs::path(QUIBA_SOURCE_DIR) / "tests/ornifex/cms/fuzz/corpus";

TEST(IccFuzzCorpus, EveryFileKeepsTheProperties) {
  const auto files = files_in(kCorpus, {});
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    const auto b = read_file(f);
    EXPECT_EQ(cms_fuzz::check_icc_bytes(b.data(), b.size()), 0) << f.filename();
  }
}

// Every prefix and a spread of single-byte changes of each corpus file: the
// reader refuses or accepts, and whatever it accepts encodes and reads back.
// The sanitizer pass cuts within the header and its tag table at every byte
// and beyond at every third, and changes each byte in one of the three ways,
// turning with its position.
TEST(IccFuzzCorpus, DamagedCopiesNeverBreakTheReader) {
  const bool fewer = quiba_test::sanitizer_pass();
  const uint8_t flips[] = {0x01, 0x80, 0xFF};
  for (const auto& f : files_in(kCorpus, {})) {
    const auto b = read_file(f);
    // The header and a tag table of up to 16 entries.
    const size_t head = 128 + 4 + 16 * 12;
    for (size_t n = 0; n <= b.size(); ++n) {
      if (fewer && n > head && n + 8 < b.size() && n % 3 != 0) continue;
      ASSERT_EQ(cms_fuzz::check_icc_bytes(b.data(), n), 0) << f.filename() << " cut at " << n;
    }
    for (size_t at = 0; at < b.size(); ++at) {
      for (size_t k = 0; k < 3; ++k) {
        if (fewer && k != at % 3) continue;
        const uint8_t x = flips[k];
        auto c = b;
        c[at] ^= x;
        ASSERT_EQ(cms_fuzz::check_icc_bytes(c.data(), c.size()), 0) << f.filename() << " byte " << at;
      }
    }
  }
}

// Profiles made elsewhere (Debian's icc-profiles-free and argyll packages).
TEST(IccRealProfiles, ParseOrAreRefusedWithAMessage) {
  std::vector<fs::path> files;
  for (const char* dir : {"/usr/share/color/icc", "/usr/share/color/argyll/ref"}) {
    for (auto& p : files_in(dir, {".icc", ".icm"})) files.push_back(p);
  }
  if (files.empty()) GTEST_SKIP() << "no ICC profiles installed";
  for (const auto& f : files) {
    const auto b = read_file(f);
    const auto r = Profile::parse(b);
    if (!r) {
      EXPECT_TRUE(r.failure().kind == CmsError::Kind::Unsupported || r.failure().kind == CmsError::Kind::Invalid)
          << f << ": " << r.error();
    }
    EXPECT_EQ(cms_fuzz::check_icc_bytes(b.data(), b.size()), 0) << f;
  }
}

TEST(IccRealProfiles, KnownProfilesReadAsExpected) {
  const fs::path srgb = "/usr/share/color/icc/sRGB.icc";
  const fs::path gray = "/usr/share/color/icc/Gray.icc";
  if (!fs::exists(srgb) || !fs::exists(gray)) GTEST_SKIP() << "icc-profiles-free not installed";
  const auto r = Profile::parse(read_file(srgb));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->color_space.kind, ornifex_cms::ColorSpace::Kind::Rgb);
  EXPECT_EQ(r->version[0], 2);
  ASSERT_TRUE(r->colorants && r->rgb_trc);
  // The colorant columns add up to the D50 white (within the file's rounding).
  for (size_t row = 0; row < 3; ++row) {
    const auto& m = *r->colorants;
    EXPECT_NEAR(m[row][0] + m[row][1] + m[row][2], ornifex_cms::kD50[row], 2e-3);
  }
  const double mid = (*r->rgb_trc)[1].eval64(0.5);
  EXPECT_NEAR(mid, 0.214, 2e-3);
  const auto g = Profile::parse(read_file(gray));
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(g->gray_trc.has_value());
}

}  // namespace
