#pragma once
// The pieces of libtiff's client I/O that the in-memory TIFF reader and writer
// share: seeking with libtiff's unsigned offsets, the first error kept as our
// own message instead of going to standard error, and the no-op callbacks.
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace ops::tiff_client {

// Where a seek of `off` from `whence` lands in a stream of `size` bytes now at
// `pos`. toff_t is unsigned: a negative relative offset arrives wrapped
// around. Nothing when it would land before the start; past the end is fine.
inline std::optional<uint64_t> seek_target(uint64_t pos, uint64_t size, toff_t off, int whence) {
  const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos : size;
  uint64_t target = base + off;
  if (whence != SEEK_SET && off > (uint64_t(1) << 63)) {
    const uint64_t back = ~off + 1;
    if (back > base) return std::nullopt;
    target = base - back;
  }
  return target;
}

// Error handler whose user data is a std::string: keeps the first error as
// "module: text" (just the text without a module). Handled, so nothing goes
// to standard error.
inline int keep_first_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* error = static_cast<std::string*>(user);
  if (error && error->empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    *error = module && *module ? std::string(module) + ": " + buf : std::string(buf);
  }
  return 1;
}
inline int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

inline int no_close(thandle_t) { return 0; }
inline int no_map(thandle_t, void**, toff_t*) { return 0; }
inline void no_unmap(thandle_t, void*, toff_t) {}

}  // namespace ops::tiff_client
