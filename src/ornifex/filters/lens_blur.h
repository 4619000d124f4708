// Lens Blur: an aperture-shaped blur, optionally by a depth map the caller
// attaches.
#include <memory>

#include "ornifex/algo/blur2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Lens Blur reads thirteen options from JSON into its fields. run packs them, together with an
// optional depth image, into the argument block of blur2::lens_blur. The depth image never comes
// from JSON: read leaves it null, and the caller attaches a one-channel image afterwards. margin
// grows with radius only, whatever the shape, noise or depth settings.
struct LensBlur {
  static constexpr auto kInfo = decl::info(47, "Lens Blur", decl::row(50, "filter.blur.lensBlur", "Blur"));
  // Codes are the number of aperture blades.
  static constexpr ChoiceWord kShapeWords[] = {{"triangle", 3}, {"square", 4},   {"pentagon", 5},
                                               {"hexagon", 6},  {"heptagon", 7}, {"octagon", 8}};
  static constexpr ChoiceWord kDepthMapWords[] = {{"none", 0}, {"transparency", 1}, {"layerMask", 2}};
  static constexpr ParamDecl kRadius = decl::number("radius", {0.0f, 100.0f, 15.0f});
  // Shape codes are blade counts from 3 to 8, and both 6 arguments name code 6, hexagon. The
  // DefaultFirst word mode is interpreted by decl, not here.
  static constexpr ParamDecl kShape = decl::choice("shape", kShapeWords, 6, 6, ParamDecl::Words::DefaultFirst);
  static constexpr ParamDecl kBladeCurvature = decl::number("bladeCurvature", {0.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kRotation = decl::angle("rotation", {0.0f, 360.0f, 0.0f});
  // Codes 1 and 2 ask for transparency or a layer mask as depth, but the image itself still has to
  // be attached through depth.
  static constexpr ParamDecl kDepthMap = decl::choice("depthMap", kDepthMapWords, 0, 0);
  static constexpr ParamDecl kFocalDistance = decl::number("focalDistance", {0.0f, 255.0f, 0.0f});
  static constexpr ParamDecl kInvert = decl::flag("invert");
  static constexpr ParamDecl kBrightness = decl::number("brightness", {0.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kThreshold = decl::number("threshold", {0.0f, 255.0f, 255.0f});
  static constexpr ParamDecl kNoise = decl::number("noise", {0.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kDistribution = decl::choice("distribution", choices::kDistribution, 0, 0);
  static constexpr ParamDecl kMonochromatic = decl::flag("monochromatic");
  static constexpr ParamDecl kSeed = decl::seed_bits();
  // kParams holds the thirteen options. depth is not among them, because it is never read from
  // JSON.
  static constexpr std::array kParams{kRadius,     kShape,      kBladeCurvature, kRotation,     kDepthMap,
                                      kFocalDistance, kInvert,  kBrightness,     kThreshold,    kNoise,
                                      kDistribution, kMonochromatic, kSeed};

  float radius = kRadius.def;
  // Choice fields start from the declaration's missing code, not from a def value as the number
  // fields do.
  uint32_t shape = kShape.missing;
  float bladeCurvature = kBladeCurvature.def;
  float rotation = kRotation.def;
  uint8_t depthMap = kDepthMap.missing;
  float focalDistance = kFocalDistance.def;
  bool invert = false;
  float brightness = kBrightness.def;
  float threshold = kThreshold.def;
  float noise = kNoise.def;
  uint8_t distribution = kDistribution.missing;
  bool monochromatic = false;
  uint32_t seed = 0;
  // The shared_ptr lets copies of this filter share one depth image. run passes only the raw
  // pointer, which is null when nothing is attached.
  std::shared_ptr<const Image> depth;  // 1 channel; attached by the caller

  // The thirteen reads must match field order exactly. The final nullptr leaves depth empty for
  // the caller to fill.
  static LensBlur read(const json& o, const CatalogRow&) {
    return {read::number(o, kRadius),     read::choice(o, kShape),          read::number(o, kBladeCurvature),
            read::number(o, kRotation),   read::choice(o, kDepthMap),       read::number(o, kFocalDistance),
            read::flag(o, kInvert),       read::number(o, kBrightness),     read::number(o, kThreshold),
            read::number(o, kNoise),      read::choice(o, kDistribution),   read::flag(o, kMonochromatic),
            read::seed(o, kSeed),         nullptr};
  }
  Halo margin() const { return margin::radius(radius); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // Here distribution becomes a bool: code 1 gives true and any other code gives false.
    // depth.get() is null unless the caller attached a map.
    return blur2::lens_blur(image, tile, ctx.model, ctx.has_alpha != 0,
                            {radius, shape, bladeCurvature, rotation, depthMap, depth.get(), focalDistance, invert,
                             brightness, threshold, noise, distribution == 1, monochromatic, seed});
  }
};

}  // namespace ornifex_algo::filters
