// The catalogue path filters the caller's flat buffer directly; the tile
// engine over a tiled surface is the reference it has to match bit for bit,
// for every catalogue filter, gallery effect and a Filter Gallery stack.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue_run.h"
#include "ornifex/algo/gallery_filter.h"
#include "ornifex/algo/kernel.h"
#include "ornifex/filters/catalog.h"
#include "tile_harness.h"

namespace {

using nlohmann::json;
using ornifex_algo::FilterParams;
using ornifex_test::Rgba;

struct RouteCase {
  std::string name;
  json options;
  // Catalogue rows are read by their own reader (some ids do not resolve by
  // name, such as rows that share a label).
  const ornifex_algo::CatalogEntry* row = nullptr;
};

// Every built catalogue row with its defaults, options that take the special
// paths of the engine (box passes, the frequency-domain motion blur, the
// radial and shape plans, whole-source filters), every gallery effect and a
// stack of three.
std::vector<RouteCase> route_cases() {
  std::vector<RouteCase> out;
  for (const auto& e : ornifex_algo::catalog_entries())
    if (ornifex_algo::unavailable_reason(e.read(json::object(), e.row)).empty())
      out.push_back({std::string(e.row.id), json::object(), &e});
  const std::vector<RouteCase> special{
      {"gaussianBlur", {{"radius", 2}}},
      {"gaussianBlur", {{"radius", 12}}},
      {"boxBlur", {{"radius", 3}}},
      {"boxBlur", {{"radius", 9}}},
      {"motionBlur", {{"angle", 30}, {"distance", 25}}},
      {"motionBlur", {{"angle", 10}, {"distance", 800}}},
      {"radialBlur", {{"method", "zoom"}, {"quality", "best"}, {"amount", 40}}},
      {"radialBlur", {{"method", "spin"}, {"quality", "draft"}, {"amount", 20}}},
      {"shapeBlur", {{"radius", 30}}},
      {"median", {{"radius", 4}}},
      {"unsharpMask", {{"amount", 120}, {"radius", 3}, {"threshold", 2}}},
  };
  out.insert(out.end(), special.begin(), special.end());
  for (uint8_t v = 0; v < ornifex_algo::GalleryFilter::kCount; ++v)
    out.push_back({ornifex_algo::GalleryFilter{v}.id(), json::object()});
  out.push_back({"filterGallery",
                 {{"effects", json::array({{{"filter", "dryBrush"}}, {{"filter", "glowingEdges"}}, {{"filter", "spatter"}}})}}});
  return out;
}

class FlatRoute : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FlatRoute, GivesTheBitsOfTheSurfaceRoute) {
  const RouteCase c = route_cases()[GetParam()];
  auto built = c.row ? quiba::Result<FilterParams>(c.row->read(c.options, c.row->row))
                      : ornifex_zud::params(c.name, c.options);
  ASSERT_TRUE(built.ok()) << c.name << " " << c.options.dump() << ": " << built.error();
  FilterParams p = std::move(built.value());
  const Rgba m = Rgba::varied(71, 53);
  if (auto* d = std::get_if<FilterParams::Displace>(&p.v)) d->map = {m.v.data(), 71, 53, 4};
  // Several tiles of every side the engine picks; the second size is a
  // multiple of none of them. The sanitizer pass's smaller sizes still make
  // two tiles both ways of the smallest side and two along the width of the
  // next one.
  using Size = std::pair<uint32_t, uint32_t>;
  const std::vector<Size> sizes = quiba_test::sanitizer_pass() ? std::vector<Size>{{420, 270}, {331, 263}}
                                                               : std::vector<Size>{{600, 300}, {517, 263}};
  for (const auto& [w, h] : sizes) {
    const Rgba src = Rgba::varied(w, h);
    std::vector<float> flat = src.v;
    const auto err = ornifex_zud::apply_params(flat, w, h, p);
    ASSERT_FALSE(err) << c.name << ": " << *err;
    const std::vector<float> surface = ornifex_test::whole_run(p, src.v, int32_t(w), int32_t(h));
    ASSERT_EQ(flat.size(), surface.size());
    std::size_t diff = 0;
    while (diff < flat.size() && std::memcmp(&flat[diff], &surface[diff], sizeof(float)) == 0) ++diff;
    EXPECT_EQ(diff, flat.size()) << c.name << " " << c.options.dump() << " at " << w << "x" << h << ": pixel "
                                 << diff / 4 % w << "," << diff / 4 / w << " channel " << diff % 4 << ": "
                                 << flat[diff] << " vs " << surface[diff];
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FlatRoute, ::testing::Range<std::size_t>(0, route_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           const RouteCase c = route_cases()[info.param];
                           std::string name = c.name + "_" + std::to_string(info.param);
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

namespace {

// A flat image away from the origin gives what a surface holding the same
// pixels gives, for the windowed, box-pass, whole-source and radial routes.
TEST(FlatRoute, ImagesAwayFromTheOriginMatchTheSurfaceRoute) {
  const ornifex_algo::Rect bounds{-37, 11, 300, 240};
  const auto src = ornifex_test::random_surface(bounds, 7);
  const std::vector<float> pixels = src.read_region(bounds);
  const std::vector<std::pair<std::string, json>> filters{
      {"gaussianBlur", {{"radius", 2}}}, {"gaussianBlur", {{"radius", 12}}},
      {"motionBlur", {{"angle", 30}, {"distance", 25}}}, {"pinch", json::object()},
      {"radialBlur", {{"method", "zoom"}}}, {"median", {{"radius", 3}}}};
  for (const auto& [name, options] : filters) {
    auto p = ornifex_zud::params(name, options);
    ASSERT_TRUE(p.ok()) << name;
    std::vector<float> flat = pixels;
    const auto done = ornifex_algo::apply_flat(flat, ornifex_color::kRgbaFloatPacked, bounds, p.value());
    ASSERT_TRUE(done.ok()) << name << ": " << done.error();
    auto surface = ornifex_algo::apply_in(src, p.value(), bounds, bounds, nullptr, bounds);
    ASSERT_TRUE(surface.ok()) << name;
    EXPECT_TRUE(ornifex_test::same_bits(flat, surface.value().read_region(bounds))) << name << " " << options.dump();
  }
}

// Windows that cross each edge of the bounds, hold it whole or miss it read
// as a clamped window of a surface holding the same pixels does.
TEST(FlatRoute, WindowsRepeatTheEdgePixelsAsASurfaceWindowDoes) {
  const ornifex_algo::Rect bounds{-37, 11, 43, 61};
  const auto src = ornifex_test::random_surface(bounds, 3);
  const std::vector<float> pixels = src.read_region(bounds);
  const std::vector<ornifex_algo::Rect> windows{{-50, 0, -20, 30},  {20, 50, 60, 90},   {-40, 5, 50, 70},
                                                {-30, 20, 30, 40},  {-37, 11, 43, 61},  {100, 100, 110, 120},
                                                {-60, -20, -50, -10}, {0, 60, 10, 65}};
  ornifex_algo::Image reused;
  for (const auto& w : windows) {
    ornifex_algo::Image::read_flat(pixels.data(), bounds, 4, w, reused);
    const auto want = ornifex_algo::Image::read_clamped(src, w, bounds);
    EXPECT_TRUE(reused.rect == want.rect) << w.x0 << "," << w.y0;
    EXPECT_TRUE(ornifex_test::same_bits(reused.data, want.data)) << w.x0 << "," << w.y0 << " " << w.x1 << "," << w.y1;
  }
}

}  // namespace
