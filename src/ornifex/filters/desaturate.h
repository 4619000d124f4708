// Desaturate, an adjustment of the catalogue.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Desaturate {
  static constexpr auto kInfo = decl::info(19, "Desaturate", decl::row(64, "zud.desaturate", "Adjust"));
};

}  // namespace ornifex_algo::filters
