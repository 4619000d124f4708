// libFuzzer target for opening an identity backup: the text around the
// encryption and the content inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "backup_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (backup_fuzz::check_backup(data, size) != 0) std::abort();
  return 0;
}
