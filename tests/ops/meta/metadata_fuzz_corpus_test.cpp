// The metadata parsers' fuzzer seed corpora run as ordinary tests: every seed
// (and every kept regression input) holds its target's property, plus the
// specific outcome each regression input once got wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ops/fuzz/avif_container_check.h"
#include "ops/fuzz/exif_read_check.h"
#include "ops/fuzz/png_meta_check.h"
#include "ops/codecs/avif_decode.h"
#include "ops/meta/exif.h"
#include "ops/meta/icc.h"
#include "ops/meta/icc_avif.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> meta_read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const fs::path kMetaCorpus = fs::path(QUIBA_SOURCE_DIR) / "tests/ops/fuzz/corpus";

struct Target {
  const char* folder;
  int (*check)(const std::uint8_t*, std::size_t);
};

}  // namespace

TEST(MetadataFuzzCorpus, EverySeedHoldsItsTargetsProperty) {
  const Target targets[] = {
      {"exif", exif_fuzz::check_exif_bytes},
      {"avif", avif_fuzz::check_avif_bytes},
      {"png_meta", png_meta_fuzz::check_png_meta_bytes},
  };
  for (const Target& t : targets) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(kMetaCorpus / t.folder)) {
      const auto bytes = meta_read_all(entry.path());
      EXPECT_EQ(t.check(bytes.data(), bytes.size()), 0) << entry.path();
      ++seen;
    }
    EXPECT_GE(seen, 5) << t.folder;
  }
}

// Seeds that are valid files are read as such, so the fuzzers start from
// inputs that reach deep into each parser.
TEST(MetadataFuzzCorpus, ValidSeedsAreRead) {
  for (const char* name : {"tiff_le.bin", "tiff_be.bin", "jpeg_app1.jpg", "png_exif.png", "webp_exif.webp"}) {
    const auto bytes = meta_read_all(kMetaCorpus / "exif" / name);
    const auto r = ops::exif::read_container(bytes);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(r.value().size(), 8u) << name;
  }
  for (const char* name : {"plain.avif", "with_profile.avif", "alpha_exif.avif", "large_mdat.avif", "wide_assocs.avif"}) {
    const auto bytes = meta_read_all(kMetaCorpus / "avif" / name);
    EXPECT_TRUE(ops::icc_avif::layout(bytes)) << name;
    EXPECT_TRUE(ops::avif_decode::parse_container(bytes).ok()) << name;
    EXPECT_TRUE(ops::icc_avif::try_inject(bytes, avif_fuzz::small_profile())) << name;
  }
}

// A stray byte after the last ipco property: an appended profile property
// would be read as part of that byte's "box" and never found again, so the
// injection must refuse rather than report success.
TEST(MetadataFuzzCorpus, AvifStrayByteInIpcoRefusesInjection) {
  const auto bytes = meta_read_all(kMetaCorpus / "avif" / "regress_stray_byte_in_ipco.avif");
  ASSERT_TRUE(ops::icc_avif::layout(bytes));
  EXPECT_FALSE(ops::icc_avif::try_inject(bytes, avif_fuzz::small_profile()));
  EXPECT_EQ(ops::icc_avif::inject(bytes, avif_fuzz::small_profile()), bytes);
}

// A VP8X chunk whose size runs past the file: the profile chunk would end up
// inside it, so the file comes back unchanged.
TEST(MetadataFuzzCorpus, WebpVp8xPastTheEndIsLeftUnchanged) {
  const auto bytes = meta_read_all(kMetaCorpus / "png_meta" / "regress_vp8x_past_end.webp");
  EXPECT_EQ(ops::icc::inject_webp(bytes, png_meta_fuzz::small_profile(), 3, 2, false), bytes);
}

// The only item has a location but no readable information entry: the added
// Exif item must take a fresh id, not that item's.
TEST(MetadataFuzzCorpus, AvifExifItemTakesAnUnusedId) {
  const auto bytes = meta_read_all(kMetaCorpus / "avif" / "regress_exif_id_collides.avif");
  const std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  const auto out = ops::icc_avif::add_exif_item(bytes, tiff);
  ASSERT_TRUE(out);
  const auto l = ops::icc_avif::layout(*out);
  ASSERT_TRUE(l && l->iinf && l->iloc);
  const auto infos = ops::icc_avif::item_infos(*out, *l->iinf);
  const auto locs = ops::icc_avif::item_locations(*out, *l->iloc);
  ASSERT_TRUE(infos && locs);
  ASSERT_EQ(infos->size(), 1u);
  EXPECT_EQ(std::string(infos->front().type), "Exif");
  EXPECT_EQ(infos->front().id, 2u);
  ASSERT_EQ(locs->size(), 2u);
  EXPECT_EQ((*locs)[0].item_id, 1u);
  EXPECT_EQ((*locs)[1].item_id, 2u);
}

// An information entry sized "to the end" of iinf would swallow the appended
// Exif entry: the item is not added rather than added unreadably.
TEST(MetadataFuzzCorpus, AvifIinfEntrySizedToTheEndRefusesExifItem) {
  const auto bytes = meta_read_all(kMetaCorpus / "avif" / "regress_iinf_entry_sized_to_end.avif");
  ASSERT_TRUE(ops::icc_avif::layout(bytes));
  const std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ops::icc_avif::add_exif_item(bytes, tiff));
  // The well-formed seeds still take one.
  for (const char* name : {"plain.avif", "with_profile.avif", "large_mdat.avif", "wide_assocs.avif"})
    EXPECT_TRUE(ops::icc_avif::add_exif_item(meta_read_all(kMetaCorpus / "avif" / name), tiff)) << name;
}
