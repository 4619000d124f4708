#pragma once
// The process-wide font database that text drawing and SVG rendering lay text
// out with. It starts with the two fonts built into the program, "Inter
// Variable" and "JetBrains Mono", and grows with every font a script loads; it
// never holds the fonts installed on the machine, so the same script draws the
// same pixels everywhere. Generic families: serif and sans-serif are "Inter
// Variable", monospace "JetBrains Mono", cursive "Comic Sans MS" and fantasy
// "Papyrus" (found only when a script loads them); a family that matches no
// face falls back to sans-serif.
#include <cstdint>
#include <span>
#include <string_view>

namespace ops::text {

inline constexpr std::string_view kInterFamily = "Inter Variable";
inline constexpr std::string_view kMonoFamily = "JetBrains Mono";

// Adds every face found in a font file's bytes. Data that holds no usable face
// adds nothing, and that is not reported. Faces stay for the rest of the
// process and are found by their own family names. Any thread.
void add_font_data(std::span<const uint8_t> bytes);

// Points the calling thread's text layout (the default Pango font map of this
// thread, which the SVG renderer lays text out with) at the current database.
// Call right before rendering anything that may hold text.
void use_font_database();

// How many font files the database holds (the two built-in ones included).
std::size_t font_file_count();

}  // namespace ops::text
