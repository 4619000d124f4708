/*
 * Turns a JSON options object into the FilterParams of one catalogue filter row. params_for
 * chooses the row by the text after the last dot alone, so the group part of the id is never
 * checked. Ids outside "filter.", ids under "filter.gallery.", and keys not matched here all go on
 * to filters_ext::params_for. The readers f, i and seed never fail: a missing or non-numeric
 * option takes its default, and numbers are clamped or saturated so any JSON value gives a usable
 * field.
 */
#include "ornifex/zud-adapter/upstream/filters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturate.h"
#include "ornifex/zud-adapter/upstream/read.h"

namespace ornifex_zud::upstream::filters {

using read::choice;
using read::flag;
using read::member;
using read::raw;
using P = FilterParams;

// raw supplies the default when the option is absent or unusable, and the clamp keeps the result
// inside [lo, hi]. For example, 900 read against lo 0 and hi 250 gives 250.
float f(const json& options, std::string_view key, const FloatRange& range) {
  const float v = raw(options, key, range.def);
  return v < range.lo ? range.lo : v > range.hi ? range.hi : v;
}

int32_t i(const json& options, std::string_view key, int32_t def) {
  const json* v = member(options, key);
  if (!v || !v->is_number()) return def;
  // A JSON integer may be stored unsigned or signed, so each kind saturates on its own. 3000000000
  // gives INT32_MAX and -5000000000 gives INT32_MIN instead of wrapping.
  if (v->is_number_unsigned()) return int32_t(std::min<uint64_t>(v->get<uint64_t>(), INT32_MAX));
  if (v->is_number_integer())
    return int32_t(std::clamp<int64_t>(v->get<int64_t>(), std::numeric_limits<int32_t>::min(), INT32_MAX));
  // Only floating values reach this line. sat_round rounds and saturates, so 2.5 gives 3 and -2.5
  // gives -3.
  return quiba::sat_round<int32_t>(v->get<double>());
}

uint32_t seed(const json& options, std::string_view key) {
  const json* v = member(options, key);
  if (!v || !v->is_number()) return 0;
  // A whole number that fits in 32 bits keeps its value, so 4000000000 stays 4000000000.
  if (v->is_number_unsigned() && v->get<uint64_t>() < (uint64_t(1) << 32)) return uint32_t(v->get<uint64_t>());
  int32_t s;
  // An unsigned value of 2^32 or more saturates to INT32_MAX instead of keeping its low bits,
  // unlike filters_ext::seed.
  if (v->is_number_unsigned()) s = INT32_MAX;
  else if (v->is_number_integer())
    s = int32_t(std::clamp<int64_t>(v->get<int64_t>(), std::numeric_limits<int32_t>::min(), INT32_MAX));
  else s = quiba::sat_round<int32_t>(v->get<double>());
  // The signed result is reinterpreted as unsigned, so -1 gives 4294967295.
  return uint32_t(s);
}

uint8_t preserve(const json& options, std::string_view key) { return choice(options, key, P::Minimum::kPreserve); }

uint8_t undefined(const json& options, std::string_view key) {
  return choice(options, key, ornifex_algo::choices::kUndefinedAreas);
}

std::optional<FilterParams> params_for(std::string_view id, const json& o) {
  // With no dot, rfind returns npos and npos + 1 wraps to 0, so the whole id becomes the key.
  const std::string_view key = id.substr(id.rfind('.') + 1);
  // "filter.filterGallery" still counts as a filter row here. No key below matches it, so it
  // reaches gallery_cmds through the final fallthrough.
  const bool filter_row = id.substr(0, 7) == "filter." && id.substr(0, 15) != "filter.gallery.";
  if (!filter_row) return filters_ext::params_for(id, o);

  if (key == "gaussianBlur") return P::GaussianBlur{f(o, "radius", P::GaussianBlur::kRadius)};
  // These fixed presets ignore their options and are set values of Gaussian Blur, Unsharp Mask and
  // Surface Blur.
  if (key == "blur") return P::GaussianBlur{0.6f};
  if (key == "blurMore") return P::GaussianBlur{1.4f};
  if (key == "sharpen") return P::UnsharpMask{60.0f, 0.5f, 0.0f};
  if (key == "sharpenMore") return P::UnsharpMask{150.0f, 0.6f, 0.0f};
  if (key == "sharpenEdges") return P::UnsharpMask{100.0f, 0.8f, 6.0f};
  if (key == "despeckle") return P::SurfaceBlur{2.0f, 12.0f};
  if (key == "boxBlur") return P::BoxBlur{f(o, "radius", P::BoxBlur::kRadius)};
  if (key == "motionBlur") return P::MotionBlur{raw(o, "angle", 0.0f), f(o, "distance", P::MotionBlur::kDistance)};
  if (key == "radialBlur") {
    using T = P::RadialBlur;
    return T{f(o, "amount", T::kAmount), choice(o, "method", T::kMethod), choice(o, "quality", T::kQuality),
             raw(o, "centerX", 0.5f), raw(o, "centerY", 0.5f)};
  }
  if (key == "surfaceBlur") {
    using T = P::SurfaceBlur;
    return T{f(o, "radius", T::kRadius), f(o, "threshold", T::kThreshold)};
  }
  if (key == "unsharpMask") {
    using T = P::UnsharpMask;
    return T{f(o, "amount", T::kAmount), f(o, "radius", T::kRadius), f(o, "threshold", T::kThreshold)};
  }
  if (key == "smartSharpen") {
    using T = P::SmartSharpen;
    return T{f(o, "amount", T::kAmount), f(o, "radius", T::kRadius), f(o, "reduceNoise", T::kReduceNoise)};
  }
  if (key == "addNoise") {
    using T = P::AddNoise;
    return T{f(o, "amount", T::kAmount), choice(o, "distribution", T::kDistribution),
             flag(o, "monochromatic", false), seed(o, "seed")};
  }
  if (key == "median") return P::Median{f(o, "radius", P::Median::kRadius)};
  if (key == "dustAndScratches") {
    using T = P::DustAndScratches;
    return T{f(o, "radius", T::kRadius), f(o, "threshold", T::kThreshold)};
  }
  if (key == "mosaic") return P::Mosaic{f(o, "cellSize", P::Mosaic::kCellSize)};
  if (key == "emboss") {
    using T = P::Emboss;
    return T{raw(o, "angle", 135.0f), f(o, "height", T::kHeight), f(o, "amount", T::kAmount)};
  }
  if (key == "findEdges") return P::FindEdges{};
  if (key == "solarize") return P::Solarize{};
  if (key == "twirl") return P::Twirl{f(o, "angle", P::Twirl::kAngle)};
  if (key == "pinch") return P::Pinch{f(o, "amount", P::Pinch::kAmount)};
  if (key == "spherize") return P::Spherize{f(o, "amount", P::Spherize::kAmount), choice(o, "mode", P::Spherize::kMode)};
  if (key == "wave") {
    using T = P::Wave;
    T w;
    // i already saturates to 32 bits, and the clamp then narrows the result to the generator
    // range.
    w.generators = std::clamp(i(o, "generators", T::kGenerators.def), T::kGenerators.lo, T::kGenerators.hi);
    w.wavelengthMin = f(o, "wavelengthMin", T::kWavelengthMin);
    w.wavelengthMax = f(o, "wavelengthMax", T::kWavelengthMax);
    w.amplitudeMin = f(o, "amplitudeMin", T::kAmplitudeMin);
    w.amplitudeMax = f(o, "amplitudeMax", T::kAmplitudeMax);
    w.type = choice(o, "type", T::kType);
    w.undefinedAreas = undefined(o, "undefinedAreas");
    w.seed = seed(o, "seed");
    return w;
  }
  if (key == "ripple") return P::Ripple{f(o, "amount", P::Ripple::kAmount), choice(o, "size", P::Ripple::kSize)};
  if (key == "polarCoordinates") return P::PolarCoordinates{choice(o, "mode", P::PolarCoordinates::kMode)};
  if (key == "highPass") return P::HighPass{f(o, "radius", P::HighPass::kRadius)};
  if (key == "minimum") return P::Minimum{f(o, "radius", P::Minimum::kRadius), preserve(o, "preserve")};
  if (key == "maximum") return P::Maximum{f(o, "radius", P::Maximum::kRadius), preserve(o, "preserve")};
  // Offsets are whole pixels with no range beyond 32-bit saturation; a missing offset gives 0.
  if (key == "offset") return P::Offset{i(o, "horizontal", 0), i(o, "vertical", 0), undefined(o, "undefinedAreas")};
  return filters_ext::params_for(id, o);
}

}  // namespace ornifex_zud::upstream::filters
