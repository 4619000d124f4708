#pragma once
// A font of the tests' own making: the built-in JetBrains Mono with its family
// renamed to "QuibaTest Mono" (same length, so no table moves), for loading a
// font that the database does not hold yet.
#include <cstdint>
#include <string_view>
#include <vector>

#include "ops/text/embedded_fonts.h"

namespace quiba_test {

inline std::vector<uint8_t> renamed_mono_font() {
  const auto src = ops::text::embedded_mono();
  std::vector<uint8_t> out(src.begin(), src.end());
  constexpr std::string_view from = "JetBrains Mono", to = "QuibaTest Mono";
  static_assert(from.size() == to.size());
  // The name table holds the family as ASCII and as UTF-16BE.
  for (const int step : {1, 2}) {
    const size_t n = from.size() * size_t(step);
    for (size_t i = 0; i + n <= out.size(); ++i) {
      bool match = true;
      for (size_t k = 0; k < from.size() && match; ++k) {
        match = out[i + k * step + step - 1] == uint8_t(from[k]) && (step == 1 || out[i + k * step] == 0);
      }
      if (!match) continue;
      for (size_t k = 0; k < to.size(); ++k) out[i + k * step + step - 1] = uint8_t(to[k]);
      i += n - 1;
    }
  }
  return out;
}

}  // namespace quiba_test
