// Lighting Effects: a list of lights, or one light from the flat options.
#include "ornifex/algo/render.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Lighting Effects holds a list of lights plus surface settings shared by all of them. read takes
// the lights value, and when that yields none it builds one light from the flat options. The
// surface options gloss, metallic, exposure, ambience, height, texture and whiteIsHigh are read in
// every case. run packs them with the lights for render::lighting, and kInfo fixes a two-pixel
// halo.
struct LightingEffects {
  static constexpr auto kInfo = decl::info(43, "Lighting Effects", Halo::px(2),
                                           decl::row(47, "filter.render.lightingEffects", "Render"));
  static constexpr ChoiceWord kLightTypeWords[] = {{"spot", 0}, {"point", 1}, {"infinite", 2}};
  static constexpr ChoiceWord kTextureWords[] = {{"none", 0},  {"red", 1},   {"green", 2},
                                                 {"blue", 3}, {"alpha", 4}, {"luminance", 5}};
  // The one light the flat options describe when `lights` gives none.
  static constexpr ParamDecl kLightType = decl::choice("lightType", kLightTypeWords, 0, 0);
  static constexpr ParamDecl kIntensity = decl::number("intensity", {-100.0f, 100.0f, 75.0f});
  static constexpr ParamDecl kLightX = decl::unclamped("lightX", {0.0f, 1.0f, 0.25f});
  static constexpr ParamDecl kLightY = decl::unclamped("lightY", {0.0f, 1.0f, 0.2f});
  // lightZ passes two ranges, 0 to 10 and 0 to 2, both with default 0.6.
  static constexpr ParamDecl kLightZ = decl::number("lightZ", {0.0f, 10.0f, 0.6f}, {0.0f, 2.0f, 0.6f});
  static constexpr ParamDecl kTargetX = decl::unclamped("targetX", {0.0f, 1.0f, 0.5f});
  static constexpr ParamDecl kTargetY = decl::unclamped("targetY", {0.0f, 1.0f, 0.55f});
  static constexpr ParamDecl kCone = decl::number("cone", {1.0f, 89.0f, 45.0f});
  static constexpr ParamDecl kHotspot = decl::number("hotspot", {0.0f, 100.0f, 50.0f});
  static constexpr ParamDecl kAngle = decl::angle("angle", {-180.0f, 180.0f, 135.0f});
  static constexpr ParamDecl kElevation = decl::number("elevation", {0.0f, 90.0f, 45.0f});
  // Read for the flat light but not listed.
  static constexpr ParamDecl kRadius = decl::number("radius", {0.01f, 10.0f, 0.8f});
  static constexpr ParamDecl kColor = decl::json_value("color");
  // The surface.
  static constexpr ParamDecl kGloss = decl::number("gloss", {-100.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kMetallic = decl::number("metallic", {-100.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kExposure = decl::number("exposure", {-100.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kAmbience = decl::number("ambience", {-100.0f, 100.0f, 8.0f});
  static constexpr ParamDecl kTexture = decl::choice("texture", kTextureWords, 0, 0);
  static constexpr ParamDecl kHeight = decl::number("height", {0.0f, 100.0f, 50.0f});
  // This is the one flag here declared with true, matching the whiteIsHigh field's true default.
  static constexpr ParamDecl kWhiteIsHigh = decl::flag("whiteIsHigh", true);
  static constexpr ParamDecl kLights = decl::json_value("lights");
  static constexpr std::array kParams{kLightType, kIntensity, kLightX,    kLightY,    kLightZ,   kTargetX,
                                      kTargetY,   kCone,      kHotspot,   kAngle,     kElevation, kGloss,
                                      kMetallic,  kExposure,  kAmbience,  kTexture,   kHeight,   kWhiteIsHigh,
                                      kLights};

  // Each light carries its own position, aim and colour. The fields below describe the single
  // surface that all of them light.
  std::vector<Light> lights;
  float gloss = kGloss.def, metallic = kMetallic.def, exposure = kExposure.def;
  float ambience = kAmbience.def;
  float height = kHeight.def;
  uint8_t texture = kTexture.missing;
  bool whiteIsHigh = true;

  static LightingEffects read(const json& o, const CatalogRow&) {
    LightingEffects l;
    l.lights = read::list<Light>(o, kLights.key);
    // An empty list means the flat options describe the single light, so after read lights always
    // holds at least one entry.
    if (l.lights.empty()) {
      Light d;
      // The choice code is cast straight to LightKind, so each word's code in kLightTypeWords
      // becomes the LightKind value of the same number.
      d.kind = LightKind(read::choice(o, kLightType));
      d.x = read::number(o, kLightX);
      d.y = read::number(o, kLightY);
      d.z = read::number(o, kLightZ);
      d.targetX = read::number(o, kTargetX);
      d.targetY = read::number(o, kTargetY);
      d.angle = read::number(o, kAngle);
      d.elevation = read::number(o, kElevation);
      // The colour falls back to opaque white. Only channels 0 to 2 are copied into the light's
      // colour.
      const Colour c = read::colour(o, kColor.key, kOpaqueWhite);
      d.color = {c[0], c[1], c[2]};
      d.intensity = read::number(o, kIntensity);
      d.cone = read::number(o, kCone);
      d.hotspot = read::number(o, kHotspot);
      d.radius = read::number(o, kRadius);
      l.lights.push_back(d);
    }
    // The surface options are read after the branch, so they apply whether the lights came from
    // the list or from the flat options.
    l.gloss = read::number(o, kGloss);
    l.metallic = read::number(o, kMetallic);
    l.exposure = read::number(o, kExposure);
    l.ambience = read::number(o, kAmbience);
    l.height = read::number(o, kHeight);
    l.texture = read::choice(o, kTexture);
    l.whiteIsHigh = read::flag(o, kWhiteIsHigh);
    return l;
  }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // This brace list follows the field order of the lighting argument block: texture first and
    // lights last.
    return render::lighting(image, tile, ctx, {texture, whiteIsHigh, gloss, metallic, exposure, ambience, height, lights});
  }
};

}  // namespace ornifex_algo::filters
