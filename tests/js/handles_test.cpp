/*
 * Tests the handle registry, which owns objects under rising numeric ids. Lookups are typed by
 * kind, the registry caches each entry's width and height, and it destroys an object when its
 * entry is freed or cleared. Every test begins and ends with an empty registry. The fixture saves
 * the process's metadata hooks in SetUp and restores them in TearDown, because one test installs
 * recording hooks that free must call. A death test checks the very first ids in a fresh process.
 * A last test checks how script numbers become ids.
 */
#include "js/handles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>


namespace h = js::handles;

namespace {

// A stand-in object that counts its destructions.
struct Probe {
  // The counter belongs to the test, so it must outlive every Probe that the registry still holds.
  int* destroyed;
  ~Probe() { ++*destroyed; }
};

// Registers a w x h opaque black image and returns its new id.
uint64_t handle_new_image(uint32_t w, uint32_t h) {
  return h::insert(h::image_entry(*js::JsImage::filled(w, h, 0, 0, 0, 1)));
}

// Every test starts and ends with an empty registry (ids keep counting).
// Tests that install hooks of their own put the process's hooks back after.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    h::clear_all();
    saved_ = h::metadata_hooks();
  }
  void TearDown() override {
    h::clear_all();
    h::set_metadata_hooks(saved_);
  }
  h::MetadataHooks saved_;
};

}  // namespace

// With the threadsafe style, the child re-runs the test binary from the start, so its registry has
// handed out no ids before and starts at 1, then 2.
TEST(RegistryFresh, FirstIdOfProcessIsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A child process starts with a fresh registry.
  EXPECT_EXIT(
      {
        const uint64_t a = handle_new_image(1, 1);
        const uint64_t b = handle_new_image(1, 1);
        std::exit(a == 1 && b == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Neither free nor clear_all resets the counter, so each new id is larger than the last one. size
// counts only the live entry c.
TEST_F(Registry, IdsRiseAndAreNeverReused) {
  const uint64_t a = handle_new_image(2, 2);
  h::free(a);
  const uint64_t b = handle_new_image(2, 2);
  EXPECT_GT(b, a);
  h::clear_all();
  const uint64_t c = handle_new_image(2, 2);
  EXPECT_GT(c, b);
  EXPECT_EQ(h::size(), 1u);
}

// A lookup of the wrong kind, or of id 0, gives null rather than the object. get_dims gives the
// cached size for any kind and nothing for an unknown id.
TEST_F(Registry, TypedLookupsRespectKind) {
  int destroyed = 0;
  const uint64_t img = handle_new_image(3, 2);
  const uint64_t canvas = h::insert(h::make_entry(std::unique_ptr<Probe>(new Probe{&destroyed}),
                                                  h::HandleKind::Canvas, 7, 5));
  const uint64_t path = h::insert(
      h::make_entry(std::unique_ptr<Probe>(new Probe{&destroyed}), h::HandleKind::Path, 0, 0));
  ASSERT_NE(h::image_ptr(img), nullptr);
  EXPECT_EQ(h::image_ptr(img)->width, 3u);
  EXPECT_EQ(h::image_ptr(canvas), nullptr);
  EXPECT_EQ(h::image_ptr(path), nullptr);
  EXPECT_EQ(h::image_ptr(0), nullptr);
  EXPECT_NE(h::canvas_ptr(canvas), nullptr);
  EXPECT_EQ(h::canvas_ptr(img), nullptr);
  EXPECT_NE(h::path_ptr(path), nullptr);
  EXPECT_EQ(h::animation_ptr(path), nullptr);
  EXPECT_EQ(h::get_dims(canvas), std::make_pair(7u, 5u));
  EXPECT_EQ(h::get_dims(path), std::make_pair(0u, 0u));
  EXPECT_FALSE(h::get_dims(path + 1000).has_value());
  h::free(canvas);
  EXPECT_EQ(destroyed, 1);
  h::free(canvas);  // twice: nothing more
  EXPECT_EQ(destroyed, 1);
  // clear_all destroys the path's Probe as well, which brings the count to 2.
  h::clear_all();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(h::size(), 0u);
}

// Updating an unknown id must not create an entry, so the size stays 1.
TEST_F(Registry, UpdateDimsIgnoresUnknownIds) {
  const uint64_t a = handle_new_image(4, 4);
  h::update_dims(a, 9, 1);
  EXPECT_EQ(h::get_dims(a), std::make_pair(9u, 1u));
  h::update_dims(a + 12345, 1, 1);
  EXPECT_EQ(h::size(), 1u);
}

// Freeing 7 of the 10 leaves ids[2], ids[4] and ids[8], listed in id order. ids[4] was made with
// width 4 + 1 = 5.
TEST_F(Registry, ListRemainingIsSortedById) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(handle_new_image(i + 1, 1));
  for (int i : {0, 1, 3, 5, 6, 7, 9}) h::free(ids[i]);
  auto rest = h::list_remaining();
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].id, ids[2]);
  EXPECT_EQ(rest[1].id, ids[4]);
  EXPECT_EQ(rest[2].id, ids[8]);
  EXPECT_EQ(rest[1].width, 5u);
  EXPECT_EQ(rest[1].kind, h::HandleKind::Image);
}

namespace {
// These globals record each hook call in order so that the test can compare them afterwards.
std::vector<uint64_t> g_cleared;
void record_clear(uint64_t id) { g_cleared.push_back(id); }
std::vector<std::pair<uint64_t, uint64_t>> g_copied;
void record_copy(uint64_t a, uint64_t b) { g_copied.emplace_back(a, b); }
}  // namespace

// The clear hook runs on every free, even a repeated one or one for an id that never existed, so
// three frees give three records.
TEST_F(Registry, FreeDropsMetadataEvenWithoutEntry) {
  g_cleared.clear();
  h::set_metadata_hooks({record_clear, record_copy});
  const uint64_t a = handle_new_image(1, 1);
  h::free(a);
  h::free(a);
  h::free(999999999);
  EXPECT_EQ(g_cleared, (std::vector<uint64_t>{a, a, 999999999}));
}

// Fractions are truncated toward zero, and negatives and NaN become 0. Infinity and
// 1.8446744073709552e19, the double nearest 2^64, both saturate to the largest uint64_t.
TEST(HandleIds, ScriptNumbersConvertBySaturatingTruncation) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(h::id_from_number(2.9), 2u);
  EXPECT_EQ(h::id_from_number(-1), 0u);
  EXPECT_EQ(h::id_from_number(-0.5), 0u);
  EXPECT_EQ(h::id_from_number(nan), 0u);
  EXPECT_EQ(h::id_from_number(inf), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(h::id_from_number(1.8446744073709552e19), std::numeric_limits<uint64_t>::max());
}
