// libFuzzer target for the SVG path-data reader and the path builder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "path_data_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (path_data_fuzz::check_path_data(data, size) != 0) std::abort();
  return 0;
}
