// Fragment.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Fragment {
  static constexpr auto kInfo = decl::info(29, "Fragment", Halo::px(5),
                                           decl::row(33, "filter.pixelate.fragment", "Pixelate"));
};

}  // namespace ornifex_algo::filters
