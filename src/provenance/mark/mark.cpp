// Tile layout, payload coding, chip grid, interpolation and reference tiles:
// everything the embedder and the detectors must agree on bit for bit.
#include "provenance/mark/mark.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "base/parallel.h"
#include "base/saturate.h"

namespace provenance::mark {
namespace {

// The two spreading seeds. Changing either makes every earlier mark
// unreadable, so they are fixed for good.
constexpr uint64_t kSeedCells = 0x51A7C0DE2E4D1F3BULL;
constexpr uint64_t kSeedSigns = 0x7A3B9E1C5D2F8406ULL;

// The step the SplitMix64 counter advances per draw.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

// Draw k of the SplitMix64 stream that starts at `seed`.
uint64_t draw(uint64_t seed, uint64_t k) {
  // Draw k comes straight from seed + k steps, so any draw can be taken without producing the
  // earlier ones. The two xor-shift-multiply rounds and the last xor-shift mix that counter into
  // the output.
  uint64_t z = seed + k * kGolden;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Only the lowest bit of the draw decides the sign, and the stream differs from the one that
// orders the cells.
float sign_of(uint64_t k) { return (draw(kSeedSigns, k) & 1) ? 1.0f : -1.0f; }

// 1 when v has an odd number of set bits: 0b1011 has three, so the result is 1.
unsigned parity(unsigned v) { return static_cast<unsigned>(__builtin_popcount(v) & 1); }

// x mod 32 with a non-negative result, from a float that floor() made whole.
size_t wrap_cell(float whole) {
  const int64_t i = quiba::sat_cast<int64_t>(whole);
  // The C++ remainder of a negative number is negative, and adding 32 before the second mod folds
  // it back: whole = −1 gives (−1 + 32) % 32 = 31.
  return static_cast<size_t>(((i % 32) + 32) % 32);
}

constexpr float kPi = 3.1415927f;

}  // namespace

Layout layout() {
  std::array<size_t, kCellCount> perm;
  std::iota(perm.begin(), perm.end(), size_t{0});
  uint64_t k = 0;
  // Fisher–Yates shuffle from the last slot down, one kSeedCells draw per swap, so the permutation
  // depends on the seed alone.
  for (size_t i = kCellCount - 1; i >= 1; --i) {
    const uint64_t r = draw(kSeedCells, k++);
    std::swap(perm[i], perm[r % (i + 1)]);
  }
  Layout out;
  out.sync_cells.reserve(kSyncCount);
  for (size_t s = 0; s < kSyncCount; ++s) out.sync_cells.push_back({perm[s], sign_of(s)});
  out.data_groups.reserve(kCodedBits);
  for (size_t g = 0; g < kCodedBits; ++g) {
    std::array<CellSign, kGroupSize> group;
    for (size_t m = 0; m < kGroupSize; ++m) {
      // Group g takes slots 336 + 4g … 336 + 4g + 3, and g = 171 ends at slot 1023, so sync and
      // data use every cell exactly once.
      const size_t slot = kSyncCount + kGroupSize * g + m;
      group[m] = {perm[slot], sign_of(slot)};
    }
    out.data_groups.push_back(group);
  }
  return out;
}

uint16_t crc16(uint64_t id) {
  uint16_t crc = 0xFFFF;
  // Bytes go in most significant first, each into the high byte, followed by eight shifts that xor
  // in 0x1021 whenever the top bit leaves.
  for (int byte = 7; byte >= 0; --byte) {
    crc ^= static_cast<uint16_t>(((id >> (8 * byte)) & 0xFF) << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

std::array<uint8_t, kCodedBits> coded(uint64_t id) {
  const uint16_t crc = crc16(id);
  std::array<uint8_t, kCodedBits> out{};
  unsigned w = 0;
  for (size_t i = 0; i < kFrameBits; ++i) {
    unsigned b = 0;
    // Frame bits 0–63 are the id and 64–79 the CRC, both most significant bit first, e.g. i = 64
    // reads crc >> 15. Bits 80–85 stay 0 as the tail.
    if (i < 64) b = static_cast<unsigned>((id >> (63 - i)) & 1);
    else if (i < 80) b = static_cast<unsigned>((crc >> (79 - i)) & 1);
    // w keeps the last seven frame bits, newest in bit 0. Each frame bit gives two coded bits, the
    // parities of w under the two tap masks, 86 × 2 = 172.
    w = ((w << 1) | b) & 0x7F;
    out[2 * i] = static_cast<uint8_t>(parity(w & 0x79));
    out[2 * i + 1] = static_cast<uint8_t>(parity(w & 0x5B));
  }
  return out;
}

std::vector<float> chips(const Layout& layout, bool with_data, uint64_t id) {
  std::vector<float> grid(kCellCount, 0.0f);
  for (const CellSign& s : layout.sync_cells) grid[s.cell] = s.sign;
  if (!with_data) return grid;
  const auto bits = coded(id);
  for (size_t g = 0; g < layout.data_groups.size() && g < kCodedBits; ++g)
    for (const CellSign& s : layout.data_groups[g]) grid[s.cell] = s.sign * (bits[g] ? 1.0f : -1.0f);
  return grid;
}

float sample(std::span<const float> grid, float x, float y) {
  // The half-cell shift puts cell centres on whole numbers: x = 3.5 gives u = 3 with weight 0,
  // exactly cell 3's value.
  const float u = x - 0.5f;
  const float v = y - 0.5f;
  const float fu = std::floor(u);
  const float fv = std::floor(v);
  const size_t c0 = wrap_cell(fu);
  const size_t c1 = (c0 + 1) % kCells;
  const size_t r0 = wrap_cell(fv);
  const size_t r1 = (r0 + 1) % kCells;
  // The weight runs from 0 to 1 with zero slope at both ends, and a fraction of 0.5 gives (1 −
  // cos(π/2)) / 2 = 0.5.
  const float wx = (1.0f - std::cos(kPi * (u - fu))) / 2.0f;
  const float wy = (1.0f - std::cos(kPi * (v - fv))) / 2.0f;
  const float top = (1.0f - wx) * grid[r0 * kCells + c0] + wx * grid[r0 * kCells + c1];
  const float bottom = (1.0f - wx) * grid[r1 * kCells + c0] + wx * grid[r1 * kCells + c1];
  return (1.0f - wy) * top + wy * bottom;
}

std::vector<float> box_blur(std::span<const float> data, size_t radius, bool wrap, size_t n, size_t step,
                            size_t lines, size_t stride) {
  std::vector<float> out(data.size(), 0.0f);
  // This return also keeps at(n − 1) below from wrapping around with n = 0.
  if (n == 0) return out;
  // Lines are independent, so they can be split between threads freely;
  // neighbouring lines stay together, which keeps a vertical pass in cache.
  quiba::pool::parallel_ranges(0, lines, 32, [&](size_t first, size_t end) {
    // One prefix buffer per worker range, reused line by line. Double keeps rounding of the
    // running sums small.
    std::vector<double> prefix(n + 1);
    for (size_t l = first; l < end; ++l) {
      const size_t base = l * stride;
      auto at = [&](size_t k) { return base + k * step; };
      // A line whose last element would fall outside the data is skipped, and its outputs stay 0.
      if (base >= data.size() || at(n - 1) >= data.size()) continue;
      if (wrap) {
        const double count = static_cast<double>(2 * radius + 1);
        for (size_t k = 0; k < n; ++k) {
          double sum = 0;
          // (k + d) mod n for d = −r … r, kept non-negative.
          size_t pos = (k + n - radius % n) % n;
          for (size_t d = 0; d < 2 * radius + 1; ++d) {
            sum += data[at(pos)];
            pos = pos + 1 == n ? 0 : pos + 1;
          }
          out[at(k)] = static_cast<float>(sum / count);
        }
      } else {
        prefix[0] = 0;
        for (size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + data[at(k)];
        for (size_t k = 0; k < n; ++k) {
          // For k = 0 and r = 4: lo = 0 and hi = 4, giving (prefix[5] − prefix[0]) / 5.
          const size_t lo = k >= radius ? k - radius : 0;
          const size_t hi = std::min(n - 1, k + radius);
          out[at(k)] = static_cast<float>((prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1));
        }
      }
    }
  });
  return out;
}

std::vector<float> render_reference(std::span<const float> grid) {
  std::vector<float> f(kTileSize);
  for (size_t i = 0; i < kTile; ++i)
    for (size_t j = 0; j < kTile; ++j)
      f[i * kTile + j] = sample(grid, (static_cast<float>(j) + 0.5f) * 0.25f, (static_cast<float>(i) + 0.5f) * 0.25f);
  std::vector<float> b = f;
  for (int pass = 0; pass < 2; ++pass) {
    // The first call treats rows as lines (step 1) and the second treats columns as lines (step
    // 128). Wrapping keeps the blur consistent with a tile that repeats edge to edge.
    b = box_blur(b, 4, true, kTile, 1, kTile, kTile);
    b = box_blur(b, 4, true, kTile, kTile, kTile, 1);
  }
  double sum = 0;
  for (size_t i = 0; i < kTileSize; ++i) {
    f[i] -= b[i];
    sum += f[i];
  }
  const float mean = static_cast<float>(sum / static_cast<double>(kTileSize));
  // The mean is subtracted after the high-pass, so the tile's sum is 0 up to float rounding.
  for (float& v : f) v -= mean;
  return f;
}

// Without data the id is never read, so 0 only fills the argument.
std::vector<float> sync_reference(const Layout& layout) { return render_reference(chips(layout, false, 0)); }

}  // namespace provenance::mark
