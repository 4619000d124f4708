/*
 * Runs the frequency-domain Motion Blur over a whole area when the checks and the cost model
 * accept it. `considered` validates the rects and asks `motion_fft::worthwhile`, and `block_side`
 * fixes the block side. `apply` then builds one `Plan`, cuts the area into blocks row by row, and
 * pairs each block with the source rect its taps read. It sizes a worker count from the memory
 * budget and filters blocks in batches of that many on the pool. A batch is written into a clone
 * of the source only after every block in it succeeds; any failed block makes the whole run
 * Cancelled or Declined.
 */
#include "ornifex/algo/blur/motion_apply.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include <tbb/task_arena.h>

#include "base/parallel.h"
#include "ornifex/algo/blur/motion_fft.h"
#include "ornifex/algo/params.h"

namespace ornifex_algo::blur::motion_apply {

namespace {

// Bounds both the coordinates and the side lengths that `valid_rect` accepts.
constexpr int64_t kLimit = 16384;

// A block of the area and the larger source rect that `Plan::expanded` says its taps read.
struct Pair {
  Rect block, expanded;
};

using motion_fft::checked::ceil_div;
using motion_fft::checked::mul;
using motion_fft::checked::U;

// Inclusive on every edge, so two equal rects contain each other.
bool contains(const Rect& outer, const Rect& inner) {
  return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

}  // namespace

bool valid_rect(const Rect& r) {
  if (!(r.x0 < r.x1 && r.y0 < r.y1)) return false;
  // Coordinates alone would allow sides up to 32,768, so the sides are checked separately.
  if (r.width() > kLimit || r.height() > kLimit) return false;
  for (int64_t v : {r.x0, r.y0, r.x1, r.y1})
    if (v < -kLimit || v > kLimit) return false;
  return true;
}

// A tile side of 64 or less, negative included, gives 64 and is never halved. For tile side 300
// and a 100 x 1000 area: 300 > 100 halves to 150, which is still > 100 and halves to 75, where the
// loop stops. The result need not be a power of two.
uint64_t block_side(int32_t tile_side, const Rect& area) {
  uint64_t b = uint64_t(std::clamp<int64_t>(tile_side, 64, 512));
  const uint64_t smaller = std::min(area.width(), area.height());
  if (tile_side > 64)
    while (b > smaller && b > 64) b = std::max<uint64_t>(b / 2, 64);
  return b;
}

// Cheap checks come first: the variant, an empty area, rect validity, the clamp holding the area,
// at least 4096 pixels and a non-negative tile side. Only `Answer::Yes` from the cost model
// counts; `Undecided` is treated as no.
bool considered(const FilterParams& params, const Rect& area, const Rect& bounds, std::optional<Rect> clamp,
                int32_t tile_side, std::size_t channels) {
  const auto* mb = params.get_if<FilterParams::MotionBlur>();
  if (!mb || area.empty()) return false;
  const uint64_t w = area.width(), h = area.height();
  if (!valid_rect(area) || !valid_rect(bounds)) return false;
  if (clamp && (!valid_rect(*clamp) || !contains(*clamp, area))) return false;
  // Cannot overflow, since `valid_rect` keeps both sides at most 16,384.
  if (w * h < 4096 || tile_side < 0) return false;
  const uint64_t b = block_side(tile_side, area);
  // The reported concurrency is floored at one.
  const std::size_t threads = std::size_t(std::max(tbb::this_task_arena::max_concurrency(), 1));
  return motion_fft::worthwhile(b, area, tile_side, channels, threads, mb->angle, mb->distance) ==
         motion_fft::Answer::Yes;
}

// Cancellation is checked before the empty-area case, so an empty area returns a clone only when
// the run has not been cancelled.
Outcome apply(const Surface& source, const FilterParams& params, const Rect& area, const Rect& bounds,
              const Surface* selection, std::optional<Rect> clamp, int32_t tile_side, const Interrupt& interrupt) {
  const auto* mb = params.get_if<FilterParams::MotionBlur>();
  if (!mb) return Declined{};
  if (interrupt.cancelled()) return Cancelled{};
  if (area.empty()) return source.clone();

  const std::size_t c = source.channels();
  const bool alpha = source.format().has_alpha != 0;
  // Passes the source's real channel count, so the cost model sees what will actually be filtered.
  if (!considered(params, area, bounds, clamp, tile_side, c)) return Declined{};
  const uint64_t w = area.width(), h = area.height();
  const uint64_t b = block_side(tile_side, area);
  const std::size_t threads = std::size_t(std::max(tbb::this_task_arena::max_concurrency(), 1));

  auto plan = motion_fft::Plan::new_with(std::size_t(b), interrupt, mb->angle, mb->distance);
  // `Plan::new_with` also fails on cancellation, so a failure counts as Cancelled only if the
  // interrupt has fired.
  if (!plan) return interrupt.cancelled() ? Outcome{Cancelled{}} : Outcome{Declined{}};
  if (interrupt.cancelled()) return Cancelled{};

  // Blocks row by row, each with the source rect its taps reach.
  const uint64_t blocks = ceil_div(w, b) * ceil_div(h, b);
  std::vector<Pair> pairs;
  pairs.reserve(std::size_t(blocks));
  // Byte size of the largest expanded read, so that one per-worker figure fits every block.
  uint64_t largest_input = 0;
  for (int64_t y = area.y0; y < area.y1; y += int64_t(b))
    for (int64_t x = area.x0; x < area.x1; x += int64_t(b)) {
      const Rect block{int32_t(x), int32_t(y), int32_t(std::min<int64_t>(x + int64_t(b), area.x1)),
                       int32_t(std::min<int64_t>(y + int64_t(b), area.y1))};
      const auto e = plan->expanded(block);
      if (!e || !valid_rect(*e)) return Declined{};
      // Four bytes per float sample; for example, c = 4 and a 300 x 300 expanded rect give 4 x 300
      // x 300 x 4 = 1,440,000.
      const U input = mul(mul(mul(c, e->width()), e->height()), 4);
      if (!input || *input >= (uint64_t(1) << 62)) return Declined{};
      largest_input = std::max(largest_input, *input);
      pairs.push_back({block, *e});
    }

  // Memory: as many workers as the budget holds besides the plan and the
  // block list.
  const U input = mul(clamp ? 2 : 1, largest_input);
  const U scratch = plan->worker_bytes(c, std::size_t(b));
  // For example, b = 256 and c = 4 give 4 x 256 x 256 x 4 = 1,048,576 bytes of output block.
  const U block_px = mul(mul(mul(4, b), b), c);
  if (!input || !scratch || !block_px) return Declined{};
  const uint64_t per_worker = *block_px + std::max(*input, *scratch);
  // An unsigned sum that wrapped would come out smaller than one of its terms.
  if (per_worker < *block_px) return Declined{};
  const uint64_t plan_bytes = plan->bytes();
  if (plan_bytes > motion_fft::kBudget) return Declined{};
  // Reserves 32 bytes for each block entry.
  const U list_bytes = mul(32, blocks);
  if (!list_bytes || motion_fft::kBudget - plan_bytes < *list_bytes) return Declined{};
  const uint64_t available = motion_fft::kBudget - plan_bytes - *list_bytes;
  if (per_worker > available || pairs.empty()) return Declined{};
  // For example, 16 threads, 400 MiB available and 150 MiB per worker give 2 workers per batch.
  const std::size_t workers = std::size_t(std::min<uint64_t>({threads, available / per_worker, pairs.size()}));
  if (workers == 0) return Declined{};

  Surface out = source.clone();
  // Progress scales to 0.98 so that 1.0 is reported only after pruning.
  const float total = float(pairs.size());
  std::atomic<std::size_t> finished{0};
  // One slot per block of the current batch; a slot stays empty when its block was cancelled or
  // its filter failed.
  std::vector<std::optional<std::vector<float>>> results;
  for (std::size_t first = 0; first < pairs.size(); first += workers) {
    if (interrupt.cancelled()) return Cancelled{};
    const std::size_t n = std::min(workers, pairs.size() - first);
    results.assign(n, std::nullopt);
    // Each index writes only its own slot. `finished` is the only shared counter and only feeds
    // progress, hence relaxed ordering.
    quiba::pool::parallel_for(0, n, [&](std::size_t i) {
      const Pair& pair = pairs[first + i];
      if (interrupt.cancelled()) return;
      const Image src = clamp ? Image::read_clamped(source, pair.expanded, *clamp)
                              : Image::read(source, pair.expanded);
      auto px = plan->filter(src, pair.block, alpha, interrupt);
      if (!px) return;
      if (selection) mix_selection(*px, pair.block, *selection, src);
      if (interrupt.cancelled()) return;
      results[i] = std::move(px);
      const std::size_t done = finished.fetch_add(1, std::memory_order_relaxed) + 1;
      interrupt.progress(float(done) * 0.98f / total);
    });
    for (const auto& r : results)
      if (!r) return interrupt.cancelled() ? Outcome{Cancelled{}} : Outcome{Declined{}};
    // Writes run serially after `parallel_for` returns, in block order.
    for (std::size_t i = 0; i < n; ++i) {
      if (interrupt.cancelled()) return Cancelled{};
      out.write_region(pairs[first + i].block, *results[i]);
    }
  }
  if (interrupt.cancelled()) return Cancelled{};
  out.prune();
  if (interrupt.cancelled()) return Cancelled{};
  interrupt.progress(1.0f);
  return out;
}

}  // namespace ornifex_algo::blur::motion_apply
