#include "ornifex/algo/lib.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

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

// The refusals of a run, before any work: an area or window too large to be
// held or addressed, or a filter this build lacks.
std::optional<quiba::Error> refusal(const FilterParams& params, const Rect& area, const Rect& bounds,
                                    const Halo& reach, int32_t side, std::size_t channels) {
  if (!sample_count(area, channels))
    return quiba::fail(fill(kAreaTooLarge, {std::to_string(area.width()), std::to_string(area.height())}));
  if (reach.whole_source) {
    const Rect whole_rect = Rect::union_(bounds, area);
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
  if (std::string why = unavailable_reason(params); !why.empty()) return quiba::fail(why);
  return std::nullopt;
}

// What some filters prepare once for the whole area and every tile reads:
// Radial Blur its sample patterns (a tile the plan declines runs the direct
// form), Shape Blur its aperture.
struct Plans {
  std::optional<blur::radial::Plan> radial;
  std::optional<shape_blur::Prepared> shape;
};

// None when the interrupt cancels.
std::optional<Plans> prepare(const FilterParams& params, const Rect& bounds, const Rect& area,
                             const Interrupt& interrupt) {
  Plans plans;
  if (const auto* rb = params.get_if<FilterParams::RadialBlur>()) {
    plans.radial = blur::radial::Plan::for_area(bounds, rb->method == 1, rb->quality, area, interrupt, rb->amount,
                                                rb->centerX, rb->centerY);
    if (!plans.radial && interrupt.cancelled()) return std::nullopt;
  }
  if (const auto* sb = params.get_if<FilterParams::ShapeBlur>()) {
    if (interrupt.cancelled()) return std::nullopt;
    plans.shape = shape_blur::Prepared::make(sb->shape, sb->radius);
  }
  return plans;
}

// One tile from the image that holds its window; no samples when the
// interrupt cancels.
TileResult filter_tile(const FilterParams& params, const Plans& plans, const TileContext& ctx, const Image& img,
                       const Rect& t, const Surface* selection, const Interrupt& interrupt) {
  std::optional<std::vector<float>> planned;
  if (plans.radial) {
    planned = blur::radial::Plan::filter(*plans.radial, img, t, ctx, interrupt);
    if (!planned && interrupt.cancelled()) return {t, std::vector<float>{}};
  }
  TileResult r{t, planned       ? TilePixels(std::move(*planned))
                  : plans.shape ? plans.shape->run(img, t, ctx)
                                : kernel(params, img, t, ctx)};
  if (r.samples.ok() && selection) mix_selection(r.samples.value(), t, *selection, img);
  return r;
}

// The work tiles of an area in row order, computed from their index (the
// area may hold more tiles than is worth listing up front).
struct Grid {
  Rect area;
  int32_t side;
  std::size_t cols, rows;
  Grid(const Rect& a, int32_t s)
      : area(a),
        side(s),
        cols((std::size_t(a.width()) + std::size_t(s) - 1) / std::size_t(s)),
        rows((std::size_t(a.height()) + std::size_t(s) - 1) / std::size_t(s)) {}
  std::size_t count() const { return cols * rows; }
  Rect at(std::size_t i) const {
    const int32_t x = sat_add(area.x0, int64_t(i % cols) * side), y = sat_add(area.y0, int64_t(i / cols) * side);
    return Rect{x, y, std::min(sat_add(x, side), area.x1), std::min(sat_add(y, side), area.y1)};
  }
};

// The first refusal among computed tiles: a kernel's error, a tile skipped
// because of a cancellation (it carries no samples), or a result whose size
// does not match its tile.
std::optional<TiledOutcome> refused(const std::vector<TileResult>& results, const FilterParams& params,
                                    std::size_t channels) {
  for (const TileResult& r : results) {
    if (!r.samples.ok()) return quiba::fail(r.samples.error());
    const std::size_t want = *sample_count(r.tile, channels);
    if (r.samples.value().size() != want) {
      if (r.samples.value().empty()) return Cancelled{};
      return quiba::fail(params.label() + ": filter result does not match its tile");
    }
  }
  return std::nullopt;
}

TiledOutcome run_tiled(const Surface& source, const FilterParams& params, const Rect& area, const Rect& bounds,
                       const Surface* selection, int32_t side, std::optional<Rect> clamp, const Interrupt& interrupt,
                       const BatchBudget& budget) {
  if (interrupt.cancelled()) return Cancelled{};
  Surface out = source.clone();
  if (area.empty()) return out;

  const std::size_t channels = source.channels();
  side = std::max(side, 1);
  const Halo reach = params.halo_for(bounds);
  if (auto why = refusal(params, area, bounds, reach, side, channels)) return std::move(*why);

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
  if (reach.whole_source) whole = Image::read(source, Rect::union_(bounds, area));
  const std::optional<Plans> plans = prepare(params, bounds, area, interrupt);
  if (!plans) return Cancelled{};

  const Grid grid(area, side);
  const std::size_t count = grid.count();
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
    TileResult r = filter_tile(params, *plans, ctx, *img, t, selection, interrupt);
    const std::size_t n = done.fetch_add(1, std::memory_order_relaxed) + 1;
    interrupt.progress(float(n) * 0.98f / total);
    return r;
  };

  std::vector<TileResult> results;
  for (std::size_t b = 0; b < count; b += per_batch) {
    if (interrupt.cancelled()) return Cancelled{};
    const std::size_t n = std::min(per_batch, count - b);
    results.assign(n, TileResult{});
    quiba::pool::parallel_for(0, n, [&](std::size_t i) { results[i] = step(grid.at(b + i)); });
    if (interrupt.cancelled()) return Cancelled{};
    if (auto bad = refused(results, params, channels)) return std::move(*bad);
    for (TileResult& r : results) out.write_region(r.tile, r.samples.value());
    results.clear();
  }
  out.prune();
  interrupt.progress(1.0f);
  return out;
}

