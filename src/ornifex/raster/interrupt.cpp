/*
 * Clamps progress reports to 0..1 before forwarding them and supplies one shared interrupt that
 * never cancels.
 */
#include "ornifex/raster/interrupt.h"

#include <cmath>

namespace ornifex_raster {

void Interrupt::progress(float p) const {
  if (!std::isfinite(p)) return;
  if (p < 0.0f) p = 0.0f;
  if (p > 1.0f) p = 1.0f;
  if (progress_cb) progress_cb(p);
}

const Interrupt& interrupt::constant() {
  static const Interrupt c{&interrupt::never, &interrupt::ignore};
  return c;
}

}  // namespace ornifex_raster
