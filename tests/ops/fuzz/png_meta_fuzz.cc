// libFuzzer target for the PNG text and raw EXIF reader, the profile
// description reader and the ICC injectors' segment walks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "png_meta_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (png_meta_fuzz::check_png_meta_bytes(data, size) != 0) std::abort();
  return 0;
}
