#pragma once
// A fixture for native tests that put small images straight into the handle
// registry and read their values back.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "js/handles.h"

namespace quiba_test {

class RegistryImages : public ::testing::Test {
 protected:
  void SetUp() override { js::handles::clear_all(); }
  void TearDown() override { js::handles::clear_all(); }

  // A w x h image with every pixel px (four values); its id as a script number.
  static double add(uint32_t w, uint32_t h, const std::vector<float>& px) {
    std::vector<float> data;
    for (uint64_t i = 0; i < uint64_t(w) * h; ++i) data.insert(data.end(), px.begin(), px.end());
    return static_cast<double>(js::handles::insert(js::handles::image_entry(js::JsImage(std::move(data), w, h))));
  }
  static js::JsImage& img(double id) { return *js::handles::image_ptr(js::handles::id_from_number(id)); }
  static const float* px(double id, uint32_t x, uint32_t y) {
    const js::JsImage& im = img(id);
    return im.data.data() + (size_t(y) * im.width + x) * 4;
  }
};

}  // namespace quiba_test
