#pragma once
// Drawing one line of text onto an image: the text becomes a small SVG
// document of the image's size with one <text> element, which is rendered
// with the font database (fonts.h) into a transparent raster of the box the
// text draws on, and that box is composited over the image. The image may
// have sides longer than any whole raster could.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::text {

inline constexpr std::string_view kTextParse = "text svg parse: {}";
inline constexpr std::string_view kTextRender = "text render: {}";
inline constexpr std::string_view kPixmapAlloc = "text: pixmap alloc {}\u00d7{}";
// The largest font size (pixels) the font engine sets up, and the longest
// text (in characters) one call lays out: a text of that length takes
// seconds to lay out and draw.
inline constexpr float kMaxTextSize = 65535;
inline constexpr size_t kMaxTextChars = 10000;
inline constexpr std::string_view kTextSize = "text: font size must be from 0 to {} pixels, got {}";
inline constexpr std::string_view kTextLength =
    "text: {} characters are above the limit of {} for one text; split it into lines";

struct TextRequest {
  std::string_view text;    // UTF-8
  std::string_view family;  // "Inter"/"inter" and "JetBrains"/"JetBrainsMono" are aliases
  std::string_view anchor;  // "end"/"right", "middle"/"center", else start
  float x = 0, y = 0;       // baseline position
  double size = 16;         // pixels, as the caller gave it (drawn as a float)
  float r = 1, g = 1, b = 1, a = 1;
};

// The family a request names after the aliases.
std::string_view resolve_family(std::string_view family);
// "start", "middle" or "end".
std::string_view resolve_anchor(std::string_view anchor);

// The SVG document that draws the request on a W × H image. Every inserted
// value is escaped for its place, so no text or family can add markup.
std::string text_document(const TextRequest& req, uint32_t w, uint32_t h);

// Draws in place; a zero-sized image is left alone. On failure (a size or
// length outside the limits, "text svg parse: {}", "text render: {}",
// "text: pixmap alloc {}×{}") the image is unchanged.
quiba::Status draw_text(RgbaFloatImage& image, const TextRequest& req);

// Sets text drawing and SVG rendering up now, which they otherwise do on
// first use: the font database, the layout library's start-up (a thread of
// its own) and the renderer's threads for filters. Under an address-space
// limit the script's first text or SVG then no longer needs room for them.
void start_rendering();

}  // namespace ops::text
