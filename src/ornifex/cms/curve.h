#pragma once
// One-dimensional tone curves: what an ICC profile keeps in a "curv" or "para"
// element and in the curve sets of its lookup tables. Evaluated forwards,
// inversely, and sampled into the tables of baked transforms.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace ornifex_cms {

// Parameters of an ICC parametric curve in the order g, a, b, c, d, e, f.
using ParaParams = std::array<double, 7>;

struct Curve {
  struct Identity {
    bool operator==(const Identity&) const = default;
  };
  struct Gamma {
    double g = 1.0;
    bool operator==(const Gamma&) const = default;
  };
  struct Parametric {
    uint16_t kind = 0;  // ICC function type 0..4; higher kinds evaluate as 4
    ParaParams params{};
    bool operator==(const Parametric&) const = default;
  };
  struct Table {
    std::vector<float> samples;  // evenly spaced over 0..1
    bool operator==(const Table&) const = default;
  };
  // The variant index is the curve's tag: 0 Identity, 1 Gamma, 2 Parametric, 3 Table.
  using Variant = std::variant<Identity, Gamma, Parametric, Table>;
  Variant v;

  Curve() = default;
  Curve(Identity c) : v(c) {}
  Curve(Gamma c) : v(c) {}
  Curve(Parametric c) : v(std::move(c)) {}
  Curve(Table c) : v(std::move(c)) {}

  uint16_t tag() const { return static_cast<uint16_t>(v.index()); }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v);
  }

  // Forward evaluation (device value to linear value).
  double eval64(double x) const;
  // Inverse evaluation; never fails, falls back to a bounded search.
  double eval_inverse64(double y) const;

  bool operator==(const Curve&) const = default;
};

namespace curve {

// The ICC parametric functions; kinds above 4 evaluate as kind 4.
double para(uint16_t kind, const ParaParams& p, double x);
// Closed-form inverse of `para`, absent where there is none.
std::optional<double> para_inverse(uint16_t kind, const ParaParams& p, double y);
// Forward evaluation of a sampled curve, all in single precision.
float table_eval(std::span<const float> s, float x);
// Inverse of a sampled curve, in single precision; 0..1 for an in-range y.
float table_inverse(std::span<const float> s, float y);

}  // namespace curve
}  // namespace ornifex_cms
