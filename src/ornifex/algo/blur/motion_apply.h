#pragma once
// The whole-area entry of the frequency-domain Motion Blur: the tile engine
// offers it every run before cutting the area into tiles; it either returns
// the blurred surface, stops on a cancellation, or declines, and the engine
// then runs the direct form tile by tile.
#include <cstdint>
#include <optional>
#include <variant>

#include "ornifex/algo/lib.h"

namespace ornifex_algo::blur::motion_apply {

struct Declined {};

using Outcome = std::variant<Surface, Cancelled, Declined>;

// x0 < x1, y0 < y1, both sides at most 16,384 and every coordinate within
// -16,384..16,384.
bool valid_rect(const Rect& r);

// Block side for a tile side and an area: the tile side within 64..512,
// halved (not below 64) while larger than the area's smaller side.
uint64_t block_side(int32_t tile_side, const Rect& area);

// Whether apply would try the frequency-domain form for these arguments and
// a source of `channels` channels (it may still decline on the source's
// values or the memory budget).
bool considered(const FilterParams& params, const Rect& area, const Rect& bounds, std::optional<Rect> clamp,
                int32_t tile_side, std::size_t channels);

// Motion Blur of area by blocks on the pool, when the cost model prefers it;
// every other variant, and every input the transform cannot carry (a
// non-finite sample, alpha outside 0..1, sizes beyond the limits or the
// memory budget), is declined.
Outcome apply(const Surface& source, const FilterParams& params, const Rect& area, const Rect& bounds,
              const Surface* selection, std::optional<Rect> clamp, int32_t tile_side, const Interrupt& interrupt);

}  // namespace ornifex_algo::blur::motion_apply