// A window buffer each pool thread keeps between tiles (a fresh buffer costs
// a page fault per page every time). A tile takes it and gives it back after,
// so a tile that runs nested on the same thread (while a kernel waits for its
// own parallel loop) takes an empty one instead of sharing it. Windows larger
// than kKeptWindowFloats are not kept.
constexpr std::size_t kKeptWindowFloats = std::size_t(1) << 22;
std::vector<float>& window_slot() {
  thread_local std::vector<float> slot;
  return slot;
}
std::vector<float> take_window() { return std::exchange(window_slot(), std::vector<float>{}); }
void give_back_window(std::vector<float>&& w) {
  if (w.size() <= kKeptWindowFloats) window_slot() = std::move(w);
}

// Writes a tile's samples into the flat image of the area.
void write_tile(float* samples, const Rect& area, std::size_t channels, const Rect& t, const std::vector<float>& px) {
  const std::size_t row = std::size_t(area.width()) * channels;
  const std::size_t n = std::size_t(t.width()) * channels;
  for (int64_t y = t.y0; y < t.y1; ++y)
    std::memcpy(samples + std::size_t(y - area.y0) * row + std::size_t(int64_t(t.x0) - area.x0) * channels,
                px.data() + std::size_t(y - t.y0) * n, n * sizeof(float));
}

// A refusal of the flat route as its error; it never cancels, so a tile
// without samples is a result that does not match its tile.
quiba::Status failure(TiledOutcome&& bad, const FilterParams& params) {
  if (auto* e = std::get_if<quiba::Error>(&bad)) return std::move(*e);
  return quiba::fail(params.label() + ": filter result does not match its tile");
}

