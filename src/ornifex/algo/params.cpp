/*
 * Answers the FilterParams queries by visiting the variant and checking at compile time which
 * optional members each filter type has, falling back to its kInfo values.
 */
#include "ornifex/algo/params.h"

#include <array>

namespace ornifex_algo {

namespace {

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> labels(std::index_sequence<I...>) {
  // Expands to each alternative's kInfo.label in variant order, so kLabels[tag] is the label of
  // the filter at that index.
  return {std::variant_alternative_t<I, FilterParams::Variant>::kInfo.label...};
}
constexpr auto kLabels = labels(std::make_index_sequence<FilterParams::kVariantCount>{});

// A filter's margin() when it depends on the parameters, else its declared one.
template <typename T>
Halo param_margin_of(const T& p) {
  if constexpr (requires { p.margin(); }) return p.margin();
  else return T::kInfo.margin;
}

}  // namespace

Halo FilterParams::halo() const {
  return std::visit([](const auto& p) { return param_margin_of(p); }, v);
}

Halo FilterParams::halo_for(const ornifex_geom::Rect& area) const {
  return std::visit([&](const auto& p) {
    // margin_for(area) wins over margin(), which wins over kInfo.margin.
    if constexpr (requires { p.margin_for(area); }) return p.margin_for(area);
    else return param_margin_of(p);
  }, v);
}

bool FilterParams::clamps_margin() const {
  return std::visit([](const auto& p) {
    if constexpr (requires { std::decay_t<decltype(p)>::kClampsMargin; }) return std::decay_t<decltype(p)>::kClampsMargin;
    else return false;
  }, v);
}

std::string_view FilterParams::tag_label(uint8_t tag) {
  return tag < kVariantCount ? kLabels[tag] : std::string_view{};
}

std::string FilterParams::label() const {
  // A gallery of exactly one effect takes that effect's name; any other gallery or filter uses its
  // tag label.
  if (const auto* g = get_if<FilterGallery>(); g && g->effects.size() == 1)
    return std::string(GalleryFilter::name(g->effects.front().filter));
  return std::string(tag_label(tag()));
}

}  // namespace ornifex_algo
