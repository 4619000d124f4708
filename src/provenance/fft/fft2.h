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

}  // namespace provenance::fft
