#pragma once
// FilterParams: the typed value of one filter application. The variant index
// is the filter's tag (0..59, a fixed order that the dispatcher, the margins
// and the labels share). Each numeric field carries the range the options
// reader clamps it to and its default; each choice field carries its words
// and codes and the codes that a missing option and an unknown word give.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ornifex/algo/gallery_filter.h"
#include "ornifex/algo/image.h"
#include "ornifex/algo/params_ext.h"
#include "ornifex/geom/rect.h"

namespace ornifex_algo {

struct FloatRange {
  float lo, hi, def;
};
struct IntRange {
  int32_t lo, hi, def;
};

struct ChoiceWord {
  std::string_view word;
  uint8_t code;
};
template <std::size_t N>
struct Choice {
  std::array<ChoiceWord, N> words;
  uint8_t missing;  // code when the option is missing (or not a text)
  uint8_t unknown;  // code for a word that is not listed
};
template <typename... W>
constexpr Choice<sizeof...(W)> choice(uint8_t missing, uint8_t unknown, W... w) {
  return Choice<sizeof...(W)>{{ChoiceWord(w)...}, missing, unknown};
}
using W = ChoiceWord;

inline constexpr Colour kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Colour kOpaqueWhite{1.0f, 1.0f, 1.0f, 1.0f};

namespace choices {
inline constexpr auto kUndefinedAreas = choice(0, 0, W{"wrap", 0}, W{"repeat", 1}, W{"transparent", 2});
inline constexpr auto kDistribution = choice(0, 0, W{"uniform", 0}, W{"gaussian", 1});
inline constexpr auto kPreserve = choice(0, 0, W{"squareness", 0}, W{"roundness", 1});
inline constexpr auto kColourMode = choice(0, 0, W{"rgb", 0}, W{"hsb", 1}, W{"hsl", 2});
}  // namespace choices

// A source margin: pixels around each tile, or the whole source area.
struct Halo {
  bool whole_source = false;
  uint32_t pixels = 0;
  static Halo whole() { return {true, 0}; }
  static Halo px(uint32_t n) { return {false, n}; }
  friend bool operator==(const Halo&, const Halo&) = default;
};

struct FilterParams {
  struct GaussianBlur {
    static constexpr FloatRange kRadius{0.1f, 1000.0f, 1.0f};
    float radius = kRadius.def;  // the Gaussian's standard deviation
  };
  struct BoxBlur {
    static constexpr FloatRange kRadius{1.0f, 2000.0f, 1.0f};
    float radius = kRadius.def;
  };
  struct MotionBlur {
    static constexpr FloatRange kDistance{1.0f, 2000.0f, 10.0f};
    float angle = 0.0f;  // not clamped
    float distance = kDistance.def;
  };
  struct RadialBlur {
    static constexpr FloatRange kAmount{1.0f, 100.0f, 10.0f};
    static constexpr auto kMethod = choice(0, 0, W{"spin", 0}, W{"zoom", 1});
    static constexpr auto kQuality = choice(1, 1, W{"draft", 0}, W{"good", 1}, W{"best", 2});
    float amount = kAmount.def;
    uint8_t method = 0;
    uint8_t quality = 1;
    float centerX = 0.5f, centerY = 0.5f;  // not clamped
  };
  struct SurfaceBlur {
    static constexpr FloatRange kRadius{1.0f, 100.0f, 5.0f};
    static constexpr FloatRange kThreshold{2.0f, 255.0f, 15.0f};
    float radius = kRadius.def;
    float threshold = kThreshold.def;
  };
  struct UnsharpMask {
    static constexpr FloatRange kAmount{1.0f, 500.0f, 50.0f};
    static constexpr FloatRange kRadius{0.1f, 1000.0f, 1.0f};
    static constexpr FloatRange kThreshold{0.0f, 255.0f, 0.0f};
    float amount = kAmount.def;
    float radius = kRadius.def;
    float threshold = kThreshold.def;
  };
  struct SmartSharpen {
    static constexpr FloatRange kAmount{1.0f, 500.0f, 100.0f};
    static constexpr FloatRange kRadius{0.1f, 64.0f, 1.0f};
    static constexpr FloatRange kReduceNoise{0.0f, 100.0f, 10.0f};
    float amount = kAmount.def;
    float radius = kRadius.def;
    float reduceNoise = kReduceNoise.def;
  };
  struct HighPass {
    static constexpr FloatRange kRadius{0.1f, 1000.0f, 10.0f};
    float radius = kRadius.def;
  };
  struct AddNoise {
    static constexpr FloatRange kAmount{0.1f, 400.0f, 12.5f};
    static constexpr auto kDistribution = choices::kDistribution;
    float amount = kAmount.def;
    uint8_t distribution = 0;
    bool monochromatic = false;
    uint32_t seed = 0;
  };
  struct Median {
    static constexpr FloatRange kRadius{1.0f, 500.0f, 1.0f};
    float radius = kRadius.def;
  };
  struct DustAndScratches {
    static constexpr FloatRange kRadius{1.0f, 500.0f, 1.0f};
    static constexpr FloatRange kThreshold{0.0f, 255.0f, 0.0f};
    float radius = kRadius.def;
    float threshold = kThreshold.def;
  };
  struct Minimum {
    static constexpr FloatRange kRadius{0.2f, 500.0f, 1.0f};
    static constexpr auto kPreserve = choices::kPreserve;
    float radius = kRadius.def;
    uint8_t preserve = 0;
  };
  struct Maximum {
    static constexpr FloatRange kRadius{0.2f, 500.0f, 1.0f};
    static constexpr auto kPreserve = choices::kPreserve;
    float radius = kRadius.def;
    uint8_t preserve = 0;
  };
  struct Offset {
    static constexpr auto kUndefinedAreas = choices::kUndefinedAreas;
    int32_t horizontal = 0, vertical = 0;  // pixels, not clamped
    uint8_t undefinedAreas = 0;
  };
  struct Mosaic {
    static constexpr FloatRange kCellSize{2.0f, 200.0f, 10.0f};
    float cellSize = kCellSize.def;
  };
  struct Emboss {
    static constexpr FloatRange kHeight{1.0f, 100.0f, 3.0f};
    static constexpr FloatRange kAmount{1.0f, 500.0f, 100.0f};
    float angle = 135.0f;  // not clamped
    float height = kHeight.def;
    float amount = kAmount.def;
  };
  struct FindEdges {};
  struct Solarize {};
  struct Invert {};
  struct Desaturate {};
  struct Twirl {
    static constexpr FloatRange kAngle{-999.0f, 999.0f, 50.0f};
    float angle = kAngle.def;
  };
  struct Pinch {
    static constexpr FloatRange kAmount{-100.0f, 100.0f, 50.0f};
    float amount = kAmount.def;
  };
  struct Spherize {
    static constexpr FloatRange kAmount{-100.0f, 100.0f, 100.0f};
    static constexpr auto kMode = choice(0, 0, W{"normal", 0}, W{"horizontalOnly", 1}, W{"verticalOnly", 2});
    float amount = kAmount.def;
    uint8_t mode = 0;
  };
  struct Wave {
    static constexpr IntRange kGenerators{1, 999, 5};
    static constexpr FloatRange kWavelengthMin{1.0f, 998.0f, 10.0f};
    static constexpr FloatRange kWavelengthMax{2.0f, 999.0f, 120.0f};
    static constexpr FloatRange kAmplitudeMin{1.0f, 998.0f, 5.0f};
    static constexpr FloatRange kAmplitudeMax{1.0f, 999.0f, 35.0f};
    static constexpr auto kType = choice(0, 0, W{"sine", 0}, W{"triangle", 1}, W{"square", 2});
    static constexpr auto kUndefinedAreas = choices::kUndefinedAreas;
    int32_t generators = kGenerators.def;
    float wavelengthMin = kWavelengthMin.def;
    float wavelengthMax = kWavelengthMax.def;
    float amplitudeMin = kAmplitudeMin.def;
    float amplitudeMax = kAmplitudeMax.def;
    uint8_t type = 0;
    uint8_t undefinedAreas = 0;
    uint32_t seed = 0;
  };
  struct Ripple {
    static constexpr FloatRange kAmount{-999.0f, 999.0f, 100.0f};
    static constexpr auto kSize = choice(1, 1, W{"small", 0}, W{"medium", 1}, W{"large", 2});
    float amount = kAmount.def;
    uint8_t size = 1;
  };
  struct PolarCoordinates {
    static constexpr auto kMode = choice(0, 0, W{"rectangularToPolar", 0}, W{"polarToRectangular", 1});
    uint8_t mode = 0;
  };
  struct ColorHalftone {
    static constexpr FloatRange kMaxRadius{4.0f, 127.0f, 8.0f};
    float maxRadius = kMaxRadius.def;
    float channel1 = 108.0f, channel2 = 162.0f, channel3 = 90.0f, channel4 = 45.0f;  // not clamped
  };
  struct Crystallize {
    static constexpr FloatRange kCellSize{3.0f, 300.0f, 10.0f};
    float cellSize = kCellSize.def;
    uint32_t seed = 0;
  };
  struct Facet {};
  struct Fragment {};
  struct Mezzotint {
    static constexpr auto kType =
        choice(0, 0, W{"fineDots", 0}, W{"mediumDots", 1}, W{"grainyDots", 2}, W{"coarseDots", 3},
               W{"shortLines", 4}, W{"mediumLines", 5}, W{"longLines", 6}, W{"shortStrokes", 7},
               W{"mediumStrokes", 8}, W{"longStrokes", 9});
    uint8_t type = 0;
    uint32_t seed = 0;
  };
  struct Pointillize {
    static constexpr FloatRange kCellSize{3.0f, 300.0f, 5.0f};
    float cellSize = kCellSize.def;
    uint32_t seed = 0;
    Colour background = kOpaqueWhite;
  };
  struct Diffuse {
    static constexpr auto kMode =
        choice(0, 0, W{"normal", 0}, W{"darkenOnly", 1}, W{"lightenOnly", 2}, W{"anisotropic", 3});
    uint8_t mode = 0;
    uint32_t seed = 0;
  };
  struct Extrude {
    static constexpr auto kType = choice(0, 0, W{"blocks", 0}, W{"pyramids", 1});
    static constexpr FloatRange kSize{2.0f, 255.0f, 30.0f};
    static constexpr FloatRange kDepth{1.0f, 255.0f, 30.0f};
    static constexpr auto kDepthMode = choice(0, 0, W{"random", 0}, W{"levelBased", 1});
    uint8_t type = 0;
    float size = kSize.def;
    float depth = kDepth.def;
    uint8_t depthMode = 0;
    bool solidFrontFaces = false;
    bool maskIncompleteBlocks = false;
    uint32_t seed = 0;
  };
  struct OilPaint {
    static constexpr FloatRange kStylization{0.1f, 10.0f, 4.0f};
    static constexpr FloatRange kCleanliness{0.0f, 10.0f, 5.0f};
    static constexpr FloatRange kScale{0.1f, 10.0f, 1.0f};
    static constexpr FloatRange kBristleDetail{0.0f, 10.0f, 5.0f};
    static constexpr FloatRange kShine{0.0f, 10.0f, 1.0f};
    float stylization = kStylization.def;
    float cleanliness = kCleanliness.def;
    float scale = kScale.def;
    float bristleDetail = kBristleDetail.def;
    bool lighting = true;
    float angle = -60.0f;  // not clamped
    float shine = kShine.def;
  };
  struct Tiles {
    static constexpr IntRange kCount{1, 99, 10};
    static constexpr FloatRange kMaxOffset{1.0f, 99.0f, 10.0f};
    static constexpr auto kFill =
        choice(0, 0, W{"background", 0}, W{"foreground", 1}, W{"inverse", 2}, W{"unaltered", 3});
    int32_t count = kCount.def;
    float maxOffset = kMaxOffset.def;
    uint8_t fill = 0;
    uint32_t seed = 0;
    Colour foreground = kOpaqueBlack;
    Colour background = kOpaqueWhite;
  };
  struct TraceContour {
    static constexpr FloatRange kLevel{0.0f, 255.0f, 128.0f};
    static constexpr auto kEdge = choice(0, 0, W{"lower", 0}, W{"upper", 1});
    float level = kLevel.def;
    uint8_t edge = 0;
  };
  struct Wind {
    static constexpr auto kMethod = choice(0, 0, W{"wind", 0}, W{"blast", 1}, W{"stagger", 2});
    static constexpr auto kDirection = choice(1, 1, W{"fromLeft", 0}, W{"fromRight", 1});
    uint8_t method = 0;
    uint8_t direction = 1;
    uint32_t seed = 0;
  };
  struct Displace {
    static constexpr FloatRange kHorizontal{-999.0f, 999.0f, 10.0f};
    static constexpr FloatRange kVertical{-999.0f, 999.0f, 10.0f};
    static constexpr auto kFit = choice(1, 1, W{"tile", 0}, W{"stretch", 1});
    // Missing (or not a text) gives repeat, an unknown word wrap.
    static constexpr auto kUndefinedAreas = choice(1, 0, W{"wrap", 0}, W{"repeat", 1}, W{"transparent", 2});
    float horizontal = kHorizontal.def;
    float vertical = kVertical.def;
    uint8_t fit = 1;
    uint8_t undefinedAreas = 1;
    std::shared_ptr<const Image> map;  // 4 channels; attached by the caller
  };
  struct Shear {
    static constexpr auto kUndefinedAreas = choices::kUndefinedAreas;
    std::vector<PointF> points;
    uint8_t undefinedAreas = 0;
  };
  struct ZigZag {
    static constexpr FloatRange kAmount{-100.0f, 100.0f, 10.0f};
    static constexpr FloatRange kRidges{0.0f, 20.0f, 5.0f};
    static constexpr auto kStyle = choice(2, 2, W{"aroundCenter", 0}, W{"outFromCenter", 1}, W{"pondRipples", 2});
    float amount = kAmount.def;
    float ridges = kRidges.def;
    uint8_t style = 2;
  };
  struct Fibers {
    static constexpr FloatRange kVariance{1.0f, 64.0f, 16.0f};
    static constexpr FloatRange kStrength{1.0f, 64.0f, 4.0f};
    float variance = kVariance.def;
    float strength = kStrength.def;
    uint32_t seed = 0;
    Colour foreground = kOpaqueBlack;
    Colour background = kOpaqueWhite;
  };
  struct LensFlare {
    static constexpr FloatRange kBrightness{10.0f, 300.0f, 100.0f};
    static constexpr FloatRange kCenter{-0.5f, 1.5f, 0.5f};
    static constexpr auto kLens =
        choice(0, 0, W{"zoom", 0}, W{"prime35", 1}, W{"prime105", 2}, W{"moviePrime", 3});
    float brightness = kBrightness.def;
    float centerX = kCenter.def, centerY = kCenter.def;
    uint8_t lens = 0;
  };
  struct LightingEffects {
    static constexpr FloatRange kGloss{-100.0f, 100.0f, 0.0f};
    static constexpr FloatRange kMetallic{-100.0f, 100.0f, 0.0f};
    static constexpr FloatRange kExposure{-100.0f, 100.0f, 0.0f};
    static constexpr FloatRange kAmbience{-100.0f, 100.0f, 8.0f};
    static constexpr FloatRange kHeight{0.0f, 100.0f, 50.0f};
    static constexpr auto kTexture = choice(0, 0, W{"none", 0}, W{"red", 1}, W{"green", 2}, W{"blue", 3},
                                            W{"alpha", 4}, W{"luminance", 5});
    std::vector<Light> lights;
    float gloss = kGloss.def, metallic = kMetallic.def, exposure = kExposure.def;
    float ambience = kAmbience.def;
    float height = kHeight.def;
    uint8_t texture = 0;
    bool whiteIsHigh = true;
  };
  struct Relight {
    static constexpr FloatRange kAngle{-180.0f, 180.0f, 45.0f};
    static constexpr FloatRange kElevation{0.0f, 90.0f, 40.0f};
    static constexpr FloatRange kIntensity{0.0f, 100.0f, 40.0f};
    static constexpr FloatRange kAmbient{0.0f, 100.0f, 55.0f};
    static constexpr FloatRange kWarmth{-100.0f, 100.0f, 0.0f};
    static constexpr FloatRange kSoftness{1.0f, 100.0f, 25.0f};
    float angle = kAngle.def;
    float elevation = kElevation.def;
    float intensity = kIntensity.def;
    float ambient = kAmbient.def;
    float warmth = kWarmth.def;
    float softness = kSoftness.def;
  };
  struct ReduceNoise {
    static constexpr FloatRange kStrength{0.0f, 10.0f, 6.0f};
    static constexpr FloatRange kPreserveDetails{0.0f, 100.0f, 60.0f};
    static constexpr FloatRange kReduceColorNoise{0.0f, 100.0f, 45.0f};
    static constexpr FloatRange kSharpenDetails{0.0f, 100.0f, 25.0f};
    float strength = kStrength.def;
    float preserveDetails = kPreserveDetails.def;
    float reduceColorNoise = kReduceColorNoise.def;
    float sharpenDetails = kSharpenDetails.def;
    bool removeJpegArtifact = false;
  };
  struct SmartBlur {
    static constexpr FloatRange kRadius{0.1f, 100.0f, 3.0f};
    static constexpr FloatRange kThreshold{0.1f, 100.0f, 25.0f};
    static constexpr auto kQuality = choice(2, 2, W{"low", 0}, W{"medium", 1}, W{"high", 2});
    static constexpr auto kMode = choice(0, 0, W{"normal", 0}, W{"edgeOnly", 1}, W{"overlayEdge", 2});
    float radius = kRadius.def;
    float threshold = kThreshold.def;
    uint8_t quality = 2;
    uint8_t mode = 0;
  };
  struct LensBlur {
    static constexpr FloatRange kRadius{0.0f, 100.0f, 15.0f};
    // Number of aperture blades.
    static constexpr auto kShape = choice(6, 6, W{"triangle", 3}, W{"square", 4}, W{"pentagon", 5},
                                          W{"hexagon", 6}, W{"heptagon", 7}, W{"octagon", 8});
    static constexpr FloatRange kBladeCurvature{0.0f, 100.0f, 0.0f};
    static constexpr auto kDepthMap = choice(0, 0, W{"none", 0}, W{"transparency", 1}, W{"layerMask", 2});
    static constexpr FloatRange kFocalDistance{0.0f, 255.0f, 0.0f};
    static constexpr FloatRange kBrightness{0.0f, 100.0f, 0.0f};
    static constexpr FloatRange kThreshold{0.0f, 255.0f, 255.0f};
    static constexpr FloatRange kNoise{0.0f, 100.0f, 0.0f};
    static constexpr auto kDistribution = choices::kDistribution;
    float radius = kRadius.def;
    uint32_t shape = 6;
    float bladeCurvature = kBladeCurvature.def;
    float rotation = 0.0f;  // not clamped
    uint8_t depthMap = 0;
    float focalDistance = kFocalDistance.def;
    bool invert = false;
    float brightness = kBrightness.def;
    float threshold = kThreshold.def;
    float noise = kNoise.def;
    uint8_t distribution = 0;
    bool monochromatic = false;
    uint32_t seed = 0;
    std::shared_ptr<const Image> depth;  // 1 channel; attached by the caller
  };
  struct ShapeBlur {
    static constexpr FloatRange kRadius{5.0f, 1000.0f, 10.0f};
    static constexpr auto kShape =
        choice(0, 0, W{"circle", 0}, W{"ring", 1}, W{"square", 2}, W{"diamond", 3}, W{"triangle", 4},
               W{"hexagon", 5}, W{"star", 6}, W{"heart", 7}, W{"cross", 8});
    float radius = kRadius.def;
    uint8_t shape = 0;
  };
  struct TiltShift {
    static constexpr FloatRange kBlur{0.0f, 500.0f, 15.0f};
    static constexpr FloatRange kFocus{0.0f, 2.0f, 0.1f};
    static constexpr FloatRange kTransition{0.001f, 2.0f, 0.15f};
    float blur = kBlur.def;
    float centerX = 0.5f, centerY = 0.5f;  // not clamped
    float angle = 0.0f;                    // not clamped
    float focus = kFocus.def;
    float transition = kTransition.def;
  };
  struct IrisBlur {
    std::vector<IrisPin> pins;
  };
  struct FieldBlur {
    std::vector<FieldPin> pins;
  };
  struct SpinBlur {
    std::vector<SpinPin> pins;
  };
  struct PathBlur {
    std::vector<BlurPath> paths;
  };
  struct Custom {
    static constexpr std::size_t kMaxKernel = 25;  // 5 x 5, index 12 at the centre
    static constexpr FloatRange kScale{1.0f, 9999.0f, 1.0f};
    static constexpr FloatRange kOffset{-9999.0f, 9999.0f, 0.0f};
    std::vector<float> kernel;
    float scale = kScale.def;
    float offset = kOffset.def;
  };
  struct HsbHsl {
    static constexpr auto kInputMode = choices::kColourMode;
    static constexpr auto kRowOrder = choice(1, 0, W{"rgb", 0}, W{"hsb", 1}, W{"hsl", 2});
    uint8_t inputMode = 0;
    uint8_t rowOrder = 1;
  };
  struct ColorToAlpha {
    static constexpr FloatRange kColourChannel{0.0f, 1.0f, 1.0f};  // each of R, G, B
    static constexpr FloatRange kTransparencyThreshold{0.0f, 1.0f, 0.0f};
    static constexpr FloatRange kOpacityThreshold{0.0f, 1.0f, 1.0f};
    Colour color = kOpaqueWhite;
    float transparencyThreshold = kTransparencyThreshold.def;
    float opacityThreshold = kOpacityThreshold.def;
  };
  struct DeInterlace {
    static constexpr auto kEliminate = choice(0, 0, W{"oddFields", 0}, W{"evenFields", 1});
    static constexpr auto kCreateBy = choice(1, 1, W{"duplication", 0}, W{"interpolation", 1});
    uint8_t eliminate = 0;
    uint8_t createBy = 1;
  };
  struct NtscColors {};
  struct FilterGallery {
    static constexpr std::size_t kMaxEffects = 32;
    std::vector<GalleryEffect> effects;  // applied in order
  };

