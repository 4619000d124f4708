/*
 * Prints the broken invariant to stderr, flushes it, then aborts the process.
 */
#include "ornifex/cms/check.h"

#include <cstdio>
#include <cstdlib>

namespace ornifex_cms::detail {

void fatal(const char* what) {
  std::fprintf(stderr, "ornifex-cms: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ornifex_cms::detail
