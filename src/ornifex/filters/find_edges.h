// Find Edges.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct FindEdges {
  static constexpr auto kInfo = decl::info(16, "Find Edges", Halo::px(1),
                                           decl::row(18, "filter.stylize.findEdges", "Stylize"));
};

}  // namespace ornifex_algo::filters
