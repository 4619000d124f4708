// Tests that walk the registered filters, so that a filter is covered the day
// its header is added.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ornifex/algo/blur.h"
#include "ornifex/algo/kernel.h"
#include "ornifex/filters/catalog.h"
#include "common/sanitizer_pass.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using nlohmann::json;
using ornifex_test::random_surface;

namespace {

// The options of a row with every number and integer at its lower end, at its
// upper end, and none (the defaults).
std::vector<json> option_sets(const CatalogEntry& e) {
  json lo = json::object(), hi = json::object();
  for (const ParamDecl& d : e.decls) {
    if (d.kind != ParamDecl::Kind::Number && d.kind != ParamDecl::Kind::Integer) continue;
    lo[std::string(d.key)] = d.shown.lo;
    hi[std::string(d.key)] = d.shown.hi;
  }
  return {json::object(), lo, hi};
}

}  // namespace

// The positions of the rows whose filter is built. One test each, so that a
// failure names its filter and the rows run side by side.
std::vector<std::size_t> built_rows() {
  std::vector<std::size_t> rows;
  const auto& entries = catalog_entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (unavailable_reason(entries[i].read(json::object(), entries[i].row)).empty()) rows.push_back(i);
  return rows;
}

class BuiltFilter : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BuiltFilter, GivesTheSameBitsForEveryTileSideAndThreadCount) {
  // Not at the origin, and not a multiple of any tile side; in the sanitizer
  // pass a quarter of the pixels, still split by the two smaller sides.
  const Rect bounds = quiba_test::sanitizer_pass() ? Rect{-37, 11, 130, 130} : Rect{-37, 11, 300, 240};
  const Surface src = random_surface(bounds, 5);
  const CatalogEntry& e = catalog_entries()[GetParam()];
  // Options that reach far beyond each tile run over a small image, split
  // into two tiles and into one, on one thread count (the other option sets
  // check thread counts): every tile then reads a window of millions of
  // pixels, nearly all of them the repeated edge. The image stays below the
  // size from which the frequency-domain motion blur may take a run (its
  // rounding depends on its blocks; its own tests compare it with the
  // direct form).
  const Rect small_bounds{-37, 11, 43, 61};
  const Surface small_src = random_surface(small_bounds, 5);
  const ornifex_test::HarnessOptions few{{64, 256}, {8}, {}};
  for (const json& options : option_sets(e)) {
    const FilterParams p = e.read(options, e.row);
    if (!unavailable_reason(p).empty()) continue;
    // Surface Blur's wide windows over random floats (nearly every value
    // distinct) cost minutes on the full image; the small one checks the
    // same tiling.
    const bool slow_window = e.row.id == std::string_view("filter.blur.surfaceBlur") && p.halo_for(bounds).pixels > 16;
    const bool far = (p.halo_for(bounds).pixels > 512 && !blur::box_widths(p)) || slow_window;
    if (far) {
      EXPECT_TRUE(ornifex_test::tile_invariant(small_src, p, small_bounds, few)) << e.row.id << " " << options.dump();
    } else {
      EXPECT_TRUE(ornifex_test::tile_invariant(src, p, bounds)) << e.row.id << " " << options.dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, BuiltFilter, ::testing::ValuesIn(built_rows()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // Test names take letters, digits and '_' only.
                           std::string name = std::string(catalog_entries()[info.param].row.id);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(EveryFilter, BuiltRowsIncludeTheFirstFilters) {
  // Gaussian Blur (and its two presets), Box Blur, Solarize and Invert at least.
  EXPECT_GE(built_rows().size(), 6u);
}

TEST(EveryFilter, RowsAreInCatalogueOrderAndReadTheirOwnFilter) {
  const auto& entries = catalog_entries();
  ASSERT_EQ(entries.size(), 65u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CatalogEntry& e = entries[i];
    EXPECT_EQ(e.row.position, i) << e.row.id;
    const FilterParams p = e.read(json::object(), e.row);
    // A preset row carries its own label but runs its base filter.
    if (!e.row.preset) {
      EXPECT_EQ(p.label(), e.row.label) << e.row.id;
    }
    EXPECT_EQ(e.params == "{}", e.decls.empty()) << e.row.id;
  }
}

TEST(EveryFilter, UnbuiltFiltersRefuseWithTheirLabel) {
  const Surface src = random_surface({0, 0, 16, 16}, 6);
  for (const CatalogEntry& e : catalog_entries()) {
    const FilterParams p = e.read(json::object(), e.row);
    if (unavailable_reason(p).empty()) continue;
    auto r = apply_in(src, p, {0, 0, 16, 16}, {0, 0, 16, 16}, nullptr, {0, 0, 16, 16});
    ASSERT_FALSE(r.ok()) << e.row.id;
    EXPECT_EQ(r.error(), p.label() + ": filter not implemented yet");
  }
}
