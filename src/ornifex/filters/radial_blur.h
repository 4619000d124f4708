// Radial Blur.
#include "ornifex/algo/blur/radial.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// RadialBlur keeps its options as standalone ParamDecl constants collected in kParams and builds
// itself from JSON in read(), whereas ReduceNoise and Ripple bind their options to member pointers
// inside kInfo.
struct RadialBlur {
  static constexpr auto kInfo = decl::info(3, "Radial Blur", Halo::whole(),
                                           decl::row(9, "filter.blur.radialBlur", "Blur"));
  // Each ChoiceWord pairs an option word with the code stored in the member; run() treats method 1
  // ("zoom") as the zoom form and any other code as spin.
  static constexpr ChoiceWord kMethodWords[] = {{"spin", 0}, {"zoom", 1}};
  static constexpr ChoiceWord kQualityWords[] = {{"draft", 0}, {"good", 1}, {"best", 2}};
  static constexpr ParamDecl kAmount = decl::number("amount", {1.0f, 100.0f, 10.0f});
  static constexpr ParamDecl kMethod = decl::choice("method", kMethodWords, 0, 0);
  static constexpr ParamDecl kQuality =
      decl::choice("quality", kQualityWords, 1, 1, ParamDecl::Words::DefaultSuffix);
  static constexpr std::array kParams{kAmount, kMethod, kQuality, common::kCenterX, common::kCenterY};

  float amount = kAmount.def;
  uint8_t method = kMethod.missing;
  uint8_t quality = kQuality.missing;
  float centerX = common::kCenterX.def, centerY = common::kCenterY.def;

  // The braces fill the members in declaration order: amount, method, quality, centerX, centerY.
  // Reordering the members would silently swap the values. The CatalogRow is ignored because kInfo
  // declares a single row.
  static RadialBlur read(const json& o, const CatalogRow&) {
    return {read::number(o, kAmount), read::choice(o, kMethod), read::choice(o, kQuality),
            read::number(o, common::kCenterX), read::number(o, common::kCenterY)};
  }
  // The direct form; the tile engine runs the prepared plan first.
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // The quality code passes through unchanged: 0 is draft, 1 good and 2 best, as listed in
    // kQualityWords.
    return blur::radial::direct(image, tile, ctx, method == 1, quality, amount, centerX, centerY);
  }
};

}  // namespace ornifex_algo::filters
