// libFuzzer target for fonts a script loads: the font database and text
// drawn with the loaded font. Run it with -fork=N: every font stays in the
// database of the process that loaded it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "font_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (font_fuzz::check_font(data, size) != 0) std::abort();
  return 0;
}
