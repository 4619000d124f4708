#pragma once
// FilterParams: the typed value of one filter application. The variant index
// is the filter's tag (0..59): the filters of src/ornifex/filters in the order
// of their `kInfo.tag`, which the build lists. Each filter declares its tag,
// label, catalogue rows and parameters in its `kInfo`, its margin there or in
// margin(), an option reader only where the declared one does not fit, and
// (once built) its tile kernel.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ornifex/filters/decl.h"
#include "ornifex/filters/list.h"
#include "ornifex/geom/rect.h"

namespace ornifex_algo {

struct FilterParams {
#define ORNIFEX_FILTER_ALIAS(T) using T = filters::T;
  ORNIFEX_FILTERS(ORNIFEX_FILTER_ALIAS)
#undef ORNIFEX_FILTER_ALIAS

  using Variant = std::variant<ORNIFEX_FILTER_TYPES>;
  static constexpr std::size_t kVariantCount = std::variant_size_v<Variant>;

  Variant v;

  FilterParams() = default;
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, FilterParams>>>
  FilterParams(T&& value) : v(std::forward<T>(value)) {}

  uint8_t tag() const { return uint8_t(v.index()); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&v); }

  // Source margin each tile needs, or the whole source.
  Halo halo() const;
  // The same for a run over `area` (a filter may depend on it).
  Halo halo_for(const ornifex_geom::Rect& area) const;
  // Whether the filter reads its margin beyond the image bounds clamped to
  // them itself (kClampsMargin), so that a tile may be given the whole image
  // in place of a padded window, with the same result.
  bool clamps_margin() const;
  // Display label; a gallery stack of one effect is labelled by that effect.
  std::string label() const;
  // Label of a tag, 0..59 (empty for other values).
  static std::string_view tag_label(uint8_t tag);
};

// Every filter's tag is its place in the variant.
template <std::size_t... I>
constexpr bool tags_in_order(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, FilterParams::Variant>::kInfo.tag == I) && ...);
}
static_assert(tags_in_order(std::make_index_sequence<FilterParams::kVariantCount>{}),
              "filter tags must run 0, 1, 2, ... without gaps");

}  // namespace ornifex_algo
