#pragma once
// The intermediate form of every colour conversion: a list of elementary
// stages on a vector of up to 16 single-precision channel values.
// "Real" Lab is L* 0..100 with a*, b* around 0; "real" XYZ is relative to a
// white of Y = 1 (D50); "normalised" values are the 0..1 encodings of ICC
// tables.
#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "ornifex/cms/clut.h"
#include "ornifex/cms/curve.h"

namespace ornifex_cms {

// A 3 x 3 matrix, row-major.
using Mat3 = std::array<std::array<double, 3>, 3>;

struct Stage {
  struct Curves {
    std::vector<Curve> curves;
    bool operator==(const Curves&) const = default;
  };
  struct InverseCurves {
    std::vector<Curve> curves;
    bool operator==(const InverseCurves&) const = default;
  };
  struct Matrix {
    std::vector<double> m;       // rows x cols, row-major
    std::vector<double> offset;  // one per row
    size_t rows = 0;
    size_t cols = 0;
    bool operator==(const Matrix&) const = default;
  };
  struct Clut {
    ornifex_cms::Clut table;
    bool operator==(const Clut&) const = default;
  };
#define ORNIFEX_CMS_UNIT_STAGE(Name) \
  struct Name {                      \
    bool operator==(const Name&) const = default; \
  };
  ORNIFEX_CMS_UNIT_STAGE(LabToXyz)
  ORNIFEX_CMS_UNIT_STAGE(XyzToLab)
  ORNIFEX_CMS_UNIT_STAGE(DecodeLabV4)
  ORNIFEX_CMS_UNIT_STAGE(EncodeLabV4)
  ORNIFEX_CMS_UNIT_STAGE(DecodeLabV2)
  ORNIFEX_CMS_UNIT_STAGE(EncodeLabV2)
  ORNIFEX_CMS_UNIT_STAGE(DecodeXyz)
  ORNIFEX_CMS_UNIT_STAGE(EncodeXyz)
  ORNIFEX_CMS_UNIT_STAGE(Clamp)
#undef ORNIFEX_CMS_UNIT_STAGE

  // The variant index is the stage's tag (Curves 0 ... Clamp 12).
  using Variant = std::variant<Curves, InverseCurves, Matrix, Clut, LabToXyz, XyzToLab, DecodeLabV4,
                               EncodeLabV4, DecodeLabV2, EncodeLabV2, DecodeXyz, EncodeXyz, Clamp>;
  Variant v;

  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Stage>)
  Stage(T s) : v(std::move(s)) {}

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v);
  }

  // A 3 x 3 matrix stage with the rows of m and a zero offset.
  static Stage matrix3(const Mat3& m);

  bool operator==(const Stage&) const = default;
};

// Encoding constants of the stages (single precision).
namespace pipeline {
inline constexpr float kLabV2L = 100.390625f;      // 100 x 65535 / 65280
inline constexpr float kLabV2Ab = 255.99609375f;   // 255 x 65535 / 65280
inline constexpr float kXyzScale = 1.999969482421875f;  // 65535 / 32768
inline constexpr float kWhiteX = 0.9642f;
inline constexpr float kWhiteZ = 0.8249f;
inline constexpr float kEpsilon = 0.008856452f;  // 216 / 24389
inline constexpr float kKappa = 903.2963f;       // 24389 / 27
// Channel count after the stages, starting from `in_ch`.
size_t channels_after(std::span<const Stage> stages, size_t in_ch);
}  // namespace pipeline

struct Pipeline {
  static constexpr size_t kMaxChannels = 16;

  std::vector<Stage> stages;
  size_t in_ch = 0;
  size_t out_ch = 0;

  Pipeline() = default;
  // out_ch follows from the stages: a Matrix sets it to its rows, a Clut to
  // its table's outputs.
  Pipeline(std::vector<Stage> s, size_t in) : stages(std::move(s)), in_ch(in) {
    out_ch = pipeline::channels_after(stages, in_ch);
  }

  // Runs the stages on one pixel: reads in_ch values, writes out_ch values.
  // Allocates nothing.
  void eval(std::span<const float> in, std::span<float> out) const;
  // Drops identity stages, cancels inverse pairs and merges 3 x 3 matrices.
  void optimize();
};

}  // namespace ornifex_cms