quiba::Status run_flat(std::vector<float>& samples, uint32_t packed_format, const Rect& bounds,
                       const FilterParams& params) {
  const Interrupt& interrupt = ornifex_raster::interrupt::constant();
  const ornifex_color::PixelFormat format = ornifex_color::PixelFormat::unpack(packed_format);
  const std::size_t channels = format.channels();
  if (bounds.empty()) return {};
  const Halo reach = params.halo_for(bounds);
  const int32_t side = tile_side(reach);
  if (auto why = refusal(params, bounds, bounds, reach, side, channels)) return std::move(*why);

  if (auto widths = blur::box_widths(params)) {
    blur::apply_box_blur_flat(samples, bounds, channels, format.has_alpha != 0, *widths);
    return {};
  }
  // The frequency-domain motion blur works on a surface; when it declines,
  // or is not worth trying, the tiles below run the direct form.
  if (blur::motion_apply::considered(params, bounds, bounds, bounds, side, channels)) {
    Surface source(packed_format);
    source.write_region(bounds, samples);
    auto fast = blur::motion_apply::apply(source, params, bounds, bounds, nullptr, bounds, side, interrupt);
    if (auto* s = std::get_if<Surface>(&fast)) {
      s->read_region_into(bounds, samples);
      return {};
    }
  }

  const TileContext ctx{bounds, format.model, format.has_alpha};
  const std::optional<Plans> plans = prepare(params, bounds, bounds, interrupt);
  if (!plans) return {};
  const Grid grid(bounds, side);
  // No more tiles at once than the batch budgets allow (wide margins make
  // large windows).
  const std::size_t threads = std::size_t(std::max(tbb::this_task_arena::max_concurrency(), 1));
  // A filter that clamps its margin itself reads the whole image as well
  // as a window: it is lent the buffer too, which spares the copy and the
  // windows (a wide margin over a small image would make windows far larger
  // than the image).
  const bool lend = reach.whole_source || params.clamps_margin();
  const std::size_t per_batch = batch_tiles(side, lend ? Halo::whole() : reach, channels, threads);
  if (lend) {
    // The buffer is lent to the tiles as the whole-source image and comes
    // back however they end; their results are held until all are computed,
    // so that a refusal leaves it untouched.
    std::vector<TileResult> results(grid.count());
    {
      struct Lent {
        std::vector<float>& samples;
        Image image;
        ~Lent() { samples = std::move(image.data); }
      } lent{samples, Image{std::move(samples), bounds, channels}};
      for (std::size_t b = 0; b < results.size(); b += per_batch)
        quiba::pool::parallel_for(b, std::min(results.size(), b + per_batch), [&](std::size_t i) {
          results[i] = filter_tile(params, *plans, ctx, lent.image, grid.at(i), nullptr, interrupt);
        });
    }
    if (auto bad = refused(results, params, channels)) return failure(std::move(*bad), params);
    quiba::pool::parallel_for(0, results.size(), [&](std::size_t i) {
      write_tile(samples.data(), bounds, channels, results[i].tile, results[i].samples.value());
    });
    return {};
  }
  // The tiles read their windows from a copy of the source and write their
  // results over the buffer as they finish, so that each result's memory is
  // free again for the next tile; a refusal puts the copy back.
  const std::size_t n = samples.size();
  const std::unique_ptr<float[]> source(new float[n]);
  quiba::pool::copy(samples.data(), source.get(), n);
  std::vector<std::optional<quiba::Error>> refusals(grid.count());
  std::atomic<bool> any_refused{false};
  auto step = [&](std::size_t i) {
    const Rect t = grid.at(i);
    try {
      Image window{take_window(), {}, 0};
      Image::read_flat(source.get(), bounds, channels, t.grown(reach.pixels), window);
      const TileResult r = filter_tile(params, *plans, ctx, window, t, nullptr, interrupt);
      give_back_window(std::move(window.data));
      if (!r.samples.ok()) {
        refusals[i] = r.samples.failure();
      } else if (r.samples.value().size() != *sample_count(t, channels)) {
        refusals[i] = quiba::fail(params.label() + ": filter result does not match its tile");
      } else {
        write_tile(samples.data(), bounds, channels, t, r.samples.value());
      }
    } catch (const std::bad_alloc&) {
      refusals[i] = quiba::fail(kOutOfMemory);
    } catch (const std::length_error&) {
      refusals[i] = quiba::fail(kOutOfMemory);
    }
    if (refusals[i]) any_refused.store(true, std::memory_order_relaxed);
  };
  for (std::size_t b = 0; b < grid.count() && !any_refused.load(); b += per_batch)
    quiba::pool::parallel_for(b, std::min(grid.count(), b + per_batch), step);
  if (any_refused.load()) {
    quiba::pool::copy(source.get(), samples.data(), n);
    for (auto& why : refusals)
      if (why) return std::move(*why);
  }
  return {};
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

quiba::Status apply_flat(std::vector<float>& samples, uint32_t packed_format, const Rect& bounds,
                         const FilterParams& params) {
  try {
    return run_flat(samples, packed_format, bounds, params);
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
