#pragma once
// The multidimensional colour lookup table: a regular grid over the unit cube
// of the input channels with `outputs` values at every node. The first input
// axis varies slowest, the last fastest (the ICC order).
#include <cstddef>
#include <span>
#include <vector>

#include "ornifex/cms/check.h"

namespace ornifex_cms {

class Clut {
 public:
  static constexpr size_t kMaxChannels = 15;
  // Largest number of values a table may hold (checked by the callers that
  // read tables from outside data).
  static constexpr size_t kMaxValues = 0x1000000;

  // Takes both lists; stops the program with "bad CLUT dimensions" when the
  // input or output count lies outside 1..15 and with "CLUT data length" when
  // `data` does not hold outputs x product(max(grid, 1)) values.
  Clut(std::vector<size_t> grid, size_t outputs, std::vector<float> data);

  const std::vector<size_t>& grid() const { return grid_; }
  const std::vector<float>& data() const { return data_; }
  // The node values may be rewritten in place (the count never changes).
  std::span<float> data_mut() { return data_; }
  const std::vector<size_t>& strides() const { return strides_; }
  size_t inputs() const { return inputs_; }
  size_t outputs() const { return outputs_; }

  // Interpolates one point: reads `inputs()` values, writes exactly
  // `outputs()` values. Inputs are clamped to 0..1.
  void eval(std::span<const float> in, std::span<float> out) const;

  // Builds a table by calling f(node_input, node_output) for every node in
  // data order; node coordinate k of an axis with n points is k/(n - 1).
  template <typename F>
  static Clut sample(const std::vector<size_t>& grid, size_t outputs, F&& f);

  bool operator==(const Clut&) const = default;

 private:
  void eval1(std::span<const float> in, std::span<float> out) const;
  void tetra(float rx, float ry, float rz, size_t base, const size_t* stride, float* out) const;
  void eval4(std::span<const float> in, std::span<float> out) const;
  void eval_multilinear(std::span<const float> in, std::span<float> out) const;

  std::vector<size_t> grid_;
  std::vector<float> data_;
  std::vector<size_t> strides_;
  size_t inputs_ = 0;
  size_t outputs_ = 0;
};

namespace clut {
// Number of nodes of a grid (a count below 2 counts as 1), or 0 on overflow.
size_t node_count(std::span<const size_t> grid);
}  // namespace clut

template <typename F>
Clut Clut::sample(const std::vector<size_t>& grid, size_t outputs, F&& f) {
  detail::require(!grid.empty() && grid.size() <= kMaxChannels && outputs >= 1 &&
                      outputs <= kMaxChannels,
                  "bad CLUT dimensions");
  const size_t total = clut::node_count(grid);
  detail::require(total != 0, "CLUT data length");
  std::vector<float> data(total * outputs, 0.0f);
  float node[kMaxChannels] = {};
  const size_t n_in = grid.size();
  for (size_t m = 0; m < total; ++m) {
    size_t rest = m;
    for (size_t k = n_in; k-- > 0;) {
      const size_t count = grid[k] < 1 ? 1 : grid[k];
      const size_t index = rest % count;
      rest /= count;
      node[k] = grid[k] < 2 ? 0.0f : static_cast<float>(index) / static_cast<float>(grid[k] - 1);
    }
    f(std::span<const float>(node, n_in), std::span<float>(data.data() + m * outputs, outputs));
  }
  return Clut(grid, outputs, std::move(data));
}

}  // namespace ornifex_cms
