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

namespace ops::vectorize {

inline constexpr std::string_view kSvgTooLarge = "SVG is {} MB \u2014 the limit is {} MB";
inline constexpr std::string_view kBadScale = "loadSVG: scale must be a positive number, got {}";
inline constexpr std::string_view kTooManyPixels =
    "SVG renders to {}\u00d7{} px at scale {} \u2014 above the limit of {} megapixels; use a smaller scale";
inline constexpr std::string_view kSvgParse = "librsvg parse: {}";
inline constexpr std::string_view kSvgPixmap = "librsvg: cannot create pixmap {}\u00d7{}";
inline constexpr std::string_view kSvgRender = "librsvg render: {}";

inline constexpr uint64_t kMaxSvgBytes = uint64_t(32) << 20;
inline constexpr uint64_t kMaxMegapixels = 50;
// The most bytes of image files one document can take in. They go into the
// document as data URLs, in attribute values, and the XML parser refuses the
// whole document once such values run past about 10,000,000 characters
// together (a little less in fact: it counts in steps); 1,000 of them are
// left for that and for the "data:{mime};base64," heads.
inline constexpr uint64_t kMaxXmlAttributeChars = 10'000'000;
inline constexpr uint64_t kMaxInlineImageBytes = (kMaxXmlAttributeChars - 1000) / 4 * 3;

// "SVG is {} MB — the limit is {} MB" for a text of `bytes` bytes above
// kMaxSvgBytes; nothing for one within it.
std::optional<std::string> svg_size_refusal(uint64_t bytes);

// The bytes an image reference names, or nothing when it cannot be had.
using RefReader = std::function<std::optional<std::string>(std::string_view href)>;
// How image references of a document are served: their bytes, and the MIME
// type for a reference.
struct ImageRefs {
  RefReader read;
  std::function<std::string(std::string_view)> mime;
};

// Renders the document at `scale` (finite, above 0) into a new image of
// straight-alpha floats. The scale is drawn as a 32-bit float (beyond the
// float range the largest one); messages name it as a script prints it. The
// raster is the document size times the scale, each side truncated and at
// least 1, and may hold at most 50 megapixels. The renderer resolves no
// reference by itself: images the document refers to are those `refs` serves
// (see inline_image_refs), or none without it.
std::variant<RgbaFloatImage, std::string> svg_to_image(std::string_view svg, double scale,
                                                       const ImageRefs* refs = nullptr);

// The document with the href of every <image> element that is not already a
// data: URL replaced by a data: URL of the bytes `read` gives for it (with the
// MIME type `mime` names for the reference); references `read` cannot serve
// stay as they are and render as nothing.
std::string inline_image_refs(std::string_view svg, const RefReader& read,
                              const std::function<std::string(std::string_view)>& mime);

}  // namespace ops::vectorize
