#include "ops/text/text.h"

#include <algorithm>
#include <cmath>

#include "base/fill.h"
#include "base/json.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "ops/text/fonts.h"
#include "ops/text/svg_doc.h"

namespace ops::text {
namespace {

// A number in its shortest decimal form; a value that is not finite would
// make the attribute unreadable and is written as 0.
std::string number(float v) { return std::isfinite(v) ? quiba::json_num_f32(v) : std::string("0"); }

void append_hex_channel(std::string& out, float v) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int n = std::min(quiba::sat_round<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f), 255);
  out += kHex[n >> 4];
  out += kHex[n & 15];
}

}  // namespace

std::string_view resolve_family(std::string_view family) {
  if (family == "Inter" || family == "inter") return kInterFamily;
  if (family == "JetBrains" || family == "JetBrainsMono") return kMonoFamily;
  return family;
}

std::string_view resolve_anchor(std::string_view anchor) {
  if (anchor == "end" || anchor == "right") return "end";
  if (anchor == "middle" || anchor == "center") return "middle";
  return "start";
}

std::string text_document(const TextRequest& req, uint32_t w, uint32_t h) {
  const std::string sw = std::to_string(w), sh = std::to_string(h);
  std::string d = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + sw + "\" height=\"" + sh +
                  "\" viewBox=\"0 0 " + sw + " " + sh + "\">\n";
  d += "  <text x=\"" + number(req.x) + "\" y=\"" + number(req.y) + "\" font-family=\"";
  append_xml_escaped(d, resolve_family(req.family));
  d += "\" font-size=\"" + number(static_cast<float>(req.size)) + "\"\n";
  d += "        text-anchor=\"";
  d += resolve_anchor(req.anchor);
  d += "\" fill=\"#";
  append_hex_channel(d, req.r);
  append_hex_channel(d, req.g);
  append_hex_channel(d, req.b);
  d += "\"\n";
  const float opacity = std::isnan(req.a) ? 0.0f : std::clamp(req.a, 0.0f, 1.0f);
  d += "        fill-opacity=\"" + number(opacity) + "\" xml:space=\"preserve\">";
  append_xml_escaped(d, req.text);
  d += "</text>\n</svg>";
  return d;
}

quiba::Status draw_text(RgbaFloatImage& image, const TextRequest& req) {
  const uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return {};
  if (!(req.size >= 0 && req.size <= kMaxTextSize))
    return quiba::fail(quiba::fill(kTextSize, {number(kMaxTextSize), quiba::script_num_text(req.size)}));
  const size_t chars = quiba::utf8_count(req.text);
  if (chars > kMaxTextChars)
    return quiba::fail(quiba::fill(kTextLength, {std::to_string(chars), std::to_string(kMaxTextChars)}));
  RenderSession session;
  auto doc = SvgDocument::parse(text_document(req, w, h));
  if (!doc.ok()) return quiba::fail(quiba::fill(kTextParse, {doc.error()}));
  // The document holds this one text and nothing else, which a transposed
  // raster draws alike. Only the box of the text is rendered and composited,
  // so each of many lines on a large image costs what its own box costs, and
  // an image of any size takes text.
  auto raster = Raster::create(w, h, chars > kUprightTextChars ? Orientation::Transposed : Orientation::Upright,
                               Extent::Ink);
  if (!raster) return quiba::fail(quiba::fill(kPixmapAlloc, {std::to_string(w), std::to_string(h)}));
  if (auto st = raster->render(*doc, 1.0); !st.ok()) {
    session.failed();
    return quiba::fail(quiba::fill(kTextRender, {st.error()}));
  }
  raster->for_each_inked([&](uint32_t x, uint32_t y, Raster::Px p) {
    const float a = float(p.a) / 255.0f;
    float* o = image.px(x, y);
    // Source over the image in straight alpha: over an opaque pixel this is
    // s·a + (1 − a)·colour; over a transparent one the text keeps its own
    // colour instead of darkening towards the image's (invisible) colour.
    const uint8_t c[3] = {p.r, p.g, p.b};
    const float below = (1.0f - a) * o[3];
    const float out_a = a + below;
    for (int k = 0; k < 3; ++k) {
      const float s = (float(c[k]) / 255.0f) / a;
      o[k] = (s * a + below * o[k]) / out_a;
    }
    o[3] = std::clamp(out_a, 0.0f, 1.0f);
  });
  return {};
}

void start_rendering() {
  // A text and a blur (which the renderer spreads over its threads), drawn
  // small: the same set-up as any later text and SVG on this thread.
  static constexpr std::string_view kDocument =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
      "<filter id=\"b\"><feGaussianBlur stdDeviation=\"5\"/></filter>"
      "<text x=\"0\" y=\"8\" font-size=\"8\" filter=\"url(#b)\">x</text></svg>";
  RenderSession session;
  auto doc = SvgDocument::parse(kDocument);
  if (!doc.ok()) return;
  if (auto raster = Raster::create(8, 8)) (void)raster->render(*doc, 1.0);
}

}  // namespace ops::text
