/*
 * Checks seek_target, which turns a libtiff seek into an absolute position over data of known
 * size; a target before byte 0 gives no value, one past the end is kept.
 */
#include "ops/codecs/tiff_client.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

toff_t back(uint64_t n) { return toff_t(0) - n; }  // a negative offset as libtiff passes it

TEST(TiffClientSeek, UnsignedOffsetsFromEachOrigin) {
  using ops::tiff_client::seek_target;
  struct Case {
    uint64_t pos, size;
    toff_t off;
    int whence;
    std::optional<uint64_t> want;
  };
  // From the end, back(4) on size 10 lands at 10 - 4 = 6, while back(11) would land at -1 and
  // gives no value.
  const Case cases[] = {
      {5, 10, 3, SEEK_SET, 3},
      {5, 10, 20, SEEK_SET, 20},  // past the end is allowed
      {5, 10, 2, SEEK_CUR, 7},
      {5, 10, back(5), SEEK_CUR, 0},
      {5, 10, back(6), SEEK_CUR, std::nullopt},  // before the start
      {5, 10, 0, SEEK_END, 10},
      {5, 10, back(4), SEEK_END, 6},
      {5, 10, back(11), SEEK_END, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(seek_target(c.pos, c.size, c.off, c.whence), c.want) << c.off << " " << c.whence;
}

}  // namespace
