// Pinch.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Pinch {
  float amount = 50.0f;
  static constexpr auto kInfo = decl::info(21, "Pinch", Halo::whole(),
                                           decl::row(21, "filter.distort.pinch", "Distort"),
                                           decl::number("amount", &Pinch::amount, {-100.0f, 100.0f}));
};

}  // namespace ornifex_algo::filters
