// libFuzzer target for the EXIF reader (raw blocks and containers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "exif_read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (exif_fuzz::check_exif_bytes(data, size) != 0) std::abort();
  return 0;
}
