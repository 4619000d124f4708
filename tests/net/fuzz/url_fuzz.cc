// libFuzzer target for the URL parser and serialiser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "url_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (url_fuzz::check_url(data, size) != 0) std::abort();
  return 0;
}
