#include "ops/vectorize/svg_render.h"

#include <cmath>
#include <new>

#include "base/fill.h"
#include "base/json.h"
#include "base/saturate.h"
#include "ops/text/fonts.h"
#include "ops/text/svg_doc.h"
#include "ops/vectorize/svg_budget.h"

namespace ops::vectorize {
namespace {

using quiba::fill;

// A side of the raster: the scaled length rounded up, as rsvg-convert does,
// so that a partly covered last pixel is kept; at least 1. A scale other
// than 1 is the nearest 32-bit float to what the script asked for, so a
// fraction below that float's precision is taken for its rounding.
uint64_t raster_side(double scaled, float scale) {
  const double slack = scale == 1.0f ? 0.0 : std::fabs(scaled) * 0x1p-23;
  return std::max<uint64_t>(quiba::sat_cast<uint64_t>(std::ceil(scaled - slack)), 1);
}

}  // namespace

std::optional<std::string> svg_size_refusal(uint64_t bytes) {
  if (bytes <= kMaxSvgBytes) return std::nullopt;
  return fill(kSvgTooLarge, {std::to_string(bytes / 1048576), std::to_string(kMaxSvgBytes >> 20)});
}

std::variant<RgbaFloatImage, std::string> svg_to_image(std::string_view svg, double given_scale,
                                                       const ImageRefs* refs) {
  if (auto refused = svg_size_refusal(svg.size())) return *refused;
  if (!(std::isfinite(given_scale) && given_scale > 0)) return fill(kBadScale, {quiba::script_num_text(given_scale)});
  const float scale = quiba::sat_float(given_scale);
  text::RenderSession session;
  const PreparedSvg prepared = prepare_images(svg, refs ? *refs : ImageRefs{});
  const std::string& source = prepared.text;
  auto budget = SvgBudget::measure(source, double(scale), &prepared.image_depths);
  if (!budget.ok()) return budget.error();
  auto doc = text::SvgDocument::parse(source, prepared.location());
  if (!doc.ok()) return fill(kSvgParse, {doc.error()});
  const auto [dw, dh] = doc->size();
  const double w = dw * double(scale), h = dh * double(scale);
  // The limit holds for the raster that is actually made: both sides as the
  // integers they become, so a zero or negative side cannot hide a huge one.
  if (!std::isfinite(w) || !std::isfinite(h))
    return fill(kTooManyPixels, {quiba::num_text(w), quiba::num_text(h), quiba::script_num_text(given_scale),
                                 std::to_string(kMaxMegapixels)});
  const uint64_t W = raster_side(w, scale), H = raster_side(h, scale);
  if (W > kMaxMegapixels * 1000000 || H > kMaxMegapixels * 1000000 || W * H > kMaxMegapixels * 1000000)
    return fill(kTooManyPixels,
                {std::to_string(W), std::to_string(H), quiba::script_num_text(given_scale), std::to_string(kMaxMegapixels)});
  if (W > text::kMaxRasterSide || H > text::kMaxRasterSide)
    return fill(kSideTooLong, {std::to_string(W), std::to_string(H), quiba::script_num_text(given_scale),
                               std::to_string(text::kMaxRasterSide)});
  if (auto st = budget->check(SvgCanvas{W, H, double(scale)}); !st.ok()) return st.error();
  auto raster = text::Raster::create(uint32_t(W), uint32_t(H), text::orientation_for(source));
  if (!raster) return fill(kSvgPixmap, {std::to_string(W), std::to_string(H)});
  if (auto st = raster->render(*doc, double(scale)); !st.ok()) {
    session.failed();
    return fill(kSvgRender, {st.error()});
  }
  RgbaFloatImage out;
  try {
    out = RgbaFloatImage(static_cast<uint32_t>(W), static_cast<uint32_t>(H));
  } catch (const std::bad_alloc&) {
    return fill(kSvgPixmap, {std::to_string(W), std::to_string(H)});
  }
  // Pixels without alpha stay (0, 0, 0, 0).
  raster->for_each_inked([&](uint32_t x, uint32_t y, text::Raster::Px p) {
    float* o = out.px(x, y);
    const float a = float(p.a);
    o[0] = float(p.r) / a;
    o[1] = float(p.g) / a;
    o[2] = float(p.b) / a;
    o[3] = a / 255.0f;
  });
  return out;
}

}  // namespace ops::vectorize
