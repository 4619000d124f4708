// libFuzzer target for SVG documents: the inlining of image references and
// rendering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "svg_document_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (svg_fuzz::check_svg(data, size) != 0) std::abort();
  return 0;
}
