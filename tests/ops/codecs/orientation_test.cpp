// Photographs come out upright: a JPEG whose EXIF says Orientation 2..8 is
// mirrored and turned on decoding, whichever road loads it, while its
// metadata still reports what the file said.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"
#include "ops/image_fixtures.h"
#include "ops/meta/exif.h"
#include "ops/tiff_block.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace codec = ops::codec;

// A 24 x 16 grey JPEG of six 8 x 8 blocks, A B C over D E F, each its own
// level, with an APP1 EXIF block saying `orientation` (none when 0).
constexpr uint8_t kLevels[6] = {20, 60, 100, 140, 180, 220};

Bytes photo(int orientation, bool big_endian = false) {
  Bytes rgb(24 * 16 * 3);
  for (size_t y = 0; y < 16; ++y)
    for (size_t x = 0; x < 24; ++x)
      for (size_t c = 0; c < 3; ++c) rgb[(y * 24 + x) * 3 + c] = kLevels[(y / 8) * 3 + x / 8];
  Bytes j = codec::encode_jpeg_rgb(rgb.data(), 24, 16, 95).value();
  if (orientation == 0) return j;
  tiffblock::Writer w(!big_endian);
  auto ifd0 = std::make_shared<tiffblock::Ifd>();
  ifd0->entries = {w.ascii(0x010F, "Maker"), w.short1(0x0112, uint16_t(orientation))};
  return fixtures::with_exif(std::move(j), w.build({ifd0}));
}

// The blocks' letters as the decoded image shows them, row by row.
std::string layout(const codec::Samples& s) {
  std::string out;
  for (uint32_t by = 0; by < s.height / 8; ++by) {
    if (by) out += '/';
    for (uint32_t bx = 0; bx < s.width / 8; ++bx) {
      const size_t i = (size_t(by * 8 + 4) * s.width + bx * 8 + 4) * s.channels;
      char best = '?';
      int best_d = 256;
      for (int k = 0; k < 6; ++k) {
        const int d = std::abs(int(s.s8[i]) - int(kLevels[k]));
        if (d < best_d) best_d = d, best = char('A' + k);
      }
      out += best_d < 12 ? best : '?';
    }
  }
  return out;
}

struct OrientCase {
  int orientation;
  const char* upright;
};
const OrientCase kOrientCases[] = {
    {0, "ABC/DEF"}, {1, "ABC/DEF"},          {2, "CBA/FED"},          {3, "FED/CBA"},
    {4, "DEF/ABC"}, {5, "AD/BE/CF"},         {6, "DA/EB/FC"},         {7, "FC/EB/DA"},
    {8, "CF/BE/AD"},
};

TEST(Orientation, EveryDecoderRoadTurnsThePixelsUpright) {
  for (const OrientCase& c : kOrientCases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (big ? " MM" : " II"));
      const Bytes j = photo(c.orientation, big);
      const bool turned = c.orientation >= 5;
      for (auto decode : {codec::decode_jpeg, codec::decode_jpeg_rgb8}) {
        const codec::DecodeResult r = decode(j);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().width, turned ? 16u : 24u);
        EXPECT_EQ(r.value().height, turned ? 24u : 16u);
        EXPECT_EQ(layout(r.value()), c.upright);
      }
      const auto img = ops::io::read_image_from_bytes(j);
      ASSERT_TRUE(img.ok()) << img.error();
      EXPECT_EQ(img.value().width, turned ? 16u : 24u);
    }
  }
}

TEST(Orientation, MetadataStillReportsWhatTheFileSaid) {
  const Bytes j = photo(6);
  const nlohmann::json exif = ops::exif::collect_from_bytes(j);
  EXPECT_EQ(exif.value("Orientation", 0), 6);
}

TEST(Orientation, UnreadableOrOutOfRangeValuesLeaveThePixels) {
  tiffblock::Writer w(true);
  auto ifd0 = std::make_shared<tiffblock::Ifd>();
  ifd0->entries = {w.short1(0x0112, 9)};
  EXPECT_EQ(codec::exif_orientation(w.build({ifd0})), 1);
  ifd0->entries = {w.short1(0x0112, 6)};
  Bytes block = w.build({ifd0});
  EXPECT_EQ(codec::exif_orientation(block), 6);
  // The directory cut short: nothing read past the end.
  block.resize(block.size() - 8);
  EXPECT_EQ(codec::exif_orientation(block), 1);
  EXPECT_EQ(codec::exif_orientation(Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}), 1);
}

}  // namespace
