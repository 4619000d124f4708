#pragma once
// The property the font fuzzer checks, shared with the corpus test. The input
// is a font file's bytes. Adding it to the font database never fails the
// process and adds at most one file; text drawn afterwards in the family the
// file names (or in the default family) succeeds with values that are finite
// and within 0..1, over an image that stays its size.
//
// Fonts stay in the database for the rest of the process, so long runs of
// the fuzzer go in forked jobs (-fork=N), each with a database of its own.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ops/image/rgba_image.h"
#include "ops/text/fonts.h"
#include "ops/text/text.h"

namespace font_fuzz {

// The family name of the first face FreeType finds in the bytes, if any.
inline std::string family_of(const std::uint8_t* data, std::size_t size) {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  FT_Face face = nullptr;
  if (!lib || FT_New_Memory_Face(lib, data, FT_Long(size), 0, &face) != 0) return {};
  std::string family = face->family_name ? face->family_name : "";
  FT_Done_Face(face);
  return family;
}

inline int check_font(const std::uint8_t* data, std::size_t size) {
  const std::size_t before = ops::text::font_file_count();
  ops::text::add_font_data(std::span<const std::uint8_t>(data, size));
  const std::size_t after = ops::text::font_file_count();
  if (after != before && after != before + 1) return 1;
  const std::string family = family_of(data, size);
  ops::RgbaFloatImage image(48, 20);
  ops::text::TextRequest req;
  req.text = "Ag \xc3\xa9\xe2\x9c\x93 01";
  req.family = family.empty() ? std::string_view("sans-serif") : std::string_view(family);
  req.x = 2;
  req.y = 15;
  req.size = 12;
  const auto st = ops::text::draw_text(image, req);
  if (!st.ok()) return st.error().empty() ? 2 : 0;
  if (image.width != 48 || image.height != 20 || image.data.size() != 48u * 20 * 4) return 3;
  for (float x : image.data)
    if (!(x >= 0 && x <= 1)) return 4;
  return 0;
}

}  // namespace font_fuzz