  using Variant =
      std::variant<GaussianBlur, BoxBlur, MotionBlur, RadialBlur, SurfaceBlur, UnsharpMask, SmartSharpen, HighPass,
                   AddNoise, Median, DustAndScratches, Minimum, Maximum, Offset, Mosaic, Emboss, FindEdges, Solarize,
                   Invert, Desaturate, Twirl, Pinch, Spherize, Wave, Ripple, PolarCoordinates, ColorHalftone,
                   Crystallize, Facet, Fragment, Mezzotint, Pointillize, Diffuse, Extrude, OilPaint, Tiles,
                   TraceContour, Wind, Displace, Shear, ZigZag, Fibers, LensFlare, LightingEffects, Relight,
                   ReduceNoise, SmartBlur, LensBlur, ShapeBlur, TiltShift, IrisBlur, FieldBlur, SpinBlur, PathBlur,
                   Custom, HsbHsl, ColorToAlpha, DeInterlace, NtscColors, FilterGallery>;
  static constexpr std::size_t kVariantCount = 60;
  static_assert(std::variant_size_v<Variant> == kVariantCount);

  Variant v;

  FilterParams() = default;
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, FilterParams>>>
  FilterParams(T&& value) : v(std::forward<T>(value)) {}

  uint8_t tag() const { return uint8_t(v.index()); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&v); }

  // Source margin each tile needs, or the whole source.
  Halo halo() const;
  // The same for a run over `area` (only Relight depends on it).
  Halo halo_for(const ornifex_geom::Rect& area) const;
  // Display label; a gallery stack of one effect is labelled by that effect.
  std::string label() const;
  // Label of a tag, 0..59 (empty for other values).
  static std::string_view tag_label(uint8_t tag);
};

}  // namespace ornifex_algo
