#pragma once
// The font files built into the program (see embedded_fonts.cpp.in).
#include <cstdint>
#include <span>

namespace ops::text {

struct EmbeddedFont {
  const uint8_t* data;
  uint64_t size;
};

extern "C" const EmbeddedFont quiba_font_table[2];

// The variable Inter font (its file names the family "Inter") and JetBrains Mono.
inline std::span<const uint8_t> embedded_inter() { return {quiba_font_table[0].data, quiba_font_table[0].size}; }
inline std::span<const uint8_t> embedded_mono() { return {quiba_font_table[1].data, quiba_font_table[1].size}; }

}  // namespace ops::text
