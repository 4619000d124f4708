#include "base/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <tbb/task_arena.h>

#include "base/parallel.h"
#include "base/sanitizer.h"

namespace quiba {
namespace {

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// The whole huge pages inside [p, p + bytes) may be backed by huge pages.
// Only advice: a kernel without them ignores it.
void advise_huge_pages(void* p, std::size_t bytes) {
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Touches every page of a fresh block on the pool, so that the kernel clears
// the pages on all cores rather than on the one thread that fills the block
// next (a std::vector's value-initialisation, a decoder's rows). Isolated: the
// waiting thread takes no unrelated work while it may hold a caller's lock.
// (Only the operator new below uses it, which sanitizer builds leave out.)
[[maybe_unused]] void touch_pages(void* p, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  auto* b = static_cast<volatile unsigned char*>(p);
  tbb::this_task_arena::isolate([&] {
    quiba::pool::parallel_ranges(0, bytes / kHugePage + 1, 1, [&](std::size_t lo, std::size_t hi) {
      const std::size_t end = std::min(bytes, hi * kHugePage);
      for (std::size_t at = lo * kHugePage; at < end; at += kPage) b[at] = 0;
    });
  });
}

}  // namespace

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
  return (mem == 0 || bytes <= mem) && fits_in_address_space(bytes);
}

bool fits_in_address_space(uint64_t bytes) {
  const std::optional<uint64_t> limit = address_space_limit();
  if (!limit) return true;
  const uint64_t used = address_space_in_use();
  return used <= *limit && *limit - used >= kAddressSpaceReserve && bytes <= *limit - used - kAddressSpaceReserve;
}

std::optional<uint64_t> address_space_limit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return uint64_t(lim.rlim_cur);
}

uint64_t address_space_in_use() {
  // The first number of statm: the size of all mappings, in pages.
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  uint64_t pages = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + uint64_t(text[i] - '0');
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? pages * uint64_t(page) : 0;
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

LazyBytes::LazyBytes(uint64_t bytes) {
  if (bytes == 0 || bytes > uint64_t(SIZE_MAX) || !fits_in_memory(bytes)) return;
  void* p = ::mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (p == MAP_FAILED) return;
  if (bytes >= kHugePageMin) advise_huge_pages(p, std::size_t(bytes));
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
}

LazyBytes::~LazyBytes() {
  if (data_) ::munmap(data_, std::size_t(size_));
}

}  // namespace quiba

#if !defined(QUIBA_ADDRESS_SANITIZER)
// Not under AddressSanitizer: its own operator new records what each block
// was made with, which a malloc behind ours would misreport at every delete.
// The single replaceable allocation function the others (array, nothrow) go
// through; memory comes from malloc, so the library's operator delete, which
// calls free, still matches.
void* operator new(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  for (;;) {
    void* p = bytes >= quiba::kHugePageMin && !quiba::fits_in_address_space(bytes) ? nullptr : std::malloc(bytes);
    if (p) {
      if (bytes >= quiba::kHugePageMin) {
        quiba::advise_huge_pages(p, bytes);
        if (bytes >= quiba::kTouchInParallelMin) quiba::touch_pages(p, bytes);
      }
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
#endif
