/*
 * Computes the two-dimensional transform in two passes over a row-major buffer. fft_rows
 * transforms rows in blocks of kRowBlock. fft_columns copies blocks of kColumnBlock columns into a
 * contiguous block, transforms them, and writes them back. fft2 checks the size, then runs the
 * rows and then the columns. Each pass plans its length once and shares that plan across the
 * pool's tasks. A task cannot return a status, so any failing task sets a shared atomic flag, and
 * the flag becomes a single error after the loop.
 */
#include "provenance/fft/fft2.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/parallel.h"

namespace provenance::fft {

using quiba::fft::Complex;

namespace {
// Columns gathered together, so that each gather walks whole cache lines.
constexpr size_t kColumnBlock = 8;
// Rows handed to one task at a time; the last block of a range may be shorter.
constexpr size_t kRowBlock = 16;

quiba::fft::Direction direction(bool inverse) {
  return inverse ? quiba::fft::Direction::Inverse : quiba::fft::Direction::Forward;
}
}  // namespace

// Each row and each column is transformed on its own, so splitting the work
// between threads cannot change a value.
quiba::Status fft_rows(std::span<Complex> buffer, size_t width, size_t first, size_t end, bool inverse) {
  // end * width must fit in the buffer; for example, width 4 and end 3 need 12 values. With first
  // == end there are no blocks, so the call succeeds without work.
  if (width == 0 || end < first || end * width > buffer.size()) return quiba::fail("fft2: rows outside the buffer");
  quiba::fft::Planner planner;
  const auto rows = QUIBA_TRY(planner.plan(width, direction(inverse)));
  std::atomic<bool> failed{false};
  // The block count rounds up: rows 0 to 40 give three blocks of 16, 16 and 8 rows.
  quiba::pool::parallel_for(0, (end - first + kRowBlock - 1) / kRowBlock, [&](size_t b) {
    const size_t y0 = first + b * kRowBlock;
    const size_t y1 = std::min(end, y0 + kRowBlock);
    // Each task gets its own scratch because tasks run at the same time. The subspan holds y1 − y0
    // whole rows back to back for the length-width plan.
    std::vector<Complex> scratch(rows->scratch_length());
    if (!rows->process_with_scratch(buffer.subspan(y0 * width, (y1 - y0) * width), scratch).ok()) failed = true;
  });
  if (failed) return quiba::fail("fft2: transform failed");
  return {};
}

quiba::Status fft_columns(std::span<Complex> buffer, size_t width, size_t height, bool inverse) {
  // Unlike fft_rows, this requires the buffer to hold exactly width × height values.
  if (height == 0 || width * height != buffer.size()) return quiba::fail("fft2: columns outside the buffer");
  quiba::fft::Planner planner;
  const auto cols = QUIBA_TRY(planner.plan(height, direction(inverse)));
  std::atomic<bool> failed{false};
  quiba::pool::parallel_for(0, (width + kColumnBlock - 1) / kColumnBlock, [&](size_t b) {
    const size_t x0 = b * kColumnBlock;
    const size_t n = std::min(width, x0 + kColumnBlock) - x0;
    // Column c of the block is stored at c × height, so each gathered column is contiguous for the
    // length-height plan.
    std::vector<Complex> block(n * height);
    std::vector<Complex> scratch(cols->scratch_length());
    for (size_t y = 0; y < height; ++y)
      for (size_t c = 0; c < n; ++c) block[c * height + y] = buffer[y * width + x0 + c];
    if (!cols->process_with_scratch(block, scratch).ok()) failed = true;
    // The transformed columns are scattered back to the same places, so the buffer stays
    // row-major.
    for (size_t y = 0; y < height; ++y)
      for (size_t c = 0; c < n; ++c) buffer[y * width + x0 + c] = block[c * height + y];
  });
  if (failed) return quiba::fail("fft2: transform failed");
  return {};
}

quiba::Status fft2(std::span<Complex> buffer, size_t width, size_t height, bool inverse) {
  // The message quotes the sizes: 12 values for 4 × 4 reads "buffer holds 12 values, 4x4 needs
  // 16".
  if (width == 0 || height == 0 || buffer.size() != width * height)
    return quiba::fail("fft2: buffer holds " + std::to_string(buffer.size()) + " values, " + std::to_string(width) + "x" +
                       std::to_string(height) + " needs " + std::to_string(width * height));
  QUIBA_TRY_STATUS(fft_rows(buffer, width, 0, height, inverse));
  return fft_columns(buffer, width, height, inverse);
}

}  // namespace provenance::fft
