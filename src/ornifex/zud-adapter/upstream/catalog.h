#pragma once
// The static tables of the filter catalogue: the 63 filter rows (57 filters
// and six presets) in catalogue order, and the two adjustments. The gallery
// effects come from GalleryFilter.
#include <array>
#include <string_view>

namespace ornifex_zud::upstream::catalog {

struct Spec {
  std::string_view id;        // "filter.<group>.<key>"
  std::string_view label;
  std::string_view category;
  std::string_view params;    // schema text
};

inline constexpr std::size_t kSpecCount = 63;
extern const std::array<Spec, kSpecCount> kSpecs;

struct Adjustment {
  std::string_view name;
  std::string_view label;
};
inline constexpr std::array<Adjustment, 2> kAdjustments{{{"invert", "Invert"}, {"desaturate", "Desaturate"}}};

// The text after the last "." of an id.
std::string_view key_of(std::string_view id);

}  // namespace ornifex_zud::upstream::catalog
