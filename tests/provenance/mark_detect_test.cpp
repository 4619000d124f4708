// Detection: reading the id back from the copies a marked photo goes through,
// and what a search reports when there is nothing to find.
#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel.h"
#include "common/sanitizer_pass.h"
#include "mark_images.h"
#include "provenance/mark/lattice.h"
#include "provenance/mark/mark.h"

namespace mark = provenance::mark;
using ops::RgbaFloatImage;

namespace {

// Embedded once for the whole suite and expected back from every copy that detection can read.
constexpr uint64_t kId = 0x6162630000000000ULL;  // "abc"

// The marked photo's size: in the sanitizer pass a smaller one that still
// carries the mark through every copy below.
const uint32_t kDetectW = quiba_test::sanitizer_pass() ? 512 : 768;
// Keeps the photo at 4:3, either 768 x 576 or 512 x 384, so the cell below is 576 / 128 = 4.5 px
// at full size and 384 / 128 = 3.0 px in the sanitizer pass.
const uint32_t kDetectH = kDetectW * 3 / 4;
// Its cell side in pixels.
const float kDetectCell = static_cast<float>(kDetectH) / 128.0f;

// All tests in the suite share one plain photo and its marked copy. SetUpTestSuite builds both
// once, TearDownTestSuite frees them, and the tests only read them.
class MarkDetect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Seed 5 fixes the generated pixels, so every run marks the same photo.
    plain_ = new RgbaFloatImage(mark_test::photo(kDetectW, kDetectH, 5));
    // The marked image starts as a copy of the plain one, so the two differ only by what embed
    // changes.
    marked_ = new RgbaFloatImage(*plain_);
    ASSERT_TRUE(mark::embed(marked_->data, kDetectW, kDetectH, kId, 0.5f).ok());
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete marked_;
  }
  static RgbaFloatImage* plain_;
  static RgbaFloatImage* marked_;
};
// The pointers stay null until SetUpTestSuite runs, which happens before any test in the suite.
RgbaFloatImage* MarkDetect::plain_ = nullptr;
RgbaFloatImage* MarkDetect::marked_ = nullptr;

// Each case gives the orientation and cell size detection must report, measured in the copy's own
// pixels. The scaled copy halves the 4.5 px cell to 2.25 at full size, and shrinking 512 to 384
// gives 3.0 × 0.75 = 2.25 as well. The crop keeps the cell; in the sanitizer pass its window is
// (67, 24) with size 333 x 266.
TEST_F(MarkDetect, ReadsTheIdFromChangedCopies) {
  const RgbaFloatImage& m = *marked_;
  const struct {
    const char* what;
    RgbaFloatImage image;
    const char* orientation;
    float cell;  // in the copy's pixels
  } cases[] = {
      {"unchanged", m, "none", kDetectCell},
      {"turned 90 cw", mark_test::rotated_cw(m), "rotated 90 cw", kDetectCell},
      {"mirrored", mark_test::mirrored(m), "mirrored horizontally", kDetectCell},
      {"jpeg 80", mark_test::jpeg(m, 80), "none", kDetectCell},
      // Half the full size's side; the sanitizer pass's smaller photo shrinks
      // to the same copy (a smaller one's cells would be too small to read).
      {"scaled to 384 x 288", mark_test::scaled(m, 384, 288), "none", 2.25f},
      // At full size the 500 x 400 window at (101, 37).
      {"cropped",
       mark_test::cropped(m, kDetectW * 101 / 768, kDetectH * 37 / 576, kDetectW * 500 / 768, kDetectH * 400 / 576),
       "none", kDetectCell},
  };
  for (const auto& c : cases) {
    const auto r = mark::detect(c.image.data, c.image.width, c.image.height);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    // Reports the sync value when no id was read, to show how far the reading fell short.
    ASSERT_TRUE(r->id.has_value()) << c.what << " sync " << r->sync;
    EXPECT_EQ(*r->id, kId) << c.what;
    EXPECT_EQ(r->orientation, c.orientation) << c.what;
    // Allows 2% either way: 4.5 ± 0.09 px for the full-size copies.
    EXPECT_NEAR(r->cell, c.cell, c.cell * 0.02f) << c.what;
    EXPECT_EQ(r->angle, 0.0f) << c.what;
    // A reading with an id scores at least 7. The unmarked photo in the next test stays below 7,
    // so this value separates the two cases.
    EXPECT_GE(r->sync, 7.0f) << c.what;
    // When a reading is made, soft holds 172 values for every case.
    EXPECT_EQ(r->soft.size(), 172u) << c.what;
  }
}

