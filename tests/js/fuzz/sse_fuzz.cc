// libFuzzer target for the script library's server-sent-events parser: the
// events must not depend on where the stream is cut into chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sse_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sse_fuzz::check_sse(data, size) != 0) std::abort();
  return 0;
}
