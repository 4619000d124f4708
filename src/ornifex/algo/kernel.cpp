#include "ornifex/algo/kernel.h"

#include <type_traits>

namespace ornifex_algo {

std::string unavailable_reason(const FilterParams& params) {
  const bool built = std::visit([](const auto& p) { return kHasKernel<std::decay_t<decltype(p)>>; }, params.v);
  // A filter whose parts are built one by one names the missing part itself.
  std::string part = std::visit([](const auto& p) -> std::string {
    if constexpr (requires { p.unavailable(); }) return p.unavailable();
    else return {};
  }, params.v);
  if (!part.empty()) return part;
  if (built) return {};
  std::string text = kFilterNotImplemented;
  text.replace(text.find("{}"), 2, params.label());
  return text;
}

TilePixels kernel(const FilterParams& params, const Image& image, const Rect& tile, const TileContext& ctx) {
  return std::visit([&](const auto& p) -> TilePixels {
    if constexpr (kHasKernel<std::decay_t<decltype(p)>>) return p.run(image, tile, ctx);
    // A filter without its kernel refuses instead of passing pixels on.
    else return quiba::fail(unavailable_reason(params));
  }, params.v);
}

}  // namespace ornifex_algo
