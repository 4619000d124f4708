#pragma once
// The tile engine: applies one FilterParams to an area of a source surface,
// tile by tile, and returns a new surface. Tiles of a batch run in parallel
// on the shared pool; results are written back on the calling thread in tile
// order, so the output does not depend on the thread count.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/algo/kernel.h"
#include "ornifex/algo/params.h"
#include "ornifex/raster/interrupt.h"
#include "ornifex/raster/surface.h"
#include "base/result.h"

namespace ornifex_algo {

using ornifex_raster::Interrupt;
using ornifex_raster::Surface;

struct Cancelled {};

// Outcome of a tiled run: the result surface, Cancelled, or an error text
// (a filter this build does not have, or sizes that cannot be held).
using TiledOutcome = std::variant<Surface, Cancelled, quiba::Error>;

// Refusals of the engine; {} markers are filled in order.
inline constexpr const char* kAreaTooLarge = "filter area {}x{} is too large";
inline constexpr const char* kMarginTooLarge = "filter margin of {} pixels is too large";
inline constexpr const char* kOutOfMemory = "not enough memory to run the filter";

// Memory that one batch of tiles may hold at once: each tile's source window,
// one window-sized working buffer of the filter and the tile's result. A
// batch always holds at least one tile, so a single tile larger than the
// budget still runs (alone).
inline constexpr std::size_t kBatchMemoryBudget = std::size_t(1) << 30;  // 1 GiB
// Result samples a batch may hold (the pending output waiting to be written).
inline constexpr std::size_t kBatchResultBudget = std::size_t(1) << 28;  // 256 MiB

// The two budgets above; a run may be given others (tests use small ones to
// cut a run into many batches).
struct BatchBudget {
  std::size_t memory = kBatchMemoryBudget;
  std::size_t results = kBatchResultBudget;
};

// The area whose output depends on the dirty rect.
Rect output_area(const FilterParams& params, const Rect& dirty, const Rect& bounds, std::optional<Rect> clip);

// Tile side for a reach: 256 for the whole source; otherwise twice the margin
// rounded up to a multiple of 64, kept within 256..2048.
int32_t tile_side(const Halo& reach);

// Work tiles of an area, row by row, each at most side x side.
std::vector<Rect> work_tiles(const Rect& area, int32_t side);

// Bytes one tile of a run holds while it is computed (see kBatchMemoryBudget).
std::size_t tile_memory(int32_t side, const Halo& reach, std::size_t channels);
// Tiles per batch: no more than kBatchResultBudget of results (but not fewer
// than the pool has threads) and no more than kBatchMemoryBudget in all;
// at least 1.
std::size_t batch_tiles(int32_t side, const Halo& reach, std::size_t channels, std::size_t threads,
                        const BatchBudget& budget = {});

// Runs the filter over area (clipped by clip) with the constant interrupt.
quiba::Result<Surface> apply_in(const Surface& source, const FilterParams& params, const Rect& area,
                                  const Rect& bounds, const Surface* selection, const Rect& clip);

// Runs the filter over the whole of a flat image in place: samples holds the
// bounds' pixels row by row in the given surface format's channels. Tiles
// read their windows straight from a flat copy of the source (positions
// beyond the bounds repeating its edge pixels) and write their results over
// the buffer on the pool; filters that read the whole source, and the box
// passes of large blurs, hold their results until all are computed instead.
// Besides the buffer a run holds one image's worth (the copy or the held
// results) and the tiles in flight; only the frequency-domain Motion Blur
// still runs over surfaces. A refusal leaves the buffer as it was.
// The bits are those of apply_in over a surface holding the same pixels,
// with the bounds as area and clip. The caller checks that samples has the
// bounds' size.
quiba::Status apply_flat(std::vector<float>& samples, uint32_t packed_format, const Rect& bounds,
                         const FilterParams& params);

TiledOutcome apply_tiled_with(const Surface& source, const FilterParams& params, const Rect& area,
                              const Rect& bounds, const Surface* selection, int32_t side,
                              std::optional<Rect> clamp, const Interrupt& interrupt,
                              const BatchBudget& budget = {});

// Blends a tile's filtered samples with the source image by the selection's
// first channel (0 keeps the source, 1 the filtered value).
void mix_selection(std::vector<float>& samples, const Rect& tile, const Surface& selection, const Image& image);

}  // namespace ornifex_algo
