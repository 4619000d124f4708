#pragma once
// The property the AVIF container code must keep on any input: the box walk,
// the layout, the profile reader and the decoder's item finder never crash;
// every box the walk lists lies inside the data; a profile injection that
// succeeds gives a file whose layout still reads and whose primary item now
// answers exactly the injected profile; and an added EXIF item is listed,
// located and holds the block. Shared by the libFuzzer target and
// the ordinary tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ops/codecs/avif_decode.h"
#include "ops/meta/icc_avif.h"

namespace avif_fuzz {

// A small stand-in profile: only its bytes matter to the container code.
inline std::vector<std::uint8_t> small_profile() {
  std::vector<std::uint8_t> p(140, 0);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(i * 7 + 3);
  return p;
}

inline bool boxes_inside(std::span<const std::uint8_t> d, const std::vector<ops::icc_avif::BoxRef>& boxes,
                         std::size_t start, std::size_t end) {
  std::size_t at = start;
  for (const auto& b : boxes) {
    if (b.start != at || b.end < b.start + b.header || b.end > end || end > d.size()) return false;
    at = b.end;
  }
  return true;
}

// 0 when the property holds, 1 when it is broken.
inline int check_avif_bytes(const std::uint8_t* data, std::size_t size) {
  namespace ia = ops::icc_avif;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto top = ia::children(bytes, 0, size))
    if (!boxes_inside(bytes, *top, 0, size)) return 1;
  if (auto l = ia::layout(bytes)) {
    if (l->meta.end > size || l->ipco.end > size || l->ipma.end > size) return 1;
    if (l->iloc) (void)ia::item_locations(bytes, *l->iloc);
    if (l->iinf) (void)ia::item_infos(bytes, *l->iinf);
    if (l->iref) (void)ia::item_refs(bytes, *l->iref);
  }
  (void)ia::read(bytes);
  (void)ops::avif_decode::parse_container(bytes);
  const auto profile = small_profile();
  if (auto out = ia::try_inject(bytes, profile)) {
    if (!ia::layout(*out)) return 1;
    const auto back = ia::read(*out);
    if (!back || *back != profile) return 1;
  }
  const std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  if (auto out = ia::add_exif_item(bytes, tiff)) {
    const auto l = ia::layout(*out);
    if (!l || !l->iinf || !l->iloc) return 1;
    const auto infos = ia::item_infos(*out, *l->iinf);
    const auto locs = ia::item_locations(*out, *l->iloc);
    if (!infos || !locs) return 1;
    const auto info = std::find_if(infos->begin(), infos->end(), [](const ia::ItemInfo& i) {
      return i.type[0] == 'E' && i.type[1] == 'x' && i.type[2] == 'i' && i.type[3] == 'f';
    });
    if (info == infos->end()) return 1;
    const auto loc = std::find_if(locs->begin(), locs->end(), [&](const ia::ItemLocation& x) { return x.item_id == info->id; });
    if (loc == locs->end() || loc->extents.size() != 1) return 1;
    const auto& e = loc->extents[0];
    if (e.offset > out->size() || e.length > out->size() - e.offset || e.length < tiff.size() ||
        !std::equal(tiff.begin(), tiff.end(), out->begin() + std::ptrdiff_t(e.offset + e.length - tiff.size())))
      return 1;
  }
  return 0;
}

}  // namespace avif_fuzz
