#pragma once
// The property every registered filter keeps on any options text: applying it
// to a small image never crashes; it either succeeds, giving the same bits
// when run again, or refuses with a text and leaves the samples as they were.
// The first input byte picks the catalogue entry, the second whether an
// auxiliary image (of the image's size or not) comes along; the rest is the
// options text. Shared by the libFuzzer target and the ordinary tests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ornifex/algo/gallery_filter.h"
#include "ornifex/filters/catalog.h"
#include "ornifex/zud-adapter/lib.h"

namespace filter_fuzz {

// Every name the catalogue lists: the filter rows, the gallery effects and
// the stack.
inline const std::vector<std::string>& names() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (const auto& e : ornifex_algo::catalog_entries()) v.emplace_back(e.row.id);
    for (uint8_t g = 0; g < ornifex_algo::GalleryFilter::kCount; ++g) v.push_back(ornifex_algo::GalleryFilter{g}.id());
    v.emplace_back("filter.filterGallery");
    return v;
  }();
  return all;
}

inline std::vector<float> pattern(uint32_t w, uint32_t h, uint32_t salt) {
  std::vector<float> v(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = float((i * 37 + salt * 11) % 101) / 100.0f;
  return v;
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// 0 when the property holds, 1 when it is broken.
inline int check_filter_options(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr uint32_t kW = 9, kH = 6;
  const std::string& name = names()[data[0] % names().size()];
  const std::string_view options(reinterpret_cast<const char*>(data + 2), size - 2);
  std::optional<ornifex_zud::AuxImage> aux;
  const std::vector<float> fits = pattern(kW, kH, 3), wider = pattern(kW + 1, kH, 3);
  if (data[1] & 1) aux = ornifex_zud::AuxImage{fits, kW, kH};
  else if (data[1] & 2) aux = ornifex_zud::AuxImage{wider, kW + 1, kH};
  const std::vector<float> before = pattern(kW, kH, 1);
  std::vector<float> first = before, second = before;
  const auto a = ornifex_zud::apply_rgba(first, kW, kH, name, options, aux ? &*aux : nullptr);
  const auto b = ornifex_zud::apply_rgba(second, kW, kH, name, options, aux ? &*aux : nullptr);
  if (a != b) return 1;
  if (a) return a->empty() || !same_bits(first, before) ? 1 : 0;
  return same_bits(first, second) ? 0 : 1;
}

}  // namespace filter_fuzz
