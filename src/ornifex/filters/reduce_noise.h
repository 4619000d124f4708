// Reduce Noise.
#include "ornifex/algo/denoise.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// All five options are declared in kInfo against member pointers with their ranges: strength runs
// from 0 to 10, the three percentage options from 0 to 100, and removeJpegArtifact is a flag.
struct ReduceNoise {
  float strength = 6.0f;
  float preserveDetails = 60.0f;
  float reduceColorNoise = 45.0f;
  float sharpenDetails = 25.0f;
  bool removeJpegArtifact = false;
  // Halo::px(35) fixes a 35-pixel halo that no option changes, unlike filters that derive margin()
  // from a radius.
  static constexpr auto kInfo = decl::info(45, "Reduce Noise", Halo::px(35),
                                           decl::row(48, "filter.noise.reduceNoise", "Noise"),
                                           decl::number("strength", &ReduceNoise::strength, {0.0f, 10.0f}),
                                           decl::number("preserveDetails", &ReduceNoise::preserveDetails, {0.0f, 100.0f}),
                                           decl::number("reduceColorNoise", &ReduceNoise::reduceColorNoise, {0.0f, 100.0f}),
                                           decl::number("sharpenDetails", &ReduceNoise::sharpenDetails, {0.0f, 100.0f}),
                                           decl::flag("removeJpegArtifact", &ReduceNoise::removeJpegArtifact));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // The brace list puts the flag first, then strength, preserveDetails, reduceColorNoise and
    // sharpenDetails. That differs from the member order, so it has to follow the parameter struct
    // of denoise::reduce_noise.
    return denoise::reduce_noise(image, tile, ctx,
                                 {removeJpegArtifact, strength, preserveDetails, reduceColorNoise, sharpenDetails});
  }
};

}  // namespace ornifex_algo::filters
