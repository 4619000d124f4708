#pragma once
// The pixelate filters. The cell filters lay a square grid anchored at the
// origin of the run's bounds and draw every random choice from a hash of
// absolute cell (or pixel) indices and the seed, so a pixel comes out the
// same in whatever tile it is computed.
#include <array>
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/algo/pixelate/facet.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::pixelate {

// A screen of round dots per colour channel, each screen turned by its angle
// (degrees; channels from the fourth on share the fourth angle); a dot's size
// follows the channel's mean in its cell.
std::vector<float> color_halftone(const Image& source, const Rect& tile, const TileContext& ctx,
                                  const std::array<float, 4>& angles, float max_radius);
// Every pixel takes the alpha-weighted mean colour of the pixels that share
// its nearest seed point (one per cell of the grid).
std::vector<float> crystallize(const Image& source, const Rect& tile, const TileContext& ctx, uint32_t seed,
                               float cell_size);
// One dot of the source colour per cell on the background.
std::vector<float> pointillize(const Image& source, const Rect& tile, const TileContext& ctx, uint32_t seed,
                               const std::array<float, 4>& background, float cell_size);
// The alpha-weighted mean of the four pixels 4 away left, right, above and
// below.
std::vector<float> fragment(const Image& source, const Rect& tile, const TileContext& ctx);
// Every colour sample becomes 0 or 1 against a hashed pattern of the type.
std::vector<float> mezzotint(const Image& source, const Rect& tile, const TileContext& ctx, uint8_t type,
                             uint32_t seed);
// Mezzotint's threshold in [0, 1) for channel c of the absolute pixel (x, y).
float mezzo_threshold(uint8_t type, int32_t x, int32_t y, uint32_t c, uint32_t seed);

}  // namespace ornifex_algo::pixelate
