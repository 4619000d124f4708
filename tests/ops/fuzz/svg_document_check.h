#pragma once
// The property the SVG document fuzzer checks, shared with the corpus test.
// The input is an SVG document.
// - Rewriting image references with nothing to put in leaves the text as it
//   is.
// - Rewriting every reference with a small image's data: URL replaces the
//   values of exactly the references it was asked for (a long reference
//   gives a shorter text), and keeps every other byte in its place.
// - The document renders, at a scale that keeps the raster at most 64 pixels
//   on its longer side, into an image of that size whose values are finite
//   and within 0..1, or fails with a message.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ops/text/svg_doc.h"
#include "ops/vectorize/svg_images.h"
#include "ops/vectorize/svg_render.h"

namespace svg_fuzz {

// A 1 × 1 PNG: one opaque red pixel.
inline const std::string& tiny_png() {
  static const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
      "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0"
      "\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      70);
  return png;
}

// The data: URL of tiny_png(), written out so that the check does not rest
// on the encoder it checks.
inline constexpr std::string_view kTinyPngUrl =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

// Whether `inlined` is `svg` with the quoted values of the references in
// `asked` (in order) replaced by kTinyPngUrl and nothing else changed. A
// value with a character reference is taken as it stands; the reader was
// given it resolved.
inline bool only_asked_replaced(std::string_view svg, std::string_view inlined,
                                const std::vector<std::string>& asked) {
  if (svg.find(kTinyPngUrl) != std::string_view::npos) return true;  // cannot tell them apart
  std::size_t in = 0, out = 0;
  for (const std::string& href : asked) {
    const std::size_t url = inlined.find(kTinyPngUrl, out);
    if (url == std::string_view::npos || url == 0) return false;
    const std::string_view before = inlined.substr(out, url - out);
    if (svg.substr(in, before.size()) != before) return false;
    in += before.size();
    const char quote = inlined[url - 1];
    const std::size_t after = url + kTinyPngUrl.size();
    if ((quote != '"' && quote != '\'') || after >= inlined.size() || inlined[after] != quote) return false;
    const std::size_t close = svg.find(quote, in);
    if (close == std::string_view::npos) return false;
    const std::string_view value = svg.substr(in, close - in);
    if (value.find('&') == std::string_view::npos && value != href) return false;
    in = close;
    out = after;
  }
  return inlined.substr(out) == svg.substr(in);
}

inline int check_svg(const std::uint8_t* data, std::size_t size) {
  namespace v = ops::vectorize;
  const std::string_view svg(reinterpret_cast<const char*>(data), size);
  if (v::rewrite_refs(svg, "image", [](std::string_view, std::size_t) { return std::nullopt; }) != svg) return 1;
  std::vector<std::string> asked;
  const std::string inlined = v::rewrite_refs(svg, "image", [&](std::string_view href, std::size_t) {
    asked.emplace_back(href);
    return std::optional<std::string>(kTinyPngUrl);
  });
  if (!only_asked_replaced(svg, inlined, asked)) return 2;

  // Rendering: a scale that makes the longer side at most 64 pixels. The
  // renderer sees the document with its references written in as above,
  // which may parse where the original did not (a reference of malformed
  // UTF-8 replaced), so the size is that document's.
  float scale = 1;
  if (auto doc = ops::text::SvgDocument::parse(inlined); doc.ok()) {
    const auto [w, h] = doc->size();
    const double side = std::max(w, h);
    if (std::isfinite(side) && side > 64) scale = static_cast<float>(64 / side);
  }
  if (!(scale > 0)) return 0;
  v::ImageRefs refs;
  refs.read = [](std::string_view href, std::string_view, std::uint64_t) -> quiba::Result<v::ImageFile> {
    return v::ImageFile{tiny_png(), std::string(href), std::string()};
  };
  auto r = v::svg_to_image(svg, scale, &refs);
  if (auto* e = std::get_if<std::string>(&r)) return e->empty() ? 4 : 0;
  const auto& im = std::get<ops::RgbaFloatImage>(r);
  if (im.width < 1 || im.height < 1 || im.width > 65 || im.height > 65) return 5;
  if (im.data.size() != std::size_t(im.width) * im.height * 4) return 6;
  for (float x : im.data)
    if (!(x >= 0 && x <= 1)) return 7;
  return 0;
}

}  // namespace svg_fuzz
