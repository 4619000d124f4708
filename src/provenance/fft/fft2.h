#pragma once
// The two-dimensional FFT of a row-major complex buffer, built on the base
// library's one-dimensional transforms: every row, then every column.
// Unnormalised in both directions (forward then inverse multiplies by
// width × height).
#include <cstddef>
#include <span>

#include "base/fft.h"
#include "base/result.h"

namespace provenance::fft {

quiba::Status fft2(std::span<quiba::fft::Complex> buffer, size_t width, size_t height, bool inverse);

// The two halves on their own, for callers that know rows to be zero or
// unused: the rows [first, end) of a buffer `width` wide, and every column.
quiba::Status fft_rows(std::span<quiba::fft::Complex> buffer, size_t width, size_t first, size_t end, bool inverse);
quiba::Status fft_columns(std::span<quiba::fft::Complex> buffer, size_t width, size_t height, bool inverse);

}  // namespace provenance::fft
