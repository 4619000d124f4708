#pragma once
// Large buffers whose sizes come from scripts: refused up front when no
// allocation could satisfy them, and a failing allocation turned into
// "nothing" instead of an exception.
#include <cstdint>
#include <optional>
#include <vector>

namespace quiba {

// Physical memory in bytes (0 when unknown). A request beyond it is refused
// up front: with overcommitting kernels the allocation itself might succeed
// and the process be killed while the values are written.
uint64_t physical_memory();

// Whether `bytes` could be held at all (not beyond physical memory).
bool fits_in_memory(uint64_t bytes);

// `count` zeroed floats, or nothing when they cannot be had.
std::optional<std::vector<float>> try_float_buffer(uint64_t count);

}  // namespace quiba
