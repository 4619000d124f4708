/*
 * Hides a payload in the luma of each whole 8x8 block and reads it back by majority vote. Both
 * sides take a block's DCT coefficients and compare the magnitudes of the pair kA and kB: a larger
 * kA means a one bit. Block number (row-major over the block grid) modulo kPayloadBits picks which
 * payload bit a block carries, so every bit is repeated across the image. embed shifts the three
 * colour channels of each pixel by the luma change of its block; extract only reads.
 */
#include "ops/watermark/watermark.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/fill.h"
#include "base/parallel.h"
#include "base/utf8_lossy.h"
#include "ops/image/pixel_math.h"
#include "ornifex/color/convert.h"

namespace ops::watermark {
namespace {

// The marked pair: A = C(3, 1) and B = C(1, 3), row-major in the block.
constexpr int kA = 3 * 8 + 1;
constexpr int kB = 1 * 8 + 3;

struct Basis {
  float cos[8][8];  // cos[k][n] = cos(k (2n + 1) pi / 16)
  float alpha[8];   // sqrt(1/8) for k = 0, 1/2 otherwise
};

// Built on first use by a function-local static, so concurrent block workers share one table.
const Basis& basis() {
  static const Basis b = [] {
    Basis t;
    for (int k = 0; k < 8; ++k) {
      t.alpha[k] = k == 0 ? std::sqrt(0.125f) : 0.5f;
      for (int n = 0; n < 8; ++n) t.cos[k][n] = std::cos(static_cast<float>(k * (2 * n + 1)) * 3.1415927f * 0.0625f);
    }
    return t;
  }();
  return b;
}

// The inverse of dct8x8 (DCT-III with the same factors): columns, then rows.
void idct8x8(float block[64]) {
  const Basis& t = basis();
  float work[64];
  for (int y = 0; y < 8; ++y) {
    for (int u = 0; u < 8; ++u) {
      float s = 0.0f;
      for (int v = 0; v < 8; ++v) s += t.alpha[v] * block[v * 8 + u] * t.cos[v][y];
      work[y * 8 + u] = s;
    }
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      float s = 0.0f;
      for (int u = 0; u < 8; ++u) s += t.alpha[u] * work[y * 8 + u] * t.cos[u][x];
      block[y * 8 + x] = s;
    }
  }
}

// Luma of the block at (bx, by) in 0..255 units.
void read_luma(const RgbaFloatImage& im, uint32_t bx, uint32_t by, float y_out[64]) {
  for (uint32_t y = 0; y < 8; ++y) {
    const float* p = im.px(bx * 8, by * 8 + y);
    for (uint32_t x = 0; x < 8; ++x, p += 4) y_out[y * 8 + x] = ornifex_color::luma601(p[0], p[1], p[2]) * 255.0f;
  }
}

struct Grid {
  uint32_t nx, ny;
  uint64_t blocks() const { return uint64_t(nx) * ny; }
};

// Division rounds down, so a partial strip of blocks at the right or bottom edge is never marked
// or read.
Grid grid_of(const RgbaFloatImage& im) { return Grid{im.width / 8, im.height / 8}; }

}  // namespace

// Rows, then columns, each scaled by alpha; idct8x8 undoes the two passes in reverse order.
void dct8x8(float block[64]) {
  const Basis& t = basis();
  float work[64];
  for (int y = 0; y < 8; ++y) {
    for (int k = 0; k < 8; ++k) {
      float s = 0.0f;
      for (int x = 0; x < 8; ++x) s += block[y * 8 + x] * t.cos[k][x];
      work[y * 8 + k] = t.alpha[k] * s;
    }
  }
  for (int k = 0; k < 8; ++k) {
    for (int v = 0; v < 8; ++v) {
      float s = 0.0f;
      for (int y = 0; y < 8; ++y) s += work[y * 8 + k] * t.cos[v][y];
      block[v * 8 + k] = t.alpha[v] * s;
    }
  }
}

