// Fibers.
#include "ornifex/algo/render.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Fibers takes five options. Each ParamDecl constant names a key with its range and default, read
// builds the struct from a JSON object in field order, and run passes every field to
// render::fibers for one tile. No margin method is declared, so any halo comes from kInfo alone.
struct Fibers {
  static constexpr auto kInfo = decl::info(41, "Fibers", decl::row(45, "filter.render.fibers", "Render"));
  static constexpr ParamDecl kVariance = decl::number("variance", {1.0f, 64.0f, 16.0f});
  static constexpr ParamDecl kStrength = decl::number("strength", {1.0f, 64.0f, 4.0f});
  static constexpr ParamDecl kSeed = decl::seed_bits();
  static constexpr ParamDecl kForeground = decl::json_value("foreground");
  static constexpr ParamDecl kBackground = decl::json_value("background");
  static constexpr std::array kParams{kVariance, kStrength, kSeed, kForeground, kBackground};

  float variance = kVariance.def;
  float strength = kStrength.def;
  uint32_t seed = 0;
  Colour foreground = kOpaqueBlack;
  Colour background = kOpaqueWhite;

  static Fibers read(const json& o, const CatalogRow&) {
    // Aggregate initialisation follows field order, so these five reads must stay in the order
    // variance, strength, seed, foreground, background. The colour reads fall back to opaque black
    // and white, matching the field defaults.
    return {read::number(o, kVariance), read::number(o, kStrength), read::seed(o, kSeed),
            read::colour(o, kForeground.key, kOpaqueBlack), read::colour(o, kBackground.key, kOpaqueWhite)};
  }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return render::fibers(image, tile, ctx, variance, strength, seed, foreground, background);
  }
};

}  // namespace ornifex_algo::filters
