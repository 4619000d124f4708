#pragma once
// Filter Gallery: a stack of gallery effects applied in order. Its catalogue
// entries (the 47 effects and the stack) come from the gallery's own tables.
#include "ornifex/algo/gallery_filter.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct FilterGallery {
  static constexpr uint8_t kTag = 59;
  static constexpr std::string_view kLabel = "Filter Gallery";
  static constexpr std::size_t kMaxEffects = 32;
  static constexpr std::array<ParamDecl, 0> kParams{};
  static constexpr std::array<CatalogRow, 0> kRows{};

  std::vector<GalleryEffect> effects;  // applied in order

  Halo margin() const { return margin::px(artistic_fx::reach(effects)); }
};

}  // namespace ornifex_algo::filters
