#include "base/memory.h"

#include <unistd.h>

#include <new>
#include <stdexcept>

namespace quiba {

uint64_t physical_memory() {
  static const uint64_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : uint64_t{0};
  }();
  return bytes;
}

bool fits_in_memory(uint64_t bytes) {
  const uint64_t mem = physical_memory();
  return mem == 0 || bytes <= mem;
}

std::optional<std::vector<float>> try_float_buffer(uint64_t count) {
  std::vector<float> v;
  if (count > v.max_size() || !fits_in_memory(count * sizeof(float))) return std::nullopt;
  try {
    v.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return v;
}

}  // namespace quiba
