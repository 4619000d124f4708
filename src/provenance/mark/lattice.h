#pragma once
// The autocorrelation of the whitened luma plane. The mark's tile repeats over
// the picture, so the surface has a strong lattice of peaks whose spacing is
// the tile period and whose direction is the tilt of the copy.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "provenance/mark/mark.h"

namespace provenance::mark {

class AutoCorr {
 public:
  // The largest lag looked at: trunc(min(w, h) / 1.4).
  static size_t max_lag(size_t w, size_t h);
  // The surface of a w × h plane, zero-padded to powers of two of at least
  // plane size + maxlag + 2 so that lags up to maxlag do not wrap.
  static AutoCorr make(std::span<const float> plane, size_t w, size_t h, size_t maxlag);
  // make() with max_lag(), refusing planes whose maxlag is 68 or less.
  static quiba::Result<AutoCorr> of_plane(std::span<const float> plane, size_t w, size_t h);

  // (value normalised by the overlap of the plane with its shifted copy, raw
  // value). Only vertical lags up to `reach` are computed, enough for every
  // lag the analyses read; beyond it both values are 0.
  std::pair<float, float> at(int64_t dx, int64_t dy) const;
  float norm(int64_t dx, int64_t dy) const { return at(dx, dy).first; }

  size_t maxlag = 0;
  size_t padded_w = 0, padded_h = 0;
  size_t w = 0, h = 0;
  size_t reach = 0;
  std::vector<float> surface;  // padded_w × padded_h
};

std::vector<Period> periods(const AutoCorr& ac);
std::vector<LatticeCandidate> lattice_angles(const AutoCorr& ac);

}  // namespace provenance::mark
