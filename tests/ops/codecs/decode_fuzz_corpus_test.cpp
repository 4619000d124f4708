// The decoder fuzzers' seed corpora (and any kept regression inputs) run as
// ordinary tests: every file holds its road's property, and the seeds, being
// valid files, decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ops/fuzz/decode_check.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> decode_read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each corpus folder is paired with its decode road, and check_decode must return 0 for every file
// in it.
TEST(DecodeFuzzCorpus, EverySeedHoldsItsRoadsProperty) {
  using decode_fuzz::Road;
  const struct {
    const char* folder;
    Road road;
  } roads[] = {{"decode_bmp_ico", Road::BmpIco}, {"decode_gif", Road::Gif}, {"decode_webp", Road::WebP},
               {"decode_jpeg", Road::Jpeg},      {"decode_tiff", Road::Tiff}};
  const fs::path corpus = fs::path(QUIBA_SOURCE_DIR) / "tests/ops/fuzz/corpus";
  for (const auto& r : roads) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(corpus / r.folder)) {
      const auto bytes = decode_read_all(entry.path());
      EXPECT_EQ(decode_fuzz::check_decode(r.road, bytes.data(), bytes.size()), 0) << entry.path();
      ++seen;
    }
    // At least three files per folder, so an emptied corpus does not pass without checking
    // anything.
    EXPECT_GE(seen, 3) << r.folder;
  }
}

TEST(DecodeFuzzCorpus, ValidSeedsDecode) {
  const fs::path corpus = fs::path(QUIBA_SOURCE_DIR) / "tests/ops/fuzz/corpus";
  for (const char* name : {"decode_gif/small.gif", "decode_webp/lossy.webp", "decode_webp/anim.webp",
                           "decode_jpeg/prog.jpg", "decode_jpeg/cmyk.jpg", "decode_bmp_ico/bmp_rle8.bmp"}) {
    const auto bytes = decode_read_all(corpus / name);
    // The format is guessed from the bytes, not from the file name.
    const auto r = ops::codec::decode_as(ops::codec::guess_format(bytes), bytes);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error();
  }
  const auto tiff = decode_read_all(corpus / "decode_tiff/strip.tiff");
  // The TIFF seed is decoded through decode_tiff_rgb8 rather than decode_as.
  EXPECT_TRUE(ops::codec::decode_tiff_rgb8(tiff).ok());
}

}  // namespace