quiba::Status embed(RgbaFloatImage& image, std::span<const unsigned char> payload, float strength) {
  const Grid g = grid_of(image);
  if (g.nx == 0 || g.ny == 0) return quiba::fail(std::string(kSmallerThanBlock));
  if (g.blocks() < kPayloadBits) {
    return quiba::fail(quiba::fill(kTooFewBlocks, {std::to_string(g.blocks()), std::to_string(kPayloadBits)}));
  }
  std::array<bool, kPayloadBits> bits{};
  // Only the first eight payload bytes are used, most significant bit first; missing bytes leave
  // their bits zero.
  for (size_t i = 0; i < 8 && i < payload.size(); ++i) {
    for (int k = 0; k < 8; ++k) bits[i * 8 + k] = ((payload[i] >> (7 - k)) & 1) != 0;
  }
  // A strength that is not a number marks nothing rather than every pixel NaN.
  const float s = std::isnan(strength) ? 0.0f : clamp01(strength);
  // At strength 1, d is 12, so the two magnitudes end up 24 apart unless low is clipped at zero.
  const float d = s * 24.0f * 0.5f;
  quiba::pool::parallel_for(0, g.ny, [&](size_t by) {
    for (uint32_t bx = 0; bx < g.nx; ++bx) {
      float before[64], y[64];
      read_luma(image, bx, uint32_t(by), before);
      std::copy(before, before + 64, y);
      dct8x8(y);
      const float a = y[kA], b = y[kB];
      // Signs are kept and only magnitudes move. Example: a = 10, b = -6, d = 12 gives m = 8; a
      // one bit makes A = 20 and B = -0, a zero bit makes A = 0 and B = -20.
      const float m = (std::fabs(a) + std::fabs(b)) / 2.0f;
      const float high = m + d, low = std::max(m - d, 0.0f);
      const bool one = bits[(uint64_t(by) * g.nx + bx) % kPayloadBits];
      y[kA] = std::copysign(one ? high : low, a);
      y[kB] = std::copysign(one ? low : high, b);
      idct8x8(y);
      // The same luma change goes to red, green and blue; clamping to 0..1 near black or white can
      // shrink the mark that is actually stored.
      for (uint32_t r = 0; r < 8; ++r) {
        float* p = image.px(bx * 8, uint32_t(by) * 8 + r);
        for (uint32_t x = 0; x < 8; ++x, p += 4) {
          const float delta = (y[r * 8 + x] - before[r * 8 + x]) / 255.0f;
          for (int c = 0; c < 3; ++c) p[c] = clamp01(p[c] + delta);
        }
      }
    }
  });
  return {};
}

quiba::Result<Reading> extract(const RgbaFloatImage& image) {
  const Grid g = grid_of(image);
  if (g.blocks() < kPayloadBits) return quiba::fail(std::string(kTooSmallToRead));
  // Votes per block row, added up afterwards: counts, so exact.
  struct Votes {
    uint32_t ones[kPayloadBits] = {};
    uint32_t all[kPayloadBits] = {};
  };
  // One tally per block row keeps parallel workers from writing the same counters.
  std::vector<Votes> rows(g.ny);
  quiba::pool::parallel_for(0, g.ny, [&](size_t by) {
    for (uint32_t bx = 0; bx < g.nx; ++bx) {
      float y[64];
      read_luma(image, bx, uint32_t(by), y);
      dct8x8(y);
      const uint64_t bit = (uint64_t(by) * g.nx + bx) % kPayloadBits;
      // A tie in magnitude counts as a zero vote.
      if (std::fabs(y[kA]) > std::fabs(y[kB])) ++rows[by].ones[bit];
      ++rows[by].all[bit];
    }
  });
  Votes total;
  for (const Votes& v : rows) {
    for (unsigned i = 0; i < kPayloadBits; ++i) {
      total.ones[i] += v.ones[i];
      total.all[i] += v.all[i];
    }
  }
  std::string bytes(8, '\0');
  float agreement = 0.0f;
  for (unsigned i = 0; i < kPayloadBits; ++i) {
    const uint32_t ones = total.ones[i], zeros = total.all[i] - total.ones[i];
    if (ones > zeros) bytes[i / 8] = static_cast<char>(static_cast<unsigned char>(bytes[i / 8]) | (0x80u >> (i % 8)));
    // Each bit adds its majority share, for example 5 ones out of 8 votes adds 0.625; the sum is
    // scaled by 1/64 at the end.
    if (total.all[i] > 0) agreement += static_cast<float>(std::max(ones, zeros)) / static_cast<float>(total.all[i]);
  }
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return Reading{quiba::utf8_lossy(bytes), agreement * 0.015625f};
}

}  // namespace ops::watermark
