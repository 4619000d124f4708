#pragma once
// The complex fast Fourier transform in double precision for lengths whose
// only prime factors are 2, 3 and 5. Transforms are unnormalised: a forward
// transform followed by an inverse one multiplies the data by the length.
//
//   quiba::fft::Planner planner;
//   auto t = QUIBA_TRY(planner.plan(n, quiba::fft::Direction::Forward));
//   std::vector<std::complex<double>> scratch(t->scratch_length());
//   QUIBA_TRY_STATUS(t->process_with_scratch(rows, scratch));  // rows.size() % n == 0
//
// A transform is immutable once planned: any number of threads may run the
// same transform at once, each on its own buffer and scratch. The planner
// makes each length and direction once and hands out the same transform to
// every later request; it may itself be shared between threads.
#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quiba::fft {

using Complex = std::complex<double>;

enum class Direction { Forward, Inverse };

// Longest length a transform is planned for; its tables then stay small
// enough to be made on request.
inline constexpr size_t kMaxLength = size_t{1} << 24;

// True when n > 0 and n has no prime factor other than 2, 3 and 5.
bool is_5_smooth(size_t n);

class Transform {
 public:
  size_t len() const { return len_; }
  Direction direction() const { return direction_; }
  // Complex values of scratch that process_with_scratch needs.
  size_t scratch_length() const { return len_ > 1 ? len_ : 0; }

  // Transforms each run of len() consecutive values of `buffer` in place.
  // Refuses a buffer whose size is not a multiple of len() and a scratch
  // shorter than scratch_length(); the scratch contents are overwritten.
  Status process_with_scratch(std::span<Complex> buffer, std::span<Complex> scratch) const;

 private:
  friend class Planner;
  // One pass of the autosort transform: `radix` values `span` apart are
  // combined, each output k multiplied by twiddles[p * (radix - 1) + k - 1].
  struct Stage {
    unsigned radix;
    size_t span;    // the current sub-length divided by the radix
    size_t stride;  // the product of the radices of the passes before
    std::vector<Complex> twiddles;
  };
  Transform(size_t len, Direction direction);
  void run(Complex* data, Complex* scratch) const;

  size_t len_;
  Direction direction_;
  std::vector<Stage> stages_;
};

class Planner {
 public:
  // The transform of length n in the given direction, made on the first
  // request and shared afterwards. Refuses lengths that are 0, above
  // kMaxLength or have a prime factor other than 2, 3 and 5.
  Result<std::shared_ptr<const Transform>> plan(size_t n, Direction direction);

 private:
  std::mutex mutex_;
  std::map<std::pair<size_t, Direction>, std::shared_ptr<const Transform>> plans_;
};

}  // namespace quiba::fft
