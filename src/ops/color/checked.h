#pragma once
// The colour and tone operations as scripts reach them, with the numbers as
// the script gave them. Every number must be finite: a NaN or infinite factor
// would write NaN or infinite values into every pixel, which later operations
// carry on and neighbourhood filters spread far beyond the pixels that held
// them. Such a call is refused with "{operation}: {argument} must be a finite
// number, got {value}" (the value as a script prints it) and the image is
// left as it is. Finite numbers are made the operation's 32-bit floats by one
// reader: an angle is first reduced modulo 360, a number beyond what the
// operation can use is taken as the largest it can (the float range for most,
// a half turn either way for the hue jitter), so no finite number reaches an
// operation as an infinity. The operation names are the script methods'.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string_view>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::color::checked {

inline constexpr std::string_view kNotFinite = "{}: {} must be a finite number, got {}";

inline constexpr double kFloatMax = std::numeric_limits<float>::max();

// How a script's number becomes an operation's float; other natives that
// take numbers a script gives read them the same way.
struct NamedArg {
  std::string_view name;
  double value;
  bool angle = false;             // degrees: reduced modulo 360 first
  double limit = kFloatMax;       // the largest magnitude the operation can use
};

NamedArg angle(std::string_view name, double degrees);

// At most five numbers per operation.
using Floats = std::array<float, 5>;

// The arguments as floats when every one is finite; otherwise the refusal
// naming the first that is not.
quiba::Result<Floats> finite_floats(std::string_view op, std::initializer_list<NamedArg> args);

// Runs `apply` with the arguments as floats when every one is finite;
// otherwise the refusal.
template <class Apply>
quiba::Status when_finite(std::string_view op, std::initializer_list<NamedArg> args, Apply&& apply) {
  auto f = finite_floats(op, args);
  if (!f) return quiba::fail(f.error());
  apply(*f);
  return {};
}

quiba::Status brightness(RgbaFloatImage& image, double factor);
quiba::Status contrast(RgbaFloatImage& image, double factor);
quiba::Status saturation(RgbaFloatImage& image, double factor);
quiba::Status hue(RgbaFloatImage& image, double degrees);
quiba::Status vignette(RgbaFloatImage& image, double strength);
quiba::Status threshold(RgbaFloatImage& image, double value);
quiba::Status smoothstep(RgbaFloatImage& image, double lo, double hi);
quiba::Status posterize(RgbaFloatImage& image, double levels);
quiba::Status solarize(RgbaFloatImage& image, double threshold);
quiba::Status tint(RgbaFloatImage& image, double r, double g, double b, double strength);
// From the calling thread's generator.
quiba::Status color_jitter(RgbaFloatImage& image, double brightness, double contrast, double saturation, double hue);
// The rectangle's entries arrive as floats; they are checked only when there
// are four of them (any other length means the whole image): NaN is refused,
// an infinite entry reaches as far as the largest float.
quiba::Status adjust_alpha_listed(RgbaFloatImage& image, double value, int32_t mode, std::span<const float> rect);
quiba::Status remove_white_background(RgbaFloatImage& image, double threshold, double feather);
quiba::Status shadows_highlights(RgbaFloatImage& image, double shadows, double highlights);

}  // namespace ops::color::checked
