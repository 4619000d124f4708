#pragma once
// Wave.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Wave {
  static constexpr uint8_t kTag = 23;
  static constexpr std::string_view kLabel = "Wave";
  static constexpr ChoiceWord kTypeWords[] = {{"sine", 0}, {"triangle", 1}, {"square", 2}};
  static constexpr ParamDecl kGenerators = decl::integer("generators", {1.0f, 999.0f, 5.0f});
  static constexpr ParamDecl kWavelengthMin = decl::number("wavelengthMin", {1.0f, 998.0f, 10.0f});
  static constexpr ParamDecl kWavelengthMax = decl::number("wavelengthMax", {2.0f, 999.0f, 120.0f});
  static constexpr ParamDecl kAmplitudeMin = decl::number("amplitudeMin", {1.0f, 998.0f, 5.0f});
  static constexpr ParamDecl kAmplitudeMax = decl::number("amplitudeMax", {1.0f, 999.0f, 35.0f});
  static constexpr ParamDecl kType = decl::choice("type", kTypeWords, 0, 0);
  // "transparent" is read but not listed.
  static constexpr ParamDecl kUndefinedAreas =
      decl::choice("undefinedAreas", choices::kUndefinedAreas, 0, 0, ParamDecl::Words::InOrder, 2);
  static constexpr ParamDecl kSeed = decl::seed();
  static constexpr std::array kParams{kGenerators,   kWavelengthMin, kWavelengthMax,  kAmplitudeMin,
                                      kAmplitudeMax, kType,          kUndefinedAreas, kSeed};
  static constexpr std::array kRows{CatalogRow{23, "filter.distort.wave", "Wave", "Distort"}};

  int32_t generators = int32_t(kGenerators.def);
  float wavelengthMin = kWavelengthMin.def;
  float wavelengthMax = kWavelengthMax.def;
  float amplitudeMin = kAmplitudeMin.def;
  float amplitudeMax = kAmplitudeMax.def;
  uint8_t type = kType.missing;
  uint8_t undefinedAreas = kUndefinedAreas.missing;
  uint32_t seed = 0;

  static Wave read(const json& o, const CatalogRow&) {
    return {read::integer(o, kGenerators),    read::number(o, kWavelengthMin), read::number(o, kWavelengthMax),
            read::number(o, kAmplitudeMin),   read::number(o, kAmplitudeMax),  read::choice(o, kType),
            read::choice(o, kUndefinedAreas), read::seed(o, kSeed)};
  }
  Halo margin() const { return Halo::whole(); }
};

}  // namespace ornifex_algo::filters
