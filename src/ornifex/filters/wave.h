// Wave.
#include <algorithm>

#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Wave {
  // Type codes run from 0 to 2 in listed order. Code 0 ("sine") is the default.
  static constexpr ChoiceWord kTypeWords[] = {{"sine", 0}, {"triangle", 1}, {"square", 2}};
  // "transparent" is read but not listed.

  int32_t generators = 5;
  float wavelengthMin = 10.0f;
  float wavelengthMax = 120.0f;
  float amplitudeMin = 5.0f;
  float amplitudeMax = 35.0f;
  uint8_t type = 0;
  uint8_t undefinedAreas = 0;
  uint32_t seed = 0;
  // The minimum and maximum options carry separate ranges: wavelengthMin runs from 1 to 998 and
  // wavelengthMax from 2 to 999. Each is declared independently against its own member.
  static constexpr auto kInfo = decl::info(23, "Wave", Halo::whole(), decl::row(23, "filter.distort.wave", "Distort"),
                                           decl::integer("generators", &Wave::generators, {1.0f, 999.0f}),
                                           decl::number("wavelengthMin", &Wave::wavelengthMin, {1.0f, 998.0f}),
                                           decl::number("wavelengthMax", &Wave::wavelengthMax, {2.0f, 999.0f}),
                                           decl::number("amplitudeMin", &Wave::amplitudeMin, {1.0f, 998.0f}),
                                           decl::number("amplitudeMax", &Wave::amplitudeMax, {1.0f, 999.0f}),
                                           decl::choice("type", &Wave::type, kTypeWords, 0),
                                           decl::choice("undefinedAreas", &Wave::undefinedAreas, choices::kUndefinedAreas, 0, ParamDecl::Words::InOrder, 2),
                                           decl::seed(&Wave::seed));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // WaveParams is filled field by field by name, so its member order does not need to match
    // Wave's.
    distort::WaveParams p;
    p.wavelength_min = wavelengthMin;
    p.wavelength_max = wavelengthMax;
    p.amplitude_min = amplitudeMin;
    p.amplitude_max = amplitudeMax;
    // A negative generator count is raised to 0 before the unsigned conversion. For example, -3
    // becomes 0 rather than wrapping to 4294967293.
    p.generators = uint32_t(std::max(generators, 0));
    p.seed = seed;
    p.type = type;
    p.undefined_areas = undefinedAreas;
    return distort::wave(image, tile, ctx, p);
  }
};

}  // namespace ornifex_algo::filters
