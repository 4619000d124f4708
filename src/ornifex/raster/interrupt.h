#pragma once
// The cancellation query and progress sink that long filter runs poll.
#include <functional>

namespace ornifex_raster {

struct Interrupt {
  std::function<bool()> cancelled_cb;
  std::function<void(float)> progress_cb;

  bool cancelled() const { return cancelled_cb && cancelled_cb(); }
  // NaN and infinities report nothing; other values are clamped to 0..1.
  void progress(float p) const;
};

namespace interrupt {
inline bool never() { return false; }
inline void ignore(float) {}
// The process-wide interrupt that never cancels and ignores progress.
const Interrupt& constant();
}  // namespace interrupt

}  // namespace ornifex_raster
