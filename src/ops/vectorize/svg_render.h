#pragma once
// Rendering SVG documents into float images. Text in the documents is laid out
// with the program's font database (ops/text/fonts.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ops/image/rgba_image.h"
#include "ops/vectorize/svg_images.h"

namespace ops::vectorize {

inline constexpr std::string_view kSvgTooLarge = "SVG is {} MB \u2014 the limit is {} MB";
inline constexpr std::string_view kBadScale = "loadSVG: scale must be a positive number, got {}";
inline constexpr std::string_view kTooManyPixels =
    "SVG renders to {}\u00d7{} px at scale {} \u2014 above the limit of {} megapixels; use a smaller scale";
inline constexpr std::string_view kSideTooLong =
    "SVG renders to {}\u00d7{} px at scale {} \u2014 above the limit of {} pixels per side; use a smaller scale";
inline constexpr std::string_view kSvgParse = "librsvg parse: {}";
inline constexpr std::string_view kSvgPixmap = "librsvg: cannot create pixmap {}\u00d7{}";
inline constexpr std::string_view kSvgRender = "librsvg render: {}";

inline constexpr uint64_t kMaxSvgBytes = uint64_t(32) << 20;
inline constexpr uint64_t kMaxMegapixels = 50;
// "SVG is {} MB — the limit is {} MB" for a text of `bytes` bytes above
// kMaxSvgBytes; nothing for one within it.
std::optional<std::string> svg_size_refusal(uint64_t bytes);

// Renders the document at `scale` (finite, above 0) into a new image of
// straight-alpha floats. The scale is drawn as a 32-bit float (beyond the
// float range the largest one); messages name it as a script prints it. The
// raster is the document size times the scale, each side rounded up and at
// least 1, and may hold at most 50 megapixels and 32,767 pixels a side (the
// renderer draws into one image surface, which goes no further). Images the document names are
// made ready by prepare_images first, files served by `refs` (none without
// it).
std::variant<RgbaFloatImage, std::string> svg_to_image(std::string_view svg, double scale,
                                                       const ImageRefs* refs = nullptr);

}  // namespace ops::vectorize
