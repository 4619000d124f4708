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

// Whether `bytes` could be held at all: not beyond physical memory, and
// within what fits_in_address_space allows.
bool fits_in_memory(uint64_t bytes);

// The process's address-space limit (ulimit -v) in bytes, nothing when it
// has none.
std::optional<uint64_t> address_space_limit();
// The address space the process takes now (all its mappings), in bytes; 0
// when it cannot be found out.
uint64_t address_space_in_use();

// Under an address-space limit, a large block is given only while it leaves
// this much of the space free: the libraries allocate small amounts and
// start threads (a text layout starts two with 8 MiB of stack each) where
// they cannot report a failure but end the process instead. So the process
// runs short of space where it can say so, at a large block: an image, a
// pixel buffer.
inline constexpr uint64_t kAddressSpaceReserve = uint64_t(64) << 20;
// Whether `bytes` more leave that reserve free; always true without a limit.
bool fits_in_address_space(uint64_t bytes);

// Every allocation of kHugePageMin bytes or more (the program's pixel buffers:
// images, their 8-bit forms, encoder input) must fit in the address space
// (fits_in_address_space; std::bad_alloc otherwise), is advised to use transparent
// huge pages, and from kTouchInParallelMin on its pages are first touched on
// the pool: a full-size float copy of a camera photo then costs a few hundred
// page faults, cleared on every core, instead of about a hundred thousand on
// one thread, which used to take more time than the operations themselves.
// The program's replacement of operator new (in memory.cpp) does this, so
// every std::vector buffer gets it wherever it is made; sanitizer builds keep
// the library's own operator new.
inline constexpr uint64_t kHugePageMin = uint64_t(4) << 20;
// From this size on, the pages are also first touched on the pool.
inline constexpr uint64_t kTouchInParallelMin = uint64_t(32) << 20;

// `count` zeroed floats, or nothing when they cannot be had.
std::optional<std::vector<float>> try_float_buffer(uint64_t count);

// Room for up to `bytes` bytes whose use is not known in advance (rows that
// wait for a consumer): reserved from the system, committed page by page only
// as it is written, not cleared, and handed back whole when dropped, so that
// what is never written costs nothing and nothing lingers in the allocator's
// free lists afterwards. data() is null when the system refuses.
class LazyBytes {
 public:
  explicit LazyBytes(uint64_t bytes);
  ~LazyBytes();
  LazyBytes(const LazyBytes&) = delete;
  LazyBytes& operator=(const LazyBytes&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace quiba