// A 3 degree tilt defeats the fast search, which still succeeds but reports no id. The deep search
// recovers the id and an angle within 0.3 of 3 degrees; only its magnitude is checked.
TEST_F(MarkDetect, TiltedCopyNeedsTheDeepSearch) {
  const RgbaFloatImage tilted = mark_test::tilted(*marked_, 3.0f);
  const auto fast = mark::detect(tilted.data, tilted.width, tilted.height);
  ASSERT_TRUE(fast.ok()) << fast.error();
  EXPECT_FALSE(fast->id.has_value());
  const auto deep = mark::detect_deep(tilted.data, tilted.width, tilted.height);
  ASSERT_TRUE(deep.ok()) << deep.error();
  ASSERT_TRUE(deep->id.has_value()) << deep->sync;
  EXPECT_EQ(*deep->id, kId);
  EXPECT_NEAR(std::fabs(deep->angle), 3.0f, 0.3f);
  // What the fast search already reads comes back unchanged from the deep one.
  const auto a = mark::detect(marked_->data, kDetectW, kDetectH);
  // Where no tilt is present, the deep search must match the fast one bit for bit in id, sync and
  // soft values, and report angle 0.
  const auto b = mark::detect_deep(marked_->data, kDetectW, kDetectH);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(a->sync, b->sync);
  EXPECT_EQ(a->soft, b->soft);
  EXPECT_EQ(b->angle, 0.0f);
}

// Both searches run on the unmarked photo: neither finds an id and sync stays below 7. A non-empty
// soft vector means an attempt was made, and it then has the usual 172 values and a positive sync.
TEST_F(MarkDetect, UnmarkedImageReportsItsBestAttemptWithoutId) {
  for (bool deep : {false, true}) {
    const auto r = deep ? mark::detect_deep(plain_->data, kDetectW, kDetectH)
                        : mark::detect(plain_->data, kDetectW, kDetectH);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->id.has_value());
    EXPECT_LT(r->sync, 7.0f);
    if (!r->soft.empty()) {
      EXPECT_EQ(r->soft.size(), 172u);
      EXPECT_GT(r->sync, 0.0f);
    }
  }
  // No period candidate at all: nothing attempted.
  const RgbaFloatImage grey(300, 300, std::vector<float>(300 * 300 * 4, 0.5f));
  // A uniform grey plane gives detect nothing to lock onto, so every field keeps its empty or zero
  // default and the orientation is "none".
  const auto r = mark::detect(grey.data, 300, 300);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->id.has_value());
  EXPECT_TRUE(r->soft.empty());
  EXPECT_EQ(r->orientation, "none");
  EXPECT_EQ(r->sync, 0.0f);
  EXPECT_EQ(r->cell, 0.0f);
  // Calling search directly with an empty candidate list still returns a reading, and the last
  // argument (2.5) comes back as its angle.
  const mark::MarkReading none = mark::search(grey.data, 10, 10, {}, true, 1.0f, 2.5f);
  EXPECT_EQ(none.angle, 2.5f);
  EXPECT_TRUE(none.soft.empty());
}

// detect wants exactly w × h × 4 values. detect_deep accepts extra values but refuses fewer than w
// × h whole pixels, so 97 × 97 × 4 − 4 values count as 9408 pixels. A side of 96 is refused by
// both searches and 97 is accepted.
TEST_F(MarkDetect, BufferChecksAndTheSmallestSearchablePlane) {
  std::vector<float> buf(97 * 97 * 4 + 2, 0.5f);
  const struct {
    size_t values, side;
    bool deep;
    const char* error;  // nullptr: searched
  } cases[] = {
      {96 * 96 * 4, 96, false, "mark: image too small to search for a watermark"},
      {96 * 96 * 4, 96, true, "mark: image too small to search for a watermark"},
      {97 * 97 * 4, 97, false, nullptr},
      {97 * 97 * 4 + 2, 97, true, nullptr},
      {97 * 97 * 4 + 2, 97, false, "mark: buffer holds 37638 values, 97x97 RGBA needs 37636"},
      {97 * 97 * 4 - 4, 97, true, "mark: buffer holds 9408 pixels, 97x97 needs 9409"},
  };
  for (const auto& c : cases) {
    // Each case searches a prefix of the shared 0.5-filled buffer, which is sized for the largest
    // case.
    std::span<const float> s(buf.data(), c.values);
    const auto r = c.deep ? mark::detect_deep(s, c.side, c.side) : mark::detect(s, c.side, c.side);
    if (c.error) {
      EXPECT_EQ(r.error(), c.error) << c.values;
    } else {
      EXPECT_TRUE(r.ok()) << c.values << ": " << r.error();
    }
  }
  // Pins max_lag at the smallest searchable side and one step below it.
  EXPECT_EQ(mark::AutoCorr::max_lag(97, 97), 69u);
  EXPECT_EQ(mark::AutoCorr::max_lag(96, 200), 68u);
}

