// libFuzzer target for the AVIF (ISO-BMFF) box walk, layout, profile
// reader and injector, and the decoder's item finder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "avif_container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (avif_fuzz::check_avif_bytes(data, size) != 0) std::abort();
  return 0;
}
