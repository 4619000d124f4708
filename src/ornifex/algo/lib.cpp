#include "ornifex/algo/lib.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

#include <tbb/task_arena.h>

#include "base/fill.h"
#include "base/parallel.h"
#include "ornifex/algo/blur.h"
#include "ornifex/algo/blur/motion_apply.h"
#include "ornifex/algo/blur/radial.h"
#include "ornifex/algo/shape_blur.h"

namespace ornifex_algo {

using ornifex_geom::sat_add;
using ornifex_geom::sample_count;

namespace {

using quiba::fill;

std::size_t sat_mul(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
  return a * b;
}

struct TileResult {
  Rect tile;
  quiba::Result<std::vector<float>> samples{std::vector<float>{}};
};

}  // namespace

Rect output_area(const FilterParams& params, const Rect& dirty, const Rect& bounds, std::optional<Rect> clip) {
  const Halo reach = params.halo_for(bounds);
  Rect area;
  if (reach.whole_source) area = bounds;
  else if (dirty.empty()) area = Rect{};
  else area = dirty.grown(reach.pixels);
  if (clip) area = Rect::intersect(area, *clip);
  return area;
}

int32_t tile_side(const Halo& reach) {
  if (reach.whole_source) return 256;
  const uint64_t s = ((2 * uint64_t(reach.pixels) + 63) / 64) * 64;
  return int32_t(std::clamp<uint64_t>(s, 256, 2048));
}

std::vector<Rect> work_tiles(const Rect& area, int32_t side) {
  std::vector<Rect> out;
  if (area.empty()) return out;
  side = std::max(side, 1);
  for (int64_t y = area.y0; y < area.y1; y += side)
    for (int64_t x = area.x0; x < area.x1; x += side)
      out.push_back(Rect{int32_t(x), int32_t(y), std::min(sat_add(int32_t(x), side), area.x1),
                         std::min(sat_add(int32_t(y), side), area.y1)});
  return out;
}

std::size_t tile_memory(int32_t side, const Halo& reach, std::size_t channels) {
  const std::size_t s = std::size_t(std::max(side, 1));
  const std::size_t px_bytes = std::max<std::size_t>(channels, 1) * sizeof(float);
  const std::size_t result = sat_mul(sat_mul(s, s), px_bytes);
  // A whole-source run reads the source once for all tiles; its tiles hold
  // only their results and the filter's working buffer of the same size.
  if (reach.whole_source) return sat_mul(result, 2);
  const std::size_t w = s + 2 * std::size_t(reach.pixels);
  const std::size_t window = sat_mul(sat_mul(w, w), px_bytes);
  const std::size_t two = sat_mul(window, 2);
  return two > std::numeric_limits<std::size_t>::max() - result ? std::numeric_limits<std::size_t>::max()
                                                                   : two + result;
}

std::size_t batch_tiles(int32_t side, const Halo& reach, std::size_t channels, std::size_t threads,
                        const BatchBudget& budget) {
  const std::size_t s = std::size_t(std::max(side, 1));
  const std::size_t result = std::max<std::size_t>(sat_mul(sat_mul(s, s), std::max<std::size_t>(channels, 1) * 4), 1);
  const std::size_t by_results = std::max(threads, budget.results / result);
  const std::size_t by_memory = budget.memory / std::max<std::size_t>(tile_memory(side, reach, channels), 1);
  return std::max<std::size_t>(1, std::min(by_results, by_memory));
}

void mix_selection(std::vector<float>& samples, const Rect& tile, const Surface& selection, const Image& image) {
  const std::size_t c = std::max<std::size_t>(image.channels, 1);
  const std::size_t w = tile.width();
  if (w == 0) return;
  const std::size_t pixels = samples.size() / c;
  float s_px[8] = {};
  for (std::size_t i = 0; i < pixels; ++i) {
    const int32_t x = int32_t(tile.x0 + int64_t(i % w)), y = int32_t(tile.y0 + int64_t(i / w));
    selection.read_pixel(x, y, s_px, 1);
    const float s = std::clamp(s_px[0], 0.0f, 1.0f);
    if (s >= 1.0f) continue;
    float* f = samples.data() + i * c;
    if (image.holds(x, y)) {
      const float* o = image.px(x, y);
      for (std::size_t k = 0; k < c && k < image.channels; ++k) f[k] = o[k] + s * (f[k] - o[k]);
    } else {
      for (std::size_t k = 0; k < c; ++k) f[k] = s * f[k];
    }
  }
}

namespace {

TiledOutcome run_tiled(const Surface& source, const FilterParams& params, const Rect& area, const Rect& bounds,
                       const Surface* selection, int32_t side, std::optional<Rect> clamp, const Interrupt& interrupt,
                       const BatchBudget& budget) {
  if (interrupt.cancelled()) return Cancelled{};
  Surface out = source.clone();
  if (area.empty()) return out;

  const std::size_t channels = source.channels();
  if (!sample_count(area, channels))
    return quiba::fail(fill(kAreaTooLarge, {std::to_string(area.width()), std::to_string(area.height())}));

  side = std::max(side, 1);
  const Halo reach = params.halo_for(bounds);
  const Rect whole_rect = Rect::union_(bounds, area);
  if (reach.whole_source) {
    if (!sample_count(whole_rect, channels))
      return quiba::fail(
          fill(kAreaTooLarge, {std::to_string(whole_rect.width()), std::to_string(whole_rect.height())}));
  } else {
    // Every window is a tile grown by the margin on each side; refuse
    // margins whose windows cannot even be addressed.
    const uint64_t w = std::min<uint64_t>(uint64_t(side), area.width()) + 2 * uint64_t(reach.pixels);
    const uint64_t h = std::min<uint64_t>(uint64_t(side), area.height()) + 2 * uint64_t(reach.pixels);
    constexpr uint64_t kMaxSpan = uint64_t(std::numeric_limits<uint32_t>::max());
    if (w > kMaxSpan || h > kMaxSpan || !sample_count(w, h, channels))
      return quiba::fail(fill(kMarginTooLarge, {std::to_string(reach.pixels)}));
  }

  // A variant whose filter this build lacks is refused before any work.
  if (std::string why = unavailable_reason(params); !why.empty()) return quiba::fail(why);

  // Large Gaussian and Box blurs run as strip-wise box passes over the whole
  // area instead of tile by tile.
  if (auto widths = blur::box_widths(params)) {
    auto blurred = blur::apply_box_blur(source, area, clamp, *widths, selection, interrupt);
    if (!blurred) return Cancelled{};
    return std::move(*blurred);
  }
  // Long motion blurs run as one frequency-domain pass when that pays; when
  // it declines, the tiles below run the direct form.
  {
    auto fast = blur::motion_apply::apply(source, params, area, bounds, selection, clamp, side, interrupt);
    if (auto* s = std::get_if<Surface>(&fast)) return std::move(*s);
    if (std::holds_alternative<Cancelled>(fast)) return Cancelled{};
  }

  if (interrupt.cancelled()) return Cancelled{};
  const TileContext ctx{bounds, source.format().model, source.format().has_alpha};
  std::optional<Image> whole;
  if (reach.whole_source) whole = Image::read(source, whole_rect);
  // Radial Blur prepares its sample patterns once for the whole area; a tile
  // the plan declines runs the direct form below.
  std::optional<blur::radial::Plan> radial_plan;
  if (const auto* rb = params.get_if<FilterParams::RadialBlur>()) {
    radial_plan = blur::radial::Plan::for_area(bounds, rb->method == 1, rb->quality, area, interrupt, rb->amount,
                                               rb->centerX, rb->centerY);
    if (!radial_plan && interrupt.cancelled()) return Cancelled{};
  }
  // Shape Blur builds its aperture once; every tile reads it.
  std::optional<shape_blur::Prepared> shape_plan;
  if (const auto* sb = params.get_if<FilterParams::ShapeBlur>()) {
    if (interrupt.cancelled()) return Cancelled{};
    shape_plan = shape_blur::Prepared::make(sb->shape, sb->radius);
  }

  // Work tiles in row order, computed from their index (the area may hold
  // more tiles than is worth listing up front).
  const std::size_t cols = (std::size_t(area.width()) + std::size_t(side) - 1) / std::size_t(side);
  const std::size_t rows = (std::size_t(area.height()) + std::size_t(side) - 1) / std::size_t(side);
  const std::size_t count = cols * rows;
  auto tile_at = [&](std::size_t i) {
    const int32_t x = sat_add(area.x0, int64_t(i % cols) * side), y = sat_add(area.y0, int64_t(i / cols) * side);
    return Rect{x, y, std::min(sat_add(x, side), area.x1), std::min(sat_add(y, side), area.y1)};
  };
  const std::size_t threads = std::size_t(std::max(tbb::this_task_arena::max_concurrency(), 1));
  const std::size_t per_batch = batch_tiles(side, reach, channels, threads, budget);
  const float total = float(std::max<std::size_t>(count, 1));
  std::atomic<std::size_t> done{0};

  auto step = [&](const Rect& t) -> TileResult {
    if (interrupt.cancelled()) return {t, std::vector<float>{}};
    Image window_image;
    const Image* img = nullptr;
    if (whole) {
      img = &*whole;
    } else {
      const Rect window = t.grown(reach.pixels);
      window_image = clamp ? Image::read_clamped(source, window, *clamp) : Image::read(source, window);
      img = &window_image;
    }
    std::optional<std::vector<float>> planned;
    if (radial_plan) {
      planned = blur::radial::Plan::filter(*radial_plan, *img, t, ctx, interrupt);
      if (!planned && interrupt.cancelled()) return {t, std::vector<float>{}};
    }
    TileResult r{t, planned      ? TilePixels(std::move(*planned))
                    : shape_plan ? shape_plan->run(*img, t, ctx)
                                 : kernel(params, *img, t, ctx)};
    if (r.samples.ok() && selection) mix_selection(r.samples.value(), t, *selection, *img);
    const std::size_t n = done.fetch_add(1, std::memory_order_relaxed) + 1;
    interrupt.progress(float(n) * 0.98f / total);
    return r;
  };

  std::vector<TileResult> results;
  for (std::size_t b = 0; b < count; b += per_batch) {
    if (interrupt.cancelled()) return Cancelled{};
    const std::size_t n = std::min(per_batch, count - b);
    results.assign(n, TileResult{});
    quiba::pool::parallel_for(0, n, [&](std::size_t i) { results[i] = step(tile_at(b + i)); });
    if (interrupt.cancelled()) return Cancelled{};
    for (TileResult& r : results) {
      if (!r.samples.ok()) return quiba::fail(r.samples.error());
      const std::size_t want = *sample_count(r.tile, channels);
      // A tile skipped because of a cancellation carries no samples.
      if (r.samples.value().size() != want) {
        if (r.samples.value().empty()) return Cancelled{};
        return quiba::fail(params.label() + ": filter result does not match its tile");
      }
    }
    for (TileResult& r : results) out.write_region(r.tile, r.samples.value());
    results.clear();
  }
  out.prune();
  interrupt.progress(1.0f);
  return out;
}

}  // namespace

TiledOutcome apply_tiled_with(const Surface& source, const FilterParams& params, const Rect& area,
                              const Rect& bounds, const Surface* selection, int32_t side,
                              std::optional<Rect> clamp, const Interrupt& interrupt,
                              const BatchBudget& budget) {
  try {
    return run_tiled(source, params, area, bounds, selection, side, clamp, interrupt, budget);
  } catch (const std::bad_alloc&) {
    return quiba::fail(kOutOfMemory);
  } catch (const std::length_error&) {
    return quiba::fail(kOutOfMemory);
  }
}

quiba::Result<Surface> apply_in(const Surface& source, const FilterParams& params, const Rect& area,
                                  const Rect& bounds, const Surface* selection, const Rect& clip) {
  const Rect target = Rect::intersect(area, clip);
  const int32_t side = tile_side(params.halo_for(bounds));
  TiledOutcome o = apply_tiled_with(source, params, target, bounds, selection, side, clip,
                                    ornifex_raster::interrupt::constant());
  if (auto* s = std::get_if<Surface>(&o)) return std::move(*s);
  if (auto* e = std::get_if<quiba::Error>(&o)) return std::move(*e);
  return source.clone();
}

}  // namespace ornifex_algo
