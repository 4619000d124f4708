// Facet.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Facet {
  static constexpr auto kInfo = decl::info(28, "Facet", Halo::px(4),
                                           decl::row(32, "filter.pixelate.facet", "Pixelate"));
};

}  // namespace ornifex_algo::filters
