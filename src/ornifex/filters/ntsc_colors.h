// NTSC Colors.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct NtscColors {
  static constexpr auto kInfo = decl::info(58, "NTSC Colors", decl::row(60, "filter.video.ntscColors", "Video"));
};

}  // namespace ornifex_algo::filters
