// libFuzzer target for one image decoding road (see decode_check.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (decode_fuzz::check_decode(decode_fuzz::Road::Gif, data, size) != 0) std::abort();
  return 0;
}
