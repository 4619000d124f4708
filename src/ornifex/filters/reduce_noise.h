#pragma once
// Reduce Noise.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct ReduceNoise {
  static constexpr uint8_t kTag = 45;
  static constexpr std::string_view kLabel = "Reduce Noise";
  static constexpr ParamDecl kStrength = decl::number("strength", {0.0f, 10.0f, 6.0f});
  static constexpr ParamDecl kPreserveDetails = decl::number("preserveDetails", {0.0f, 100.0f, 60.0f});
  static constexpr ParamDecl kReduceColorNoise = decl::number("reduceColorNoise", {0.0f, 100.0f, 45.0f});
  static constexpr ParamDecl kSharpenDetails = decl::number("sharpenDetails", {0.0f, 100.0f, 25.0f});
  static constexpr ParamDecl kRemoveJpegArtifact = decl::flag("removeJpegArtifact");
  static constexpr std::array kParams{kStrength, kPreserveDetails, kReduceColorNoise, kSharpenDetails,
                                      kRemoveJpegArtifact};
  static constexpr std::array kRows{CatalogRow{48, "filter.noise.reduceNoise", "Reduce Noise", "Noise"}};

  float strength = kStrength.def;
  float preserveDetails = kPreserveDetails.def;
  float reduceColorNoise = kReduceColorNoise.def;
  float sharpenDetails = kSharpenDetails.def;
  bool removeJpegArtifact = false;

  static ReduceNoise read(const json& o, const CatalogRow&) {
    return {read::number(o, kStrength), read::number(o, kPreserveDetails), read::number(o, kReduceColorNoise),
            read::number(o, kSharpenDetails), read::flag(o, kRemoveJpegArtifact)};
  }
  Halo margin() const { return margin::px(35); }
};

}  // namespace ornifex_algo::filters