// A 6000 x 40 input is cut to 1024 wide and the height is scaled in proportion. Uniform input
// stays uniform on the plane.
TEST_F(MarkDetect, LargePhotosAreSearchedOnAPlaneOfAtMost1024) {
  std::vector<float> px(6000 * 40 * 4, 0.25f);
  const mark::Plane p = mark::luma_downscaled(px, 6000, 40);
  EXPECT_EQ(p.width, 1024u);
  EXPECT_EQ(p.height, 7u);  // round(40 × 1024 / 6000) = round(6.83)
  for (float v : p.values) EXPECT_FLOAT_EQ(v, 0.25f);
  // Each plane pixel is the mean of its source block.
  std::vector<float> ramp(2048 * 4 * 4);
  // i % 2048 is the column, because pixels are stored row-major with width 2048.
  for (size_t i = 0; i < 2048 * 4; ++i)
    for (int c = 0; c < 3; ++c) ramp[4 * i + static_cast<size_t>(c)] = static_cast<float>(i % 2048) / 2048.0f;
  const mark::Plane q = mark::luma_downscaled(ramp, 2048, 4);
  ASSERT_EQ(q.width, 1024u);
  ASSERT_EQ(q.height, 2u);
  EXPECT_NEAR(q.values[10], (20.0f + 21.0f) / 2 / 2048.0f, 1e-6f);
}

// Each case scatters the tile forward with its own mapping, and orient must map the copy back for
// the same kind. Every tile value equals its own index, so any misplaced pixel makes the
// comparison fail. N is the last index, 127.
TEST_F(MarkDetect, OrientationKindsUndoTheirTransforms) {
  std::vector<float> tile(128 * 128);
  for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<float>(i);
  constexpr size_t N = 127;
  // Where pixel (i, j) of the original lands in each transformed copy.
  const struct {
    int kind;
    const char* name;
    size_t (*to)(size_t, size_t);
  } cases[] = {
      {0, "none", [](size_t i, size_t j) { return i * 128 + j; }},
      {1, "rotated 90 cw", [](size_t i, size_t j) { return j * 128 + (N - i); }},
      {2, "rotated 180", [](size_t i, size_t j) { return (N - i) * 128 + (N - j); }},
      {3, "rotated 90 ccw", [](size_t i, size_t j) { return (N - j) * 128 + i; }},
      {4, "mirrored horizontally", [](size_t i, size_t j) { return i * 128 + (N - j); }},
      {5, "mirrored vertically", [](size_t i, size_t j) { return (N - i) * 128 + j; }},
      {6, "transposed", [](size_t i, size_t j) { return j * 128 + i; }},
      {7, "anti-transposed", [](size_t i, size_t j) { return (N - j) * 128 + (N - i); }},
  };
  for (const auto& c : cases) {
    std::vector<float> copy(tile.size());
    for (size_t i = 0; i < 128; ++i)
      for (size_t j = 0; j < 128; ++j) copy[c.to(i, j)] = tile[i * 128 + j];
    EXPECT_EQ(mark::orient(copy, c.kind), tile) << c.name;
    EXPECT_EQ(mark::orientation_name(c.kind), c.name);
  }
}

// Shifts the 128 x 128 sync reference cyclically by 9 rows and 121 columns, and expects correlate
// to report exactly that shift.
TEST_F(MarkDetect, CorrelationPeakGivesTheShift) {
  const std::vector<float> ref = mark::sync_reference(mark::layout());
  std::vector<float> moved(ref.size());
  for (size_t i = 0; i < 128; ++i)
    for (size_t j = 0; j < 128; ++j) moved[((i + 9) % 128) * 128 + (j + 121) % 128] = ref[i * 128 + j];
  const mark::Match m = mark::correlate(moved, ref);
  EXPECT_EQ(m.dx, 121u);
  EXPECT_EQ(m.dy, 9u);
  EXPECT_GT(m.z, 20.0f);
  // The full surface is not normalised. Its zero-shift entry for a self-correlation equals 16384
  // (128 × 128) times the reference energy.
  const auto surface = mark::correlate_full(ref, ref);
  double energy = 0;
  for (float v : ref) energy += v * v;
  EXPECT_NEAR(surface[0], 16384.0 * energy, 16384.0 * energy * 1e-4);
  // An all-zero input scores z = 0 rather than a division by zero.
  EXPECT_EQ(mark::correlate(std::vector<float>(16384, 0.0f), ref).z, 0.0f);
}

// with_threads runs the lambda with a pool of the given size. The tilted deep search must give
// bit-identical results with 1 and with 8 threads.
TEST_F(MarkDetect, SameReadingWithOneOrEightThreads) {
  const RgbaFloatImage tilted = mark_test::tilted(*marked_, 3.0f);
  const auto r1 = quiba::pool::with_threads(1, [&] { return mark::detect_deep(tilted.data, tilted.width, tilted.height); });
  const auto r8 = quiba::pool::with_threads(8, [&] { return mark::detect_deep(tilted.data, tilted.width, tilted.height); });
  ASSERT_TRUE(r1.ok() && r8.ok());
  EXPECT_EQ(r1->id, r8->id);
  EXPECT_EQ(r1->soft, r8->soft);
  EXPECT_EQ(r1->sync, r8->sync);
  EXPECT_EQ(r1->cell, r8->cell);
  EXPECT_EQ(r1->angle, r8->angle);
}

}  // namespace
